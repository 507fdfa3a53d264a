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
  const std::string file = dir.File("drawn.emf");
  // A stretched 2x2 bitmap, a black rectangle through a scaled window.
  WriteFile(file, MakeEmf());
  TIEBitmap got;
  TIOParams params;
  codec::ReadEMF(file, got, params);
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
    const std::string file = dir.File("framed.emf");
    WriteFile(file, e.Bytes(40, 20, c.frameLeft, c.frameTop));
    TIEBitmap got;
    TIOParams params;
    codec::ReadEMF(file, got, params);
    ASSERT_EQ(got.Width(), c.width);
    ASSERT_EQ(got.Height(), c.height);
    EXPECT_TRUE(Same(Pixel(got, c.blackX, c.blackY), 0, 0, 0));
    if (c.whiteX >= 0) {
      EXPECT_TRUE(Same(Pixel(got, c.whiteX, c.whiteY), 255, 255, 255));
    }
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
    const std::string file = dir.File("clipped.emf");
    WriteFile(file, e.Bytes(40, 20));
    TIEBitmap got;
    TIOParams params;
    codec::ReadEMF(file, got, params);
    ASSERT_EQ(got.Width(), 40);
    for (const auto& [x, y] : c.black) EXPECT_TRUE(Same(Pixel(got, x, y), 0, 0, 0)) << x << "," << y;
    for (const auto& [x, y] : c.white) EXPECT_TRUE(Same(Pixel(got, x, y), 255, 255, 255)) << x << "," << y << " " << Pixel(got, x, y).r;
  }
  // Joining regions is not drawn here.
  EmfMaker e;
  region(e, 2, 10, 5, 30, 15);
  const std::string file = dir.File("joined.emf");
  WriteFile(file, e.Bytes(40, 20));
  TIEBitmap got;
  TIOParams params;
  try {
    codec::ReadEMF(file, got, params);
    ADD_FAILURE() << "read";
  } catch (const TIOError& err) {
    EXPECT_THAT(err.what(), HasSubstr("mode 2"));
    EXPECT_THAT(err.what(), HasSubstr("not supported"));
  }
}

TEST(Emf, RecordsThatAreNotDrawnAreNamed) {
  TempDir dir;
  struct Case {
    std::uint32_t type;
    const char* says;
  } const cases[] = {{84, "84 (EXTTEXTOUTW)"}, {67, "SELECTCLIPPATH"}, {76, "BITBLT"}, {300, "record 300"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.says);
    EmfMaker e;
    e.Rec(c.type, {0, 0, 0, 0});
    const std::string file = dir.File("text.emf");
    WriteFile(file, e.Bytes(20, 20));
    TIEBitmap got;
    TIOParams params;
    try {
      codec::ReadEMF(file, got, params);
      ADD_FAILURE() << "read";
    } catch (const TIOError& err) {
      EXPECT_THAT(err.what(), HasSubstr(file));
      EXPECT_THAT(err.what(), HasSubstr(c.says));
      EXPECT_THAT(err.what(), HasSubstr("not supported"));
    }
  }
}

}  // namespace
}  // namespace silbrix::test
