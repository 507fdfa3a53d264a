#include <gtest/gtest.h>

#include <vector>

#include "TestSupport.h"
#include "SharpenOracle.h"
#include "filters/Sharpen.h"

namespace silbrix {
namespace {

TIEBitmap GrayLine(int w, int h, int (*f)(int x, int y)) {
  TIEBitmap b(w, h, ie8g);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) b.GetScanLine(y)[x] = static_cast<std::uint8_t>(f(x, y));
  return b;
}

// The step response of sigma 4 in 16.16 weights (computed independently):
// 17 taps either side, the edge sample repeated, rows and columns alike.
TEST(GaussianBlur16, StepResponseAndReach) {
  const int expect[] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 2, 4, 8, 13, 21, 33, 48, 68, 90, 115,
                        140, 165, 187, 207, 222, 234, 242, 247, 251, 253, 254, 254, 255, 255, 255, 255, 255, 255, 255, 255};
  TIEBitmap rows = GrayLine(60, 3, [](int x, int) { return x >= 30 ? 255 : 0; });
  TIEBitmap cols = GrayLine(3, 60, [](int, int y) { return y >= 30 ? 255 : 0; });
  GaussianBlur16(rows, 4.0);
  GaussianBlur16(cols, 4.0);
  for (int i = 10; i < 50; ++i) {
    EXPECT_EQ(rows.GetScanLine(1)[i], expect[i - 10]) << i;
    EXPECT_EQ(cols.GetScanLine(i)[1], expect[i - 10]) << i;
  }
  // The repeated edge samples keep a constant image constant.
  for (int v : {0, 128, 255}) {
    TIEBitmap c(7, 5, ie8g);
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 7; ++x) c.GetScanLine(y)[x] = static_cast<std::uint8_t>(v);
    GaussianBlur16(c, 4.0);
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 7; ++x) ASSERT_EQ(c.GetScanLine(y)[x], v);
  }
}

// Colour channels are blurred each alone, exactly as a gray plane would be,
// and the split over workers changes nothing.
TEST(GaussianBlur16, ChannelsAloneAndWorkers) {
  TIEBitmap rgb;
  test::MakePhotoLike(rgb, 301, 77, 4);
  TIEBitmap one, three;
  one.Assign(rgb);
  three.Assign(rgb);
  GaussianBlur16(one, 4.0, 1);
  GaussianBlur16(three, 4.0, 3);
  EXPECT_TRUE(test::SamePixels(one, three));
  for (int c = 0; c < 3; ++c) {
    TIEBitmap g(301, 77, ie8g);
    for (int y = 0; y < 77; ++y)
      for (int x = 0; x < 301; ++x) g.GetScanLine(y)[x] = rgb.GetScanLine(y)[3 * x + c];
    GaussianBlur16(g, 4.0);
    for (int y = 0; y < 77; ++y)
      for (int x = 0; x < 301; ++x) ASSERT_EQ(g.GetScanLine(y)[x], one.GetScanLine(y)[3 * x + c]) << x << "," << y;
  }
}

// Against the reference build, gray and colour, over sizes, radii (the
// deviation sets the reach and whether a weight needs more than 16 bits) and
// worker counts.
TEST(GaussianBlur16, MatchesTheReference) {
  std::uint32_t seed = 7;
  for (const auto& size : oracle::kSizes)
    for (const auto kind : oracle::kKinds)
      for (const double radius : {4.0, 0.3, 1.5, 30.0}) {
        TIEBitmap rgb;
        oracle::MakeImage(rgb, size.w, size.h, kind, ++seed);
        TIEBitmap gray(size.w, size.h, ie8g);
        for (int y = 0; y < size.h; ++y)
          for (int x = 0; x < size.w; ++x) gray.GetScanLine(y)[x] = rgb.GetScanLine(y)[3 * x + 1];
        for (TIEBitmap* b : {&rgb, &gray}) {
          TIEBitmap want, got;
          want.Assign(*b);
          got.Assign(*b);
          oracle::GaussianBlur16(want, radius, 1);
          GaussianBlur16(got, radius, 1 + static_cast<int>(seed % 3));
          ASSERT_TRUE(test::SamePixels(got, want)) << size.w << "x" << size.h << " radius " << radius << " format "
                                                   << static_cast<int>(b->PixelFormat());
        }
      }
}

TEST(GaussianBlur16, ProcessorKeepsOutsideOfSelectionAndIgnoresZeroRadius) {
  TPlainImageHost host;
  test::MakePhotoLike(host.Bitmap(), 40, 30);
  TIEBitmap before;
  before.Assign(host.Bitmap());
  TImageEnProc proc(&host);
  proc.Blur(0.0);
  EXPECT_TRUE(test::SamePixels(host.Bitmap(), before));
  host.Select(5, 5, 24, 19);
  proc.Blur(4.0);
  TIEBitmap crop(20, 15, ie24RGB);
  crop.CopyRectFrom(before, 5, 5, 0, 0, 20, 15);
  GaussianBlur16(crop, 4.0);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) {
      const bool inside = x >= 5 && x < 25 && y >= 5 && y < 20;
      const auto got = test::Pixel(host.Bitmap(), x, y);
      const auto want = inside ? test::Pixel(crop, x - 5, y - 5) : test::Pixel(before, x, y);
      ASSERT_TRUE(got.r == want.r && got.g == want.g && got.b == want.b) << x << "," << y;
    }
}

}  // namespace
}  // namespace silbrix
