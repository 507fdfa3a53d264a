// Metafiles. A Windows Metafile made here record by record is compared
// with ImageMagick's rendering of it; hand-made Enhanced Metafiles cover the
// mappings, shapes, bitmap records and the refusal of records that are not
// drawn.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include "CodecTestSupport.h"
#include "TestSupport.h"
#include "io/IOError.h"
#include "MetafileFixtures.h"

namespace silbrix::test {
namespace {

using ::testing::HasSubstr;

// Pixels further apart than `far` in some channel, in two images of one size.
int FarPixels(const TIEBitmap& a, const TIEBitmap& b, int far) {
  int n = 0;
  for (int y = 0; y < a.Height(); ++y)
    for (int x = 0; x < a.Width(); ++x) {
      const RGB p = Pixel(a, x, y), q = Pixel(b, x, y);
      if (std::max({std::abs(p.r - q.r), std::abs(p.g - q.g), std::abs(p.b - q.b)}) > far) ++n;
    }
  return n;
}

bool Same(const RGB& p, int r, int g, int b) { return p.r == r && p.g == g && p.b == b; }

TEST(Wmf, MatchesImageMagicksRendering) {
  TempDir dir;
  const std::string file = dir.File("shapes.wmf"), ref = dir.File("ref.ppm");
  WriteFile(file, MakeWmf());
  TIEBitmap got;
  TIOParams params;
  codec::ReadWMF(file, got, params);
  ASSERT_EQ(got.Width(), 200);
  ASSERT_EQ(got.Height(), 100);
  EXPECT_TRUE(Same(Pixel(got, 50, 30), 255, 0, 0));
  EXPECT_TRUE(Same(Pixel(got, 150, 60), 0, 0, 255));
  EXPECT_TRUE(Same(Pixel(got, 5, 95), 192, 192, 192));
  if (test::Run("command -v convert").status != 0) GTEST_SKIP() << "ImageMagick not installed";
  const RunResult made = test::Run("convert -density 96 " + Quote(file) + " -depth 8 " + Quote(ref));
  ASSERT_EQ(made.status, 0) << made.err;
  TIEBitmap want;
  codec::ReadPNM(ref, want, params);
  ASSERT_EQ(want.Width(), 200);
  ASSERT_EQ(want.Height(), 100);
  // The two draw edges with their own rules: a line of pixels along each.
  EXPECT_LE(FarPixels(got, want, 64), 200 * 100 / 50);
}

TEST(Emf, DrawsBitmapsShapesAndMappings) {
  TempDir dir;
  // A stretched 2x2 bitmap, a black rectangle through a scaled window.
  const TIEBitmap got = ReadEmfBytes(dir, "drawn.emf", MakeEmf());
  ASSERT_EQ(got.Width(), 100);
  ASSERT_EQ(got.Height(), 60);
  EXPECT_TRUE(Same(Pixel(got, 15, 15), 255, 0, 0));
  EXPECT_TRUE(Same(Pixel(got, 45, 15), 0, 255, 0));
  EXPECT_TRUE(Same(Pixel(got, 15, 45), 0, 0, 255));
  EXPECT_TRUE(Same(Pixel(got, 45, 45), 255, 255, 255));
  EXPECT_TRUE(Same(Pixel(got, 70, 20), 0, 0, 0));
  EXPECT_TRUE(Same(Pixel(got, 90, 50), 255, 255, 255));
}

// The header's frame decides the picture while it holds most of what is
// drawn; a frame beside the drawing (as some writers make it, in the wrong
// units) gives way to the drawn area.
TEST(Emf, FramesTheDrawingEvenWhereTheHeaderMissesIt) {
  struct Case {
    const char* name;
    int frameLeft, frameTop;  // a 40x20 frame
    int rect[4];              // a black rectangle
    int width, height;        // of the picture
    int blackX, blackY, whiteX, whiteY;
  } const cases[] = {
      {"frame holds it", 0, 0, {10, 5, 30, 15}, 40, 20, 20, 10, 35, 10},
      {"frame holds two thirds", 0, 0, {20, 5, 50, 15}, 40, 20, 30, 10, 10, 10},
      {"frame holds one third", 0, 0, {30, 5, 60, 15}, 30, 10, 15, 5, -1, -1},
      {"frame far away", 1000, 5000, {10, 5, 30, 15}, 20, 10, 10, 5, -1, -1},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EmfMaker e;
    e.Rec(37, {0x80000004});  // black brush
    e.Rec(37, {0x80000008});  // no pen
    e.Rec(43, {static_cast<std::uint32_t>(c.rect[0]), static_cast<std::uint32_t>(c.rect[1]),
               static_cast<std::uint32_t>(c.rect[2]), static_cast<std::uint32_t>(c.rect[3])});
    const TIEBitmap got = ReadEmfBytes(dir, "framed.emf", e.Bytes(40, 20, c.frameLeft, c.frameTop));
    ASSERT_EQ(got.Width(), c.width);
    ASSERT_EQ(got.Height(), c.height);
    EXPECT_TRUE(Same(Pixel(got, c.blackX, c.blackY), 0, 0, 0));
    if (c.whiteX >= 0) {
      EXPECT_TRUE(Same(Pixel(got, c.whiteX, c.whiteY), 255, 255, 255));
    }
  }
}

// A black RoundRect (44) over a 40x20 picture: the corners are quarters of
// the given ellipse, cut to the box where the ellipse is larger.
TEST(Emf, RoundsTheCornersOfRoundedRectangles) {
  struct Case {
    const char* name;
    std::uint32_t box[4], corner[2];
    std::vector<std::pair<int, int>> black, white;
  } const cases[] = {
      {"20x20 corners", {0, 0, 40, 20}, {20, 20}, {{20, 10}, {1, 10}, {20, 1}, {4, 4}}, {{1, 1}, {38, 1}, {1, 18}, {38, 18}}},
      {"flat corners", {0, 0, 40, 20}, {40, 4}, {{20, 1}, {1, 10}}, {{1, 0}, {38, 0}}},
      {"no corners", {0, 0, 40, 20}, {0, 0}, {{0, 0}, {39, 19}, {20, 10}}, {}},
      {"corners larger than the box", {10, 0, 30, 20}, {100, 100}, {{20, 10}, {11, 10}}, {{11, 1}, {28, 18}, {5, 10}}},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EmfMaker e;
    e.Rec(37, {0x80000004});  // black brush
    e.Rec(37, {0x80000008});  // no pen
    e.Rec(44, {c.box[0], c.box[1], c.box[2], c.box[3], c.corner[0], c.corner[1]});
    const TIEBitmap got = ReadEmfBytes(dir, "rounded.emf", e.Bytes(40, 20));
    ASSERT_EQ(got.Width(), 40);
    for (const auto& [x, y] : c.black) EXPECT_TRUE(Same(Pixel(got, x, y), 0, 0, 0)) << x << "," << y;
    for (const auto& [x, y] : c.white) EXPECT_TRUE(Same(Pixel(got, x, y), 255, 255, 255)) << x << "," << y;
  }
}

// A 40x20 picture painted black all over after the clipping records of
// each row; the probes say where the paint arrived.
TEST(Emf, ClipsToRectanglesAndRegions) {
  using Records = std::function<void(EmfMaker&)>;
  const auto region = [](EmfMaker& e, std::uint32_t mode, std::uint32_t l, std::uint32_t t, std::uint32_t r,
                         std::uint32_t b) { e.Rec(75, {48, mode, 32, 1, 1, 16, l, t, r, b, l, t, r, b}); };
  struct Case {
    const char* name;
    Records records;
    std::vector<std::pair<int, int>> black, white;
  } const cases[] = {
      {"intersect", [](EmfMaker& e) { e.Rec(30, {10, 5, 30, 15}); }, {{20, 10}, {10, 5}}, {{5, 10}, {35, 10}, {20, 16}}},
      {"exclude", [](EmfMaker& e) { e.Rec(29, {10, 5, 30, 15}); }, {{5, 10}, {35, 18}}, {{20, 10}, {10, 5}}},
      {"kept in device units when the mapping changes",
       [](EmfMaker& e) {
         e.Rec(17, {8});
         e.Rec(9, {2, 2});
         e.Rec(11, {1, 1});
         e.Rec(30, {20, 10, 60, 30});  // 10,5 - 30,15 on the device
         e.Rec(17, {1});
       },
       {{20, 10}}, {{5, 10}, {35, 10}}},
      {"a restored state brings back no clipping",
       [](EmfMaker& e) {
         e.Rec(33, {});
         e.Rec(30, {10, 5, 30, 15});
         e.Rec(34, {0xFFFFFFFFu});
       },
       {{5, 10}, {20, 10}}, {}},
      {"a region replaces the clipping",
       [&](EmfMaker& e) {
         e.Rec(30, {0, 0, 5, 5});
         region(e, 5, 10, 5, 30, 15);
       },
       {{20, 10}}, {{2, 2}, {5, 10}}},
      {"an empty replace removes it",
       [](EmfMaker& e) {
         e.Rec(30, {10, 5, 30, 15});
         e.Rec(75, {0, 5});
       },
       {{5, 10}, {20, 10}}, {}},
      {"a region cut away", [&](EmfMaker& e) { region(e, 4, 10, 5, 30, 15); }, {{5, 10}}, {{20, 10}}},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EmfMaker e;
    e.Rec(37, {0x80000004});  // black brush
    e.Rec(37, {0x80000008});  // no pen
    c.records(e);
    e.Rec(43, {0, 0, 40, 20});
    const TIEBitmap got = ReadEmfBytes(dir, "clipped.emf", e.Bytes(40, 20));
    ASSERT_EQ(got.Width(), 40);
    for (const auto& [x, y] : c.black) EXPECT_TRUE(Same(Pixel(got, x, y), 0, 0, 0)) << x << "," << y;
    for (const auto& [x, y] : c.white) EXPECT_TRUE(Same(Pixel(got, x, y), 255, 255, 255)) << x << "," << y << " " << Pixel(got, x, y).r;
  }
  // Joining regions is not drawn here.
  EmfMaker e;
  region(e, 2, 10, 5, 30, 15);
  const std::string file = dir.File("joined.emf");
  WriteFile(file, e.Bytes(40, 20));
  const std::string why = EmfRefusal(file);
  EXPECT_THAT(why, HasSubstr("mode 2"));
  EXPECT_THAT(why, HasSubstr("not supported"));
}

// A 40x20 light gray picture with one BitBlt (76) or StretchBlt (77)
// record over it, the 2x2 bitmap attached when `withDib`; the brush
// selected before it is red, or the null brush when `nullBrush`.
struct Blt {
  std::uint32_t type;
  int dest[4];  // x, y, width, height
  std::uint32_t rop;
  int src[4];   // x, y, width, height (StretchBlt only for the size)
  bool withDib;
  bool nullBrush;
};

std::string MakeBltEmf(const Blt& b) {
  EmfMaker e;
  e.Rec(37, {0x80000008});  // null pen
  e.Rec(37, {0x80000001});  // light gray brush
  e.Rec(43, {0, 0, 40, 20});
  e.Rec(39, {1, 0, 0x0000FF});
  e.Rec(37, {b.nullBrush ? 0x80000005u : 1u});
  const std::string dib = b.withDib ? Dib2x2() : std::string();
  const std::uint32_t off = b.type == 77 ? 108 : 100;
  const std::uint32_t cbBmi = b.withDib ? 40 : 0, cbBits = b.withDib ? 16 : 0;
  const auto u = [](int v) { return static_cast<std::uint32_t>(v); };
  if (b.type == 77) {
    e.Rec(77, {0, 0, 0, 0, u(b.dest[0]), u(b.dest[1]), u(b.dest[2]), u(b.dest[3]), b.rop, u(b.src[0]), u(b.src[1]),
               0x3F800000, 0, 0, 0x3F800000, 0, 0, 0xFFFFFF, 0, b.withDib ? off : 0, cbBmi,
               b.withDib ? off + 40 : 0, cbBits, u(b.src[2]), u(b.src[3])},
          dib);
  } else {
    e.Rec(76, {0, 0, 0, 0, u(b.dest[0]), u(b.dest[1]), u(b.dest[2]), u(b.dest[3]), b.rop, u(b.src[0]), u(b.src[1]),
               0x3F800000, 0, 0, 0x3F800000, 0, 0, 0xFFFFFF, 0, b.withDib ? off : 0, cbBmi,
               b.withDib ? off + 40 : 0, cbBits},
          dib);
  }
  return e.Bytes(40, 20);
}

TEST(Emf, CopiesBitmapsAndPaintsWithRasterOperations) {
  TempDir dir;
  struct Probe {
    int x, y, r, g, b;
  };
  struct Case {
    const char* name;
    Blt blt;
    std::vector<Probe> probes;
  } const cases[] = {
      {"bitblt copies pixel for pixel",
       {76, {10, 5, 2, 2}, 0x00CC0020, {0, 0, 0, 0}, true, false},
       {{10, 5, 255, 0, 0}, {11, 5, 0, 255, 0}, {10, 6, 0, 0, 255}, {11, 6, 255, 255, 255}, {13, 5, 192, 192, 192},
        {8, 5, 192, 192, 192}}},
      {"stretchblt stretches the whole bitmap",
       {77, {10, 5, 20, 10}, 0x00CC0020, {0, 0, 2, 2}, true, false},
       {{12, 7, 255, 0, 0}, {25, 7, 0, 255, 0}, {12, 12, 0, 0, 255}, {25, 12, 255, 255, 255}, {31, 7, 192, 192, 192},
        {12, 16, 192, 192, 192}}},
      {"stretchblt takes only its source rectangle",
       {77, {0, 0, 10, 10}, 0x00CC0020, {1, 0, 1, 1}, true, false},
       {{1, 1, 0, 255, 0}, {8, 8, 0, 255, 0}, {12, 5, 192, 192, 192}}},
      {"patcopy paints the brush",
       {76, {5, 5, 10, 10}, 0x00F00021, {0, 0, 0, 0}, false, false},
       {{5, 5, 255, 0, 0}, {14, 14, 255, 0, 0}, {15, 10, 192, 192, 192}, {10, 4, 192, 192, 192}}},
      {"patcopy with the null brush paints nothing",
       {76, {5, 5, 10, 10}, 0x00F00021, {0, 0, 0, 0}, false, true},
       {{6, 6, 192, 192, 192}}},
      {"blackness", {76, {5, 5, 10, 10}, 0x00000042, {0, 0, 0, 0}, false, false}, {{6, 6, 0, 0, 0}, {16, 6, 192, 192, 192}}},
      {"whiteness", {77, {5, 5, 10, 10}, 0x00FF0062, {0, 0, 0, 0}, false, false},
       {{6, 6, 255, 255, 255}, {16, 6, 192, 192, 192}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TIEBitmap got = ReadEmfBytes(dir, "blt.emf", MakeBltEmf(c.blt));
    ASSERT_EQ(got.Width(), 40);
    ASSERT_EQ(got.Height(), 20);
    for (const Probe& p : c.probes) {
      const RGB px = Pixel(got, p.x, p.y);
      EXPECT_TRUE(Same(px, p.r, p.g, p.b)) << "at " << p.x << "," << p.y << ": " << px.r << " " << px.g << " " << px.b;
    }
  }
}

TEST(Emf, RasterOperationsThatMixAreNamed) {
  TempDir dir;
  struct Case {
    Blt blt;
    const char* says;
  } const cases[] = {
      {{76, {0, 0, 2, 2}, 0x00660046, {0, 0, 0, 0}, true, false}, "raster operation 0x00660046 (SRCINVERT)"},
      {{77, {0, 0, 4, 4}, 0x008800C6, {0, 0, 2, 2}, true, false}, "0x008800C6 (SRCAND)"},
      {{76, {0, 0, 2, 2}, 0x12345678, {0, 0, 0, 0}, false, false}, "raster operation 0x12345678"},
      {{76, {0, 0, 2, 2}, 0x00CC0020, {0, 0, 0, 0}, false, false}, "without a bitmap"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.says);
    const std::string file = dir.File("rop.emf");
    WriteFile(file, MakeBltEmf(c.blt));
    const std::string why = EmfRefusal(file);
    EXPECT_THAT(why, HasSubstr(file));
    EXPECT_THAT(why, HasSubstr(c.says));
  }
}

TEST(Emf, RecordsThatAreNotDrawnAreNamed) {
  TempDir dir;
  struct Case {
    std::uint32_t type;
    const char* says;
  } const cases[] = {{84, "84 (EXTTEXTOUTW)"}, {67, "SELECTCLIPPATH"}, {78, "MASKBLT"}, {300, "record 300"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.says);
    EmfMaker e;
    e.Rec(c.type, {0, 0, 0, 0});
    const std::string file = dir.File("text.emf");
    WriteFile(file, e.Bytes(20, 20));
    const std::string why = EmfRefusal(file);
    EXPECT_THAT(why, HasSubstr(file));
    EXPECT_THAT(why, HasSubstr(c.says));
    EXPECT_THAT(why, HasSubstr("not supported"));
  }
}

}  // namespace
}  // namespace silbrix::test
