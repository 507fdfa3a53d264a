// Enhanced Metafiles of an independent writer: pstoedit turns small
// PostScript drawings into EMF, and our drawing of each is compared with
// Ghostscript's rendering of the same PostScript at the resolution our
// reader shows the file at. The two rasterise edges differently, so each
// colour is compared by its area and by where its centre lies.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

#include "CodecTestSupport.h"
#include "TestSupport.h"

namespace silbrix::test {
namespace {

struct Blob {
  double count = 0, x = 0, y = 0;  // pixels and their centre
};

// The pixels for which `is` holds, with their centre.
Blob Find(const TIEBitmap& img, const std::function<bool(const RGB&)>& is) {
  Blob b;
  for (int y = 0; y < img.Height(); ++y)
    for (int x = 0; x < img.Width(); ++x)
      if (is(Pixel(img, x, y))) b.count += 1, b.x += x, b.y += y;
  if (b.count > 0) b.x /= b.count, b.y /= b.count;
  return b;
}

bool Red(const RGB& p) { return p.r > 160 && p.g < 96 && p.b < 96; }
bool Green(const RGB& p) { return p.g > 100 && p.r < 96 && p.b < 96; }
bool Blue(const RGB& p) { return p.b > 160 && p.r < 96 && p.g < 96; }
bool Dark(const RGB& p) { return p.r < 100 && p.g < 100 && p.b < 100; }

struct Box {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // x1, y1 exclusive
};

// The smallest box around every pixel that is not white.
Box InkBox(const TIEBitmap& img) {
  Box b{img.Width(), img.Height(), 0, 0};
  for (int y = 0; y < img.Height(); ++y)
    for (int x = 0; x < img.Width(); ++x) {
      const RGB p = Pixel(img, x, y);
      if (p.r > 250 && p.g > 250 && p.b > 250) continue;
      b.x0 = std::min(b.x0, x), b.y0 = std::min(b.y0, y);
      b.x1 = std::max(b.x1, x + 1), b.y1 = std::max(b.y1, y + 1);
    }
  return b;
}

// Reference-device pixels per millimetre of an EMF header.
double DevicePerMm(const std::string& emf) {
  std::int32_t v[4];
  std::memcpy(v, emf.data() + 72, sizeof v);
  return static_cast<double>(v[0]) / v[2];
}

TEST(EmfOfAnotherWriter, DrawsWhatGhostscriptDrawsFromTheSamePostScript) {
  struct Case {
    const char* name;
    const char* body;                    // PostScript on a 200x100 pt page
    std::vector<bool (*)(const RGB&)> colours;  // the first one anchors the others
  } const cases[] = {
      {"rectangle, disc and line",
       "1 0 0 setrgbcolor 10 10 80 50 rectfill\n"
       "newpath 150 50 30 0 360 arc closepath 0 0 1 setrgbcolor fill\n"
       "newpath 20 80 moveto 180 90 lineto 0 setgray stroke\n",
       {Red, Blue, Dark}},
      {"curved shape, rotated square, polygon with a hole",
       "newpath 20 20 moveto 40 110 80 -30 110 60 curveto closepath 0 0 1 setrgbcolor fill\n"
       "gsave 150 50 translate 30 rotate 0 0.6 0 setrgbcolor -20 -20 40 40 rectfill grestore\n"
       "newpath 120 5 moveto 195 5 lineto 195 30 lineto 120 30 lineto closepath\n"
       "130 10 moveto 130 25 lineto 185 25 lineto 185 10 lineto closepath 1 0 0 setrgbcolor eofill\n",
       {Red, Blue, Green}},
      {"drawing high on a tall page",
       "0 600 translate 0 1 0 setrgbcolor 30 20 60 40 rectfill 1 0 0 setrgbcolor 120 50 40 30 rectfill\n",
       {Green, Red}},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string ps = dir.File("drawing.ps"), emf = dir.File("drawing.emf"), ref = dir.File("ref.ppm");
    WriteFile(ps, std::string("%!PS-Adobe-3.0\n") + c.body + "showpage\n");
    const RunResult made = test::Run("pstoedit -q -f emf " + Quote(ps) + " " + Quote(emf) + " 2>&1");
    ASSERT_EQ(made.status, 0) << made.out << made.err;
    // pstoedit draws in twips mapped to 96 device pixels an inch; the reader
    // shows device pixels through the reference device's millimetres.
    const double dpi = 96.0 * 96.0 / 25.4 / DevicePerMm(ReadFile(emf));
    const RunResult drawn = test::Run("gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=ppmraw -r" +
                                      std::to_string(dpi) + " -sOutputFile=" + Quote(ref) + " " + Quote(ps));
    ASSERT_EQ(drawn.status, 0) << drawn.err;
    TIEBitmap got, want;
    TIOParams params;
    codec::ReadEMF(emf, got, params);
    codec::ReadPNM(ref, want, params);
    // The file frames what it draws: Ghostscript's inked area, give or
    // take the edges' pixels.
    const Box ink = InkBox(want);
    EXPECT_NEAR(got.Width(), ink.x1 - ink.x0, 4);
    EXPECT_NEAR(got.Height(), ink.y1 - ink.y0, 4);
    const Blob anchorGot = Find(got, c.colours[0]), anchorWant = Find(want, c.colours[0]);
    for (std::size_t i = 0; i < c.colours.size(); ++i) {
      SCOPED_TRACE("colour " + std::to_string(i));
      const Blob g = Find(got, c.colours[i]), w = Find(want, c.colours[i]);
      ASSERT_GT(w.count, 50);
      // Lines keep one pixel of width here (the writer loses their width);
      // filled areas match within their edges.
      if (c.colours[i] != Dark) EXPECT_NEAR(g.count / w.count, 1.0, 0.08);
      else EXPECT_GT(g.count, 100);
      EXPECT_NEAR(g.x - anchorGot.x, w.x - anchorWant.x, 2.5);
      EXPECT_NEAR(g.y - anchorGot.y, w.y - anchorWant.y, 2.5);
    }
  }
}

}  // namespace
}  // namespace silbrix::test
