#include <gtest/gtest.h>

#include <thread>

#include "TestSupport.h"
#include "core/BWConvert.h"

namespace silbrix {
namespace {

struct ColourCase {
  int r, g, b, gray;
};

TEST(ConvertToBW, ColoursBecomeTheirLinearLightGray) {
  const ColourCase cases[] = {
      {255, 0, 0, 149},   {0, 255, 0, 201},   {0, 0, 255, 95},   {255, 255, 0, 242}, {0, 255, 255, 218},
      {255, 0, 255, 172}, {200, 100, 50, 137}, {255, 255, 255, 255}, {0, 0, 0, 0},  {0, 1, 0, 1},
      {1, 0, 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LinearLuminance(c.r, c.g, c.b), c.gray) << c.r << "," << c.g << "," << c.b;
    TIEBitmap bmp;
    test::Fill24(bmp, 1, 1, [&](int, int) { return test::RGB{c.r, c.g, c.b}; });
    ConvertToBW(bmp);
    const auto p = test::Pixel(bmp, 0, 0);
    EXPECT_EQ(p.r, c.gray);
    EXPECT_EQ(p.g, c.gray);
    EXPECT_EQ(p.b, c.gray);
  }
}

TEST(ConvertToBW, GrayStaysAndSecondRunChangesNothing) {
  for (int v = 0; v < 256; ++v) EXPECT_EQ(LinearLuminance(v, v, v), v);
  TIEBitmap a, b;
  test::MakePhotoLike(a, 97, 41);
  ConvertToBW(a);
  b.Assign(a);
  ConvertToBW(b);
  EXPECT_TRUE(test::SamePixels(a, b));
}

// The fast path (tables and thresholds) against the direct formula for
// every one of the 2^24 colours, split over the machine's cores.
TEST(ConvertToBW, TablePathMatchesFormulaForEveryColour) {
  TIEBitmap bmp(4096, 4096, ie24RGB);
  for (int y = 0; y < 4096; ++y) {
    TRGB* row = bmp.Row24(y);
    for (int x = 0; x < 4096; ++x) {
      const int c = y * 4096 + x;
      row[x] = TRGB{static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(c >> 8), static_cast<std::uint8_t>(c >> 16)};
    }
  }
  ConvertToBW(bmp, {}, 2);
  const int threads = 2;
  std::vector<int> bad(threads, 0);
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&, t] {
      for (int y = t; y < 4096; y += threads) {
        const TRGB* row = bmp.Row24(y);
        for (int x = 0; x < 4096; ++x) {
          const int c = y * 4096 + x;
          if (row[x].r != LinearLuminance(static_cast<std::uint8_t>(c >> 16), static_cast<std::uint8_t>(c >> 8),
                                          static_cast<std::uint8_t>(c)))
            ++bad[static_cast<std::size_t>(t)];
        }
      }
    });
  for (auto& th : pool) th.join();
  EXPECT_EQ(bad[0] + bad[1], 0);
}

TEST(ConvertToBW, ProgressAndFormats) {
  struct Case {
    int w, h;
    std::vector<int> expected;
  };
  const Case cases[] = {{1, 1, {200}}, {3, 2, {66, 133}}, {0, 2, {66, 133}}, {2, 0, {}}};
  for (const auto& c : cases) {
    TIEBitmap bmp(c.w, c.h, ie24RGB);
    std::vector<int> seen;
    ConvertToBW(bmp, [&](int p) { seen.push_back(p); });
    EXPECT_EQ(seen, c.expected) << c.w << "x" << c.h;
  }
  TIEBitmap gray(4, 4, ie8g);
  gray.GetScanLine(0)[0] = 77;
  int calls = 0;
  ConvertToBW(gray, [&](int) { ++calls; });
  EXPECT_EQ(gray.PixelFormat(), ie8g);
  EXPECT_EQ(gray.GetScanLine(0)[0], 77);
  EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace silbrix
