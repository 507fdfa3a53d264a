/*
 * Tests the Contrast2 tone filter and the tonal helpers it is checked against. The checks cover
 * the integer HSV conversions one by one, a pass over all 2^24 colours at amount 0, and gray
 * images whose output levels are worked out by hand. They also cover how amounts are clamped and
 * how weights are computed, that an overflowing amount throws before any pixel is written, and the
 * exact sequence of progress values with the one undo entry.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "TonalFixture.h"
#include "filters/TonalTables.h"

namespace silbrix {
namespace {

// Each case gives an input RGB, the HSV expected from RgbToHsv, and the RGB that HsvToRgb returns
// for that HSV, which may differ from the input: 200,150,100 comes back as 200,151,101.
TEST(Contrast2, IntegerHsvConversions) {
  struct Case {
    int r, g, b, h, s, v, r2, g2, b2;
  };
  const Case cases[] = {
      {255, 0, 0, 0, 255, 255, 255, 0, 0},    {0, 255, 0, 120, 255, 255, 0, 255, 0},
      {0, 0, 255, 240, 255, 255, 0, 0, 255},  {10, 20, 30, 210, 170, 30, 10, 20, 30},
      {255, 0, 1, 0, 255, 255, 255, 0, 0},    // -60 div 255 truncates to 0
      {255, 0, 5, 359, 255, 255, 255, 0, 5},  // -300 div 255 = -1, plus 360
      {200, 150, 100, 30, 127, 200, 200, 151, 101},
      {77, 77, 77, 0, 0, 77, 77, 77, 77},     {0, 0, 0, 0, 0, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    const auto hsv = tonal::RgbToHsv(c.r, c.g, c.b);
    EXPECT_EQ((std::vector<int>{hsv.h, hsv.s, hsv.v}), (std::vector<int>{c.h, c.s, c.v}))
        << c.r << "," << c.g << "," << c.b;
    int r, g, b;
    tonal::HsvToRgb(hsv.h, hsv.s, hsv.v, r, g, b);
    EXPECT_EQ((std::vector<int>{r, g, b}), (std::vector<int>{c.r2, c.g2, c.b2})) << c.r << "," << c.g << "," << c.b;
  }
}

// Amount 0 leaves V alone, so every colour only makes the round trip
// through the integer HSV conversions; the filter's division-free pixel path
// must agree with the plain conversions for all 2^24 colours.
TEST(Contrast2, AmountZeroIsTheHsvRoundTripForEveryColour) {
  TPlainImageHost host;
  TIEBitmap& bmp = host.Bitmap();
  // A 4096 by 4096 image holds 2^24 pixels, so pixel index c can carry every 24-bit colour exactly
  // once.
  bmp.Allocate(4096, 4096, ie24RGB);
  for (int y = 0; y < 4096; ++y) {
    TRGB* row = bmp.Row24(y);
    for (int x = 0; x < 4096; ++x) {
      const int c = y * 4096 + x;
      row[x] = TRGB{static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(c >> 8), static_cast<std::uint8_t>(c >> 16)};
    }
  }
  test::RunOn(host, [](TImageEnProc& p) { p.Contrast2(0.0); });
  int bad = 0, changed = 0;
  for (int y = 0; y < 4096; ++y) {
    const TRGB* row = bmp.Row24(y);
    for (int x = 0; x < 4096; ++x) {
      const int c = y * 4096 + x;
      const int R = (c >> 16) & 255, G = (c >> 8) & 255, B = c & 255;
      const auto hsv = tonal::RgbToHsv(R, G, B);
      int r, g, b;
      tonal::HsvToRgb(hsv.h, hsv.s, hsv.v, r, g, b);
      // A pixel is counted as bad when the filter's output differs from the plain conversion pair
      // applied to the original colour.
      if (row[x].r != r || row[x].g != g || row[x].b != b) ++bad;
      if (r != R || g != G || b != B) ++changed;
    }
  }
  EXPECT_EQ(bad, 0);
  EXPECT_GT(changed, 0);  // the round trip is lossy, so the check has teeth
}

// A gray level and how many pixels in the test row carry it.
struct Level {
  int value, count;
};

// A gray image with the given levels; returns each level's new value.
std::vector<int> MapGray(double amount, const std::vector<Level>& levels) {
  std::vector<int> pixels;
  // The levels are laid out as consecutive runs in one row whose width is the sum of the counts.
  for (const auto& l : levels) pixels.insert(pixels.end(), static_cast<std::size_t>(l.count), l.value);
  TPlainImageHost host;
  test::Fill24(host.Bitmap(), static_cast<int>(pixels.size()), 1, [&](int x, int) {
    const int v = pixels[static_cast<std::size_t>(x)];
    return test::RGB{v, v, v};
  });
  test::RunOn(host, [&](TImageEnProc& p) { p.Contrast2(amount); });
  // Gray input has to stay gray, so reading the green channel alone is enough.
  EXPECT_TRUE(test::AllGray(host.Bitmap()));
  std::vector<int> out;
  int x = 0;
  for (const auto& l : levels) {
    out.push_back(test::Pixel(host.Bitmap(), x, 0).g);
    // Moving x by the run length lands on the first pixel of the next run, so one value is read
    // per level.
    x += l.count;
  }
  return out;
}

TEST(Contrast2, GrayToneMappingByAmount) {
  struct Case {
    const char* name;
    double amount;
    std::vector<Level> levels;
    std::vector<int> out;
  };
  const Case cases[] = {
      {"amount 0 keeps V", 0.0, {{0, 3}, {50, 4}, {200, 16}, {255, 1}}, {0, 50, 200, 255}},
      // (255 / 195) in extended times 39 truncates to 50; 255 * 39 / 195 is 51.
      {"amount 1, extended quotient", 1.0, {{10, 39}, {200, 156}}, {50, 254}},
      {"amount 1, one level", 1.0, {{100, 195}}, {254}},
      {"amount 2, repeated product", 2.0, {{50, 4}, {200, 16}}, {15, 255}},
      // Empty bins weigh 0 at fractional amounts: weights 2 and 4 only.
      {"amount 0.5, empty bins", 0.5, {{50, 4}, {200, 16}}, {85, 255}},
      {"amount -0.5, empty bins", -0.5, {{50, 4}, {200, 16}}, {170, 255}},
  };
  for (const auto& c : cases) EXPECT_EQ(MapGray(c.amount, c.levels), c.out) << c.name;
  const std::vector<Level> levels{{20, 1}, {60, 7}, {90, 2}, {220, 9}};
  // Amount -0.999 is the floor. Lower values, NaN and minus infinity must all map the levels the
  // same way.
  const auto floor = MapGray(-0.999, levels);
  EXPECT_EQ(MapGray(-5.0, levels), floor);
  EXPECT_EQ(MapGray(std::numeric_limits<double>::quiet_NaN(), levels), floor);
  EXPECT_EQ(MapGray(-std::numeric_limits<double>::infinity(), levels), floor);
}

TEST(Contrast2, AmountAndWeightRules) {
  // The floor is -0.999 narrowed to float, so the comparison uses exactly the value ContrastAmount
  // returns.
  const float floorValue = static_cast<float>(-0.999L);
  EXPECT_EQ(tonal::ContrastAmount(-5.0), floorValue);
  EXPECT_EQ(tonal::ContrastAmount(-1e300), floorValue);
  EXPECT_EQ(tonal::ContrastAmount(0.37), 0.37f);
  // 1e39 is beyond the float range, so the conversion throws instead of producing infinity.
  EXPECT_THROW(tonal::ContrastAmount(1e39), std::overflow_error);
  struct Case {
    std::int32_t count;
    float amount, weight;
  };
  // 0^0 weighs 1, while an empty bin at any other amount, negative ones included, weighs 0. 4^0.5
  // is 2, 3^2 is 9, and 1^7.5 is 1.
  const Case cases[] = {
      {0, 0.0f, 1.0f},  {0, 1.0f, 0.0f},  {0, 0.5f, 0.0f},          {0, -0.5f, 0.0f},
      {5, 1.0f, 5.0f},  {3, 2.0f, 9.0f},  {16777217, 1.0f, 16777216.0f},  // the count is a float first
      {4, 0.5f, 2.0f},  {1, 7.5f, 1.0f},
  };
  for (const auto& c : cases) EXPECT_EQ(tonal::ContrastWeight(c.count, c.amount), c.weight) << c.count << "^" << c.amount;
  // 2^200 and 2^1e9 are too large for a float and throw, but 1^1e9 stays 1.
  EXPECT_THROW(tonal::ContrastWeight(2, 200.0f), std::overflow_error);
  EXPECT_THROW(tonal::ContrastWeight(2, 1e9f), std::overflow_error);
  EXPECT_EQ(tonal::ContrastWeight(1, 1e9f), 1.0f);
}

TEST(Contrast2, OverflowingAmountsFailBeforeAnyChange) {
  // 130.5 and 200 pass the amount check yet overflow a weight. Like 1e39, they must throw with the
  // pixels untouched.
  for (const double amount : {1e39, 200.0, 130.5}) {
    TPlainImageHost host;
    test::MakePhotoLike(host.Bitmap(), 8, 8);
    TIEBitmap before;
    before.Assign(host.Bitmap());
    TImageEnProc proc(&host);
    EXPECT_THROW(proc.Contrast2(amount), std::overflow_error) << amount;
    EXPECT_TRUE(test::SamePixels(before, host.Bitmap())) << amount;
  }
}

TEST(Contrast2, ProgressIsTruncatedFromTheExtendedQuotient) {
  TPlainImageHost host;
  test::MakePhotoLike(host.Bitmap(), 2, 100);
  const auto run = test::RunOn(host, [](TImageEnProc& p) {
    p.AutoUndo = true;
    p.Contrast2(0.37);
    ASSERT_EQ(p.UndoCount(), 1);
    // One undo entry is recorded for the run, tagged with operation 24.
    EXPECT_EQ(p.UndoEntry(0).operation, 24);
  });
  // (53 / 100) * 100 and (59 / 100) * 100 fall just below 53 and 59: the
  // repeated 52 and 58 are not sent again.
  std::vector<int> want;
  for (int y = 0; y < 100; ++y)
    if (y != 53 && y != 59) want.push_back(y);
  // The final 100 is sent after the per-row values 0 to 99.
  want.push_back(100);
  EXPECT_EQ(run.progress, want);
}

}  // namespace
}  // namespace silbrix
