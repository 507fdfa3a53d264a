#include <gtest/gtest.h>

#include <utility>

#include "TestSupport.h"
#include "core/TImageEnProc.h"

namespace silbrix {
namespace {

TEST(Rotate, QuarterTurnsMoveEveryPixel) {
  // 3 x 2 source with distinct pixels; expected rows after the turn.
  TPlainImageHost host;
  TImageEnProc proc(&host);
  auto load = [&] { test::Fill24(host.Bitmap(), 3, 2, [](int x, int y) { return test::RGB{10 * x + y, 0, 0}; }); };
  struct Case {
    double angle;
    int w, h;
    std::vector<int> pixels;  // red values, row by row
  };
  const Case cases[] = {
      {90, 2, 3, {20, 21, 10, 11, 0, 1}},   // (x, y) -> (y, W - 1 - x)
      {-90, 2, 3, {1, 0, 11, 10, 21, 20}},  // (x, y) -> (H - 1 - y, x)
      {180, 3, 2, {21, 11, 1, 20, 10, 0}},
      {270, 2, 3, {1, 0, 11, 10, 21, 20}},
      {-450, 2, 3, {1, 0, 11, 10, 21, 20}},
      {360, 3, 2, {0, 10, 20, 1, 11, 21}},
  };
  for (const auto& c : cases) {
    load();
    proc.Rotate(c.angle, ierFast, -1);
    ASSERT_EQ(host.Bitmap().Width(), c.w) << c.angle;
    ASSERT_EQ(host.Bitmap().Height(), c.h) << c.angle;
    std::vector<int> got;
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) got.push_back(test::Pixel(host.Bitmap(), x, y).r);
    EXPECT_EQ(got, c.pixels) << c.angle;
  }
  EXPECT_THROW(proc.Rotate(45, ierFast, -1), std::invalid_argument);
}

// Every pixel against the mapping, over sizes whose rows have padding and
// sizes whose rows end flush with the next (widths of 4, 8, 64 pixels of 3
// bytes), tile edges (32) crossed or not, single rows and columns, and an
// image large enough to be turned in bands on worker threads.
TEST(Rotate, EveryPixelLandsWhereTheTurnSendsIt) {
  const std::pair<int, int> sizes[] = {{1, 1}, {1, 5}, {5, 1}, {4, 3}, {8, 5}, {33, 17}, {64, 40}, {65, 33}, {31, 97}, {701, 401}};
  for (const auto& [W, H] : sizes)
    for (double angle : {90.0, 180.0, 270.0}) {
      TPlainImageHost host;
      auto colour = [](int x, int y) { return test::RGB{x & 255, y & 255, (x * 7 + y * 13) & 255}; };
      test::Fill24(host.Bitmap(), W, H, colour);
      TImageEnProc proc(&host);
      proc.Rotate(angle, ierFast, -1);
      const TIEBitmap& out = host.Bitmap();
      ASSERT_EQ(out.Width(), angle == 180 ? W : H);
      ASSERT_EQ(out.Height(), angle == 180 ? H : W);
      int bad = 0;
      for (int r = 0; r < out.Height(); ++r)
        for (int c = 0; c < out.Width(); ++c) {
          const int sx = angle == 90 ? W - 1 - r : (angle == 180 ? W - 1 - c : r);
          const int sy = angle == 90 ? c : (angle == 180 ? H - 1 - r : H - 1 - c);
          const test::RGB want = colour(sx, sy), got = test::Pixel(out, c, r);
          bad += got.r != want.r || got.g != want.g || got.b != want.b;
        }
      EXPECT_EQ(bad, 0) << W << "x" << H << " turned " << angle;
    }
}

TEST(Rotate, RoundTripsAndAutomaticUndo) {
  for (TIEPixelFormat pf : {ie24RGB, ie8g, ie32RGB, ie1g, ie48RGB}) {
    TPlainImageHost host;
    test::MakePhotoLike(host.Bitmap(), 131, 67, 4);
    if (pf != ie24RGB) host.Bitmap().ConvertTo(pf);
    TIEBitmap original;
    original.Assign(host.Bitmap());
    TImageEnProc proc(&host);
    proc.AutoUndo = true;
    int finished = 0;
    proc.OnFinishWork = [&](TImageEnProc&) { ++finished; };
    proc.Rotate(90, ierFast, -1);
    EXPECT_EQ(host.Bitmap().Width(), 67);
    EXPECT_EQ(host.Bitmap().PixelFormat(), pf);
    proc.Rotate(-90, ierFast, -1);
    EXPECT_TRUE(test::SamePixels(host.Bitmap(), original)) << PixelFormatName(pf);
    for (int i = 0; i < 4; ++i) proc.Rotate(90, ierFast, -1);
    EXPECT_TRUE(test::SamePixels(host.Bitmap(), original)) << PixelFormatName(pf);
    EXPECT_EQ(finished, 6);
    proc.Rotate(-90, ierFast, -1);
    proc.Undo();
    EXPECT_TRUE(test::SamePixels(host.Bitmap(), original)) << PixelFormatName(pf);
  }
}

TEST(CropSel, CropsToTheSelection) {
  TPlainImageHost host;
  test::MakePhotoLike(host.Bitmap(), 200, 120, 6);
  TIEBitmap original;
  original.Assign(host.Bitmap());
  TImageEnProc proc(&host);
  proc.AutoUndo = true;

  // Without a selection nothing happens, not even a snapshot.
  proc.CropSel(false, clNone);
  EXPECT_TRUE(test::SamePixels(host.Bitmap(), original));
  EXPECT_EQ(proc.UndoCount(), 0);

  host.Select(10, 20, 109, 69);
  proc.CropSel(false, clNone);
  ASSERT_EQ(host.Bitmap().Width(), 100);
  ASSERT_EQ(host.Bitmap().Height(), 50);
  TIEBitmap expected(100, 50, ie24RGB);
  expected.CopyRectFrom(original, 10, 20, 0, 0, 100, 50);
  EXPECT_TRUE(test::SamePixels(host.Bitmap(), expected));
  EXPECT_FALSE(host.HasSelection());
  proc.Undo();
  EXPECT_TRUE(test::SamePixels(host.Bitmap(), original));

  // A selection reaching past the image is cut at its border; any format.
  host.Bitmap().ConvertTo(ie8g);
  host.Select(150, 100, 199, 119);
  proc.CropSel(false, clNone);
  EXPECT_EQ(host.Bitmap().Width(), 50);
  EXPECT_EQ(host.Bitmap().Height(), 20);
  EXPECT_EQ(host.Bitmap().PixelFormat(), ie8g);
}

}  // namespace
}  // namespace silbrix
