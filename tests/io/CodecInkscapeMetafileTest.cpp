// Windows and Enhanced Metafiles of an independent writer: Inkscape turns a
// small SVG drawing into WMF and EMF and renders the same SVG to PNG at 96
// dpi, the resolution our readers show metafiles at. The rasterisers treat
// edges differently, so each colour is compared by its area and its box.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "CodecTestSupport.h"
#include "TestSupport.h"

namespace silbrix::test {
namespace {

// Filled rectangles, an ellipse and a thick polyline in four colours on a
// white page of 200x120 px.
constexpr const char* kDrawing = R"(<svg xmlns="http://www.w3.org/2000/svg" width="200" height="120"
 viewBox="0 0 200 120">
<rect x="0" y="0" width="200" height="120" fill="#ffffff"/>
<rect x="10" y="10" width="70" height="40" fill="#ff0000"/>
<rect x="100" y="70" width="80" height="40" fill="#0000ff"/>
<ellipse cx="140" cy="35" rx="40" ry="20" fill="#00c000"/>
<polyline points="10,110 50,70 90,110" fill="none" stroke="#000000" stroke-width="6"/>
</svg>
)";

struct Coverage {
  int count = 0;
  int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;  // box, x1 and y1 inclusive
};

Coverage Cover(const TIEBitmap& img, const std::function<bool(const RGB&)>& is) {
  Coverage c;
  for (int y = 0; y < img.Height(); ++y)
    for (int x = 0; x < img.Width(); ++x)
      if (is(Pixel(img, x, y))) {
        ++c.count;
        c.x0 = std::min(c.x0, x), c.y0 = std::min(c.y0, y);
        c.x1 = std::max(c.x1, x), c.y1 = std::max(c.y1, y);
      }
  return c;
}

bool Red(const RGB& p) { return p.r > 160 && p.g < 96 && p.b < 96; }
bool Green(const RGB& p) { return p.g > 120 && p.r < 96 && p.b < 96; }
bool Blue(const RGB& p) { return p.b > 160 && p.r < 96 && p.g < 96; }
bool Black(const RGB& p) { return p.r < 80 && p.g < 80 && p.b < 80; }

TEST(MetafilesOfAnotherWriter, DrawWhatInkscapeDrawsFromTheSameSvg) {
  if (test::Run("command -v inkscape").status != 0) GTEST_SKIP() << "Inkscape not installed";
  TempDir dir;
  const std::string svg = dir.File("drawing.svg"), png = dir.File("drawing.png");
  WriteFile(svg, kDrawing);
  // Inkscape wants a writable home for its preferences; keep it in the
  // scratch folder.
  const std::string env = "HOME=" + Quote(dir.File("home")) + " ";
  const auto inkscape = [&](const std::string& args) {
    const RunResult r = test::Run(env + "inkscape " + args + " " + Quote(svg) + " 2>&1");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
  };
  inkscape("--export-type=png --export-dpi=96 --export-filename=" + Quote(png));
  TIEBitmap want;
  TIOParams params;
  codec::ReadPNG(png, want, params);
  ASSERT_EQ(want.Width(), 200);
  ASSERT_EQ(want.Height(), 120);
  struct Format {
    const char* ext;
    void (*read)(const std::string&, TIEBitmap&, TIOParams&);
  } const formats[] = {{"wmf", codec::ReadWMF}, {"emf", codec::ReadEMF}};
  // Inkscape writes the 6 px line of its WMF with a 4 px pen, so the
  // line's area is held loosely; its box still has to match.
  struct Colour {
    const char* name;
    bool (*is)(const RGB&);
    double areaTolerance;
  } const colours[] = {{"red", Red, 0.1}, {"green", Green, 0.1}, {"blue", Blue, 0.1}, {"black", Black, 0.35}};
  for (const Format& f : formats) {
    SCOPED_TRACE(f.ext);
    const std::string file = dir.File(std::string("drawing.") + f.ext);
    inkscape(std::string("--export-type=") + f.ext + " --export-filename=" + Quote(file));
    TIEBitmap got;
    f.read(file, got, params);
    EXPECT_NEAR(got.Width(), want.Width(), 2);
    EXPECT_NEAR(got.Height(), want.Height(), 2);
    for (const Colour& c : colours) {
      SCOPED_TRACE(c.name);
      const Coverage g = Cover(got, c.is), w = Cover(want, c.is);
      ASSERT_GT(w.count, 200);
      EXPECT_NEAR(static_cast<double>(g.count) / w.count, 1.0, c.areaTolerance) << g.count << " vs " << w.count;
      EXPECT_NEAR(g.x0, w.x0, 2);
      EXPECT_NEAR(g.y0, w.y0, 2);
      EXPECT_NEAR(g.x1, w.x1, 2);
      EXPECT_NEAR(g.y1, w.y1, 2);
    }
  }
}

}  // namespace
}  // namespace silbrix::test
