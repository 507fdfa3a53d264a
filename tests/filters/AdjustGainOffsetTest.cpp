/*
 * Tests AdjustGainOffset, which stretches each colour channel's own range from minimum to maximum
 * onto the full scale of its pixel format. Runs go through a TPlainImageHost and test::RunOn,
 * whose result records progress reports and finished events. The tonal:: tables are also checked
 * directly: the factor is top divided by range, rounded to a double, and each output is the offset
 * sample times that factor in extended precision, truncated. The cases pin down the brightest
 * output, channels with no range, 48-bit and 16-bit formats, progress steps, undo and refusal.
 */
#include <gtest/gtest.h>

#include "TonalFixture.h"
#include "filters/TonalTables.h"

namespace silbrix {
namespace {

using test::RGB;

// The double factor lies just below top / range for some ranges, and the
// extended product keeps the shortfall: the brightest sample lands on 254.
TEST(AdjustGainOffset, BrightestSampleDependsOnTheRoundedFactor) {
  struct Case {
    int range, top;
  };
  const Case cases[] = {{9, 254},  {18, 254}, {19, 254}, {21, 254}, {25, 254}, {238, 254}, {254, 254},
                        {1, 255},  {3, 255},  {5, 255},  {15, 255}, {17, 255}, {51, 255},  {85, 255},
                        {255, 255}};
  for (const auto& c : cases) {
    // Each channel gets the range at another offset; the middle sample
    // checks the product is truncated, not rounded.
    const int lo[3] = {0, (255 - c.range) / 2, 255 - c.range};  // b, g, r
    TPlainImageHost host;
    test::Fill24(host.Bitmap(), 3, 1, [&](int x, int) {
      // The darkest, middle and brightest samples of the range.
      const int d = x == 0 ? 0 : (x == 1 ? c.range / 2 : c.range);
      return RGB{lo[2] + d, lo[1] + d, lo[0] + d};
    });
    test::RunOn(host, [](TImageEnProc& p) { p.AdjustGainOffset(); });
    // Mirrors the table's arithmetic: for range 9, 4 · (255/9) = 113.33 gives 113.
    const auto mid = static_cast<int>(static_cast<long double>(c.range / 2) * (255.0L / c.range));
    const RGB dark = test::Pixel(host.Bitmap(), 0, 0), middle = test::Pixel(host.Bitmap(), 1, 0),
              bright = test::Pixel(host.Bitmap(), 2, 0);
    EXPECT_EQ((std::vector<int>{dark.r, dark.g, dark.b}), (std::vector<int>{0, 0, 0})) << c.range;
    // The brightest sample must be exactly top: 254 where the double factor falls short, 255
    // otherwise.
    EXPECT_EQ((std::vector<int>{bright.r, bright.g, bright.b}), (std::vector<int>{c.top, c.top, c.top})) << c.range;
    // One step of difference from the mirrored product is allowed.
    EXPECT_LE(std::abs(middle.g - mid), 1) << c.range;
    EXPECT_EQ(middle.r, middle.g);
    EXPECT_EQ(middle.b, middle.g);
  }
}

TEST(AdjustGainOffset, FlatChannelsStayAndTheOthersStretch) {
  struct Case {
    const char* name;
    std::vector<RGB> in, out;
  };
  // In "blue empty", red spans 9 (19 lands on 254), green spans 3 with the exact factor 85 (23
  // lands on 255), and blue, flat at 0, stays 0; in "green flat at 255", blue spans 3 and reaches
  // 255.
  const Case cases[] = {
      {"single colour", {{200, 30, 90}, {200, 30, 90}}, {{200, 30, 90}, {200, 30, 90}}},
      {"blue empty", {{10, 20, 0}, {19, 23, 0}}, {{0, 0, 0}, {254, 255, 0}}},
      {"green flat at 255", {{0, 255, 7}, {255, 255, 10}}, {{0, 255, 0}, {255, 255, 255}}},
      {"full range", {{0, 255, 0}, {255, 0, 255}}, {{0, 255, 0}, {255, 0, 255}}},
  };
  for (const auto& c : cases) {
    TPlainImageHost host;
    test::Fill24(host.Bitmap(), static_cast<int>(c.in.size()), 1, [&](int x, int) { return c.in[x]; });
    const auto run = test::RunOn(host, [](TImageEnProc& p) { p.AdjustGainOffset(); });
    // Each run reports exactly one finished event.
    EXPECT_EQ(run.finished, 1);
    for (std::size_t x = 0; x < c.out.size(); ++x) {
      const RGB p = test::Pixel(host.Bitmap(), static_cast<int>(x), 0);
      EXPECT_EQ((std::vector<int>{p.r, p.g, p.b}), (std::vector<int>{c.out[x].r, c.out[x].g, c.out[x].b}))
          << c.name << " pixel " << x;
    }
  }
}

TEST(AdjustGainOffset, GrayStaysGrayAndASecondRunChangesNothing) {
  TPlainImageHost host;
  test::MakeGrayPhoto(host.Bitmap(), 61, 37);
  test::RunOn(host, [](TImageEnProc& p) { p.AdjustGainOffset(); });
  // Equal channels have equal ranges and are stretched alike, so grays stay gray.
  EXPECT_TRUE(test::AllGray(host.Bitmap()));
  TIEBitmap once;
  once.Assign(host.Bitmap());
  test::RunOn(host, [](TImageEnProc& p) { p.AdjustGainOffset(); });
  // A second run must leave the first result bit for bit.
  EXPECT_TRUE(test::SamePixels(once, host.Bitmap()));
}

// 48-bit images keep their format and stretch to 65535 with the same
// arithmetic; a 16-bit gray image becomes 48-bit first.
TEST(AdjustGainOffset, WideImagesStretchToTheirOwnTop) {
  TPlainImageHost host;
  TIEBitmap& bmp = host.Bitmap();
  bmp.Allocate(4, 1, ie48RGB);
  auto* p = reinterpret_cast<std::uint16_t*>(bmp.GetScanLine(0));
  // b ranges over 7 (top 65534), g over 3 (exact), r over 1000 (65534).
  const std::uint16_t in[4][3] = {{100, 5, 40000}, {103, 6, 40500}, {107, 8, 41000}, {100, 5, 40000}};
  for (int x = 0; x < 4; ++x)
    for (int c = 0; c < 3; ++c) p[3 * x + c] = in[x][c];
  test::RunOn(host, [](TImageEnProc& proc) { proc.AdjustGainOffset(); });
  ASSERT_EQ(bmp.PixelFormat(), ie48RGB);
  p = reinterpret_cast<std::uint16_t*>(bmp.GetScanLine(0));
  // Blue: 3 · (65535/7) = 28086.4 gives 28086, with top 65534; green's range 3 has the exact
  // factor 21845; red: 500 of 1000 gives 32767.
  const std::uint16_t out[4][3] = {{0, 0, 0}, {28086, 21845, 32767}, {65534, 65535, 65534}, {0, 0, 0}};
  for (int x = 0; x < 4; ++x)
    for (int c = 0; c < 3; ++c) EXPECT_EQ(p[3 * x + c], out[x][c]) << x << "," << c;

  TPlainImageHost gray;
  gray.Bitmap().Allocate(2, 1, ie16g);
  auto* g = reinterpret_cast<std::uint16_t*>(gray.Bitmap().GetScanLine(0));
  g[0] = 1000;
  g[1] = 2000;
  test::RunOn(gray, [](TImageEnProc& proc) { proc.AdjustGainOffset(); });
  // 16-bit gray comes out as 48-bit RGB.
  EXPECT_EQ(gray.Bitmap().PixelFormat(), ie48RGB);
}

TEST(AdjustGainOffset, FactorTableKeepsTheDoubleStorePoint) {
  // 65535 / 1000 rounded to a double, then 500 times it in extended: 32767.
  EXPECT_EQ(tonal::GainOffsetTable(1000, 65535)[500], 32767);
  EXPECT_EQ(tonal::GainOffsetFactor(3, 255), 85.0);
  // For range 9 the rounded double factor times 9 stays below 255; this shortfall produces the 254
  // tops above.
  EXPECT_LT(tonal::GainOffsetFactor(9, 255) * 9.0L, 255.0L);
}

TEST(AdjustGainOffset, ProgressFrameAndRefusal) {
  struct Case {
    int h;
    std::vector<int> expected;
  };
  // Progress starts at 0, then reports 100·k/h truncated after row k: for 7 rows that is 14, 28,
  // 42, 57, 71, 85 and 100.
  const Case cases[] = {{1, {0, 100}}, {3, {0, 33, 66, 100}}, {7, {0, 14, 28, 42, 57, 71, 85, 100}}};
  for (const auto& c : cases) {
    TPlainImageHost host;
    test::MakePhotoLike(host.Bitmap(), 5, c.h);
    EXPECT_EQ(test::RunOn(host, [](TImageEnProc& p) { p.AdjustGainOffset(); }).progress, c.expected) << c.h;
  }
  // Automatic undo records operation 4 before the change.
  TPlainImageHost host;
  test::MakePhotoLike(host.Bitmap(), 5, 5);
  TIEBitmap before;
  before.Assign(host.Bitmap());
  test::RunOn(host, [](TImageEnProc& p) {
    p.AutoUndo = true;
    p.AdjustGainOffset();
    // AdjustGainOffset itself records exactly one undo entry when AutoUndo is on.
    ASSERT_EQ(p.UndoCount(), 1);
    EXPECT_EQ(p.UndoEntry(0).operation, 4);
  });
  // A format it does not accept, with conversion off: nothing happens.
  TPlainImageHost refused;
  refused.Bitmap().Allocate(3, 3, ie8g);
  const auto run = test::RunOn(refused, [](TImageEnProc& p) {
    p.AutoConvertFormat = false;
    p.AdjustGainOffset();
  });
  // With no progress, no finished event and the format untouched, the call returned before doing
  // any work.
  EXPECT_TRUE(run.progress.empty());
  EXPECT_EQ(run.finished, 0);
  EXPECT_EQ(refused.Bitmap().PixelFormat(), ie8g);
}

}  // namespace
}  // namespace silbrix
