/*
 * Tests the gray-world white balance, which scales each channel by the largest channel mean
 * divided by its own mean, through a byte table that truncates and clamps. Row and ExpectRow read
 * and compare the first row of a result. The other tests cover gray images, the gain table,
 * progress, undo, format conversion, an empty image and the channel-summing routine.
 */
#include <gtest/gtest.h>

#include <vector>

#include "TonalFixture.h"
#include "filters/TonalTables.h"

namespace silbrix {
namespace {

using test::RGB;

// Only row 0 is read, since the cases are one pixel high.
std::vector<RGB> Row(const TIEBitmap& bmp) {
  std::vector<RGB> v;
  for (int x = 0; x < bmp.Width(); ++x) v.push_back(test::Pixel(bmp, x, 0));
  return v;
}

void ExpectRow(const TIEBitmap& bmp, const std::vector<RGB>& want, const char* name) {
  const auto got = Row(bmp);
  ASSERT_EQ(got.size(), want.size()) << name;
  // Comparing three-element vectors prints every channel of a mismatching pixel at once.
  for (std::size_t x = 0; x < want.size(); ++x)
    EXPECT_EQ((std::vector<int>{got[x].r, got[x].g, got[x].b}), (std::vector<int>{want[x].r, want[x].g, want[x].b}))
        << name << " pixel " << x;
}

TEST(WhiteBalanceGrayWorld, ScalesChannelsUpToTheLargestMean) {
  struct Case {
    const char* name;
    std::vector<RGB> in, out;
  };
  // In the tie case the red and green means are 100 and blue is 35, so the gain is about 2.857: 30
  // gives 85.7, truncated to 85, and 40 gives 114.3, so 114. In the inexact case 10, 20 and 31
  // times 100 / (61/3) give 49.18, 98.36 and 152.46, truncated to 49, 98 and 152.
  const Case cases[] = {
      // Blue mean 64, red mean 128: gain 2, so 127 -> 254 and 128 -> 255.
      {"gain 2 clips", {{128, 0, 127}, {128, 0, 128}, {128, 0, 0}, {128, 0, 1}},
       {{128, 0, 254}, {128, 0, 255}, {128, 0, 0}, {128, 0, 2}}},
      // Blue mean 61/3 stored as a double; gain 100 / that, products truncated.
      {"inexact gain", {{100, 100, 10}, {100, 100, 20}, {100, 100, 31}},
       {{100, 100, 49}, {100, 100, 98}, {100, 100, 152}}},
      {"two channels tie", {{90, 90, 30}, {110, 110, 40}}, {{90, 90, 85}, {110, 110, 114}}},
      {"all black", {{0, 0, 0}, {0, 0, 0}}, {{0, 0, 0}, {0, 0, 0}}},
      {"pure red", {{255, 0, 0}, {17, 0, 0}}, {{255, 0, 0}, {17, 0, 0}}},
  };
  for (const auto& c : cases) {
    TPlainImageHost host;
    test::Fill24(host.Bitmap(), static_cast<int>(c.in.size()), 1, [&](int x, int) { return c.in[x]; });
    test::RunOn(host, [](TImageEnProc& p) { p.WhiteBalance_GrayWorld(); });
    ExpectRow(host.Bitmap(), c.out, c.name);
  }
}

TEST(WhiteBalanceGrayWorld, GrayImagesComeBackUnchanged) {
  TPlainImageHost host;
  test::MakeGrayPhoto(host.Bitmap(), 53, 29);
  TIEBitmap before;
  before.Assign(host.Bitmap());
  test::RunOn(host, [](TImageEnProc& p) { p.WhiteBalance_GrayWorld(); });
  EXPECT_TRUE(test::SamePixels(before, host.Bitmap()));
}

TEST(WhiteBalanceGrayWorld, GainTableTruncatesAndClamps) {
  const auto t = tonal::GainTable(2.0);
  // 127 × 2 is 254, while 128 × 2 is 256, which clamps to 255.
  EXPECT_EQ(t[127], 254);
  EXPECT_EQ(t[128], 255);
  EXPECT_EQ(t[255], 255);
  const auto id = tonal::GainTable(1.0);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(id[static_cast<std::size_t>(i)], i);
}

TEST(WhiteBalanceGrayWorld, ProgressFormatAndUndo) {
  TPlainImageHost host;
  test::MakePhotoLike(host.Bitmap(), 4, 3);
  auto run = test::RunOn(host, [](TImageEnProc& p) {
    p.AutoUndo = true;
    p.WhiteBalance_GrayWorld();
    ASSERT_EQ(p.UndoCount(), 1);
    EXPECT_EQ(p.UndoEntry(0).operation, 105);
  });
  // Four progress reports, 0, 33, 66 and 100, and exactly one finish.
  EXPECT_EQ(run.progress, (std::vector<int>{0, 33, 66, 100}));
  EXPECT_EQ(run.finished, 1);
  // 8-bit gray is converted to the only format it accepts and stays so.
  TPlainImageHost gray;
  gray.Bitmap().Allocate(2, 2, ie8g);
  test::RunOn(gray, [](TImageEnProc& p) { p.WhiteBalance_GrayWorld(); });
  EXPECT_EQ(gray.Bitmap().PixelFormat(), ie24RGB);
  // An image without pixels has no means; it is left alone.
  TPlainImageHost empty;
  // Zero width with three rows holds no pixels, yet it still gives the same four progress reports.
  empty.Bitmap().Allocate(0, 3, ie24RGB);
  EXPECT_EQ(test::RunOn(empty, [](TImageEnProc& p) { p.WhiteBalance_GrayWorld(); }).progress,
            (std::vector<int>{0, 33, 66, 100}));
}

// The balance's channel sums over runs of pixels of every length around
// the sixteen the vector body takes, from every start in a row, against
// one addition a sample.
TEST(WhiteBalanceGrayWorld, ChannelSumsOfAnyRun) {
  std::vector<TRGB> row(70);
  for (std::size_t i = 0; i < row.size(); ++i)
    row[i] = TRGB{static_cast<std::uint8_t>(255 - i * 7 % 256), static_cast<std::uint8_t>(i * 37 % 256), static_cast<std::uint8_t>(i < 20 ? 255 : i * 91 % 256)};
  // Starts 0 to 3 shift the run against any alignment, and lengths run up to the end of the row,
  // so 0 to 70 pixels.
  for (int start = 0; start < 4; ++start)
    for (int n = 0; start + n <= static_cast<int>(row.size()); ++n) {
      // The sums start at 1, 2 and 3, so the routine must add onto existing totals rather than
      // overwrite them; index 0 is blue, 1 green and 2 red.
      tonal::ChannelSums got{1, 2, 3}, want{1, 2, 3};
      tonal::AddChannelSums24(row.data() + start, n, got);
      for (int x = start; x < start + n; ++x) {
        want[0] += row[static_cast<std::size_t>(x)].b;
        want[1] += row[static_cast<std::size_t>(x)].g;
        want[2] += row[static_cast<std::size_t>(x)].r;
      }
      ASSERT_EQ(got, want) << "start " << start << ", " << n << " pixels";
    }
}

}  // namespace
}  // namespace silbrix
