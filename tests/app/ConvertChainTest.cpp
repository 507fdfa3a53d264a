#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "TestSupport.h"
#include "app/ConvertChain.h"
#include "core/BWConvert.h"
#include "filters/AutoImageEnhance3.h"
#include "filters/FilterTable.h"
#include "io/TImageEnIO.h"

namespace silbrix {
namespace {

using test::RGB;

struct ChainImage {
  const char* name;
  std::function<void(TIEBitmap&)> make;
};

void Fill(TIEBitmap& b, int w, int h, const std::function<RGB(int, int)>& f) { test::Fill24(b, w, h, f); }

// The channel sums of an image, from its histograms.
tonal::ChannelSums SumsOf(const TIEBitmap& b) {
  const tonal::ChannelHistograms hist = tonal::ChannelHistograms24(b, 1);
  tonal::ChannelSums sums{};
  for (std::size_t c = 0; c < 3; ++c)
    for (std::size_t v = 0; v < 256; ++v) sums[c] += v * hist[c][v];
  return sums;
}

void LoadSample(TIEBitmap& b, const std::string& file) {
  TPlainImageHost host;
  TImageEnIO io(&host);
  ASSERT_TRUE(io.LoadFromFileAuto(std::string(SILBRIX_TEST_DATA) + "/data/" + file));
  b.Assign(host.Bitmap());
}

// Edge cases of the statistics behind the tables (flat and empty channels,
// one pixel, extremes, a single bright outlier) beside real photos.
const std::vector<ChainImage>& Images() {
  static const std::vector<ChainImage> images = {
      {"photo-like", [](TIEBitmap& b) { test::MakePhotoLike(b, 97, 61, 7); }},
      {"narrow range", [](TIEBitmap& b) {
         Fill(b, 40, 30, [](int x, int y) { return RGB{std::uint8_t(100 + (x + y) % 9), std::uint8_t(90 + x % 5), std::uint8_t(120 + y % 3)}; });
       }},
      {"one flat channel", [](TIEBitmap& b) { Fill(b, 33, 20, [](int x, int y) { return RGB{std::uint8_t(x * 7), 77, std::uint8_t(y * 11)}; }); }},
      {"black", [](TIEBitmap& b) { Fill(b, 16, 9, [](int, int) { return RGB{0, 0, 0}; }); }},
      {"white", [](TIEBitmap& b) { Fill(b, 16, 9, [](int, int) { return RGB{255, 255, 255}; }); }},
      {"one colour", [](TIEBitmap& b) { Fill(b, 12, 70, [](int, int) { return RGB{200, 30, 90}; }); }},
      {"one pixel", [](TIEBitmap& b) { Fill(b, 1, 1, [](int, int) { return RGB{10, 20, 30}; }); }},
      {"gray ramp", [](TIEBitmap& b) {
         Fill(b, 256, 3, [](int x, int) { return RGB{std::uint8_t(x), std::uint8_t(x), std::uint8_t(x)}; });
       }},
      {"dark with one highlight", [](TIEBitmap& b) {
         Fill(b, 50, 40, [](int x, int y) {
           return x == 17 && y == 23 ? RGB{255, 250, 240} : RGB{std::uint8_t(x % 13), std::uint8_t(y % 7), std::uint8_t((x * y) % 5)};
         });
       }},
      {"ladybird.jpg", [](TIEBitmap& b) { LoadSample(b, "ladybird.jpg"); }},
      {"window.jpg", [](TIEBitmap& b) { LoadSample(b, "window.jpg"); }},
  };
  return images;
}

// The steps one by one, as the chain ran them before they were combined.
void StepsOneByOne(TImageEnProc& proc, int threads) {
  proc.AdjustGainOffset();
  proc.WhiteBalance_GrayWorld();
  FilterImage(proc, TFilterType::AutoImageEnhance3, 2, 0);
  FilterImage(proc, TFilterType::WhiteBalance_GrayWorld, 2, 0);
  ConvertToBW(*proc.AttachedBitmap(), {}, threads);
  proc.Contrast2(0.37);
}

void StepsCombined(TImageEnProc& proc, int threads) {
  ASSERT_TRUE(ChainStepsApply(proc));
  const auto counts = StretchBalanceEnhance(proc, 20);
  ASSERT_TRUE(counts);
  ASSERT_TRUE(ChainStepsApply(proc));
  BalanceGrayContrast(proc, 20, 0.37, {}, threads, &*counts);
}

TEST(ConvertChain, CombinedStepsGiveTheSamePixelsAsTheStepsOneByOne) {
  for (const auto& image : Images())
    for (int threads : {1, 2}) {
      TPlainImageHost a, b;
      image.make(a.Bitmap());
      b.Bitmap().Assign(a.Bitmap());
      TImageEnProc one(&a), both(&b);
      one.Threads = both.Threads = threads;
      StepsOneByOne(one, threads);
      StepsCombined(both, threads);
      EXPECT_TRUE(test::SamePixels(a.Bitmap(), b.Bitmap())) << image.name << ", " << threads << " threads";
    }
}

// Each combined step on its own, so that a difference points at its step.
TEST(ConvertChain, EachCombinedStepMatchesItsSteps) {
  for (const auto& image : Images()) {
    TPlainImageHost a, b;
    image.make(a.Bitmap());
    b.Bitmap().Assign(a.Bitmap());
    TImageEnProc one(&a), both(&b);
    one.AdjustGainOffset();
    one.WhiteBalance_GrayWorld();
    StretchAndBalance(both);
    EXPECT_TRUE(test::SamePixels(a.Bitmap(), b.Bitmap())) << image.name << ": stretch and balance";
    // The second half from the same (unenhanced) start: any 24-bit image will do.
    b.Bitmap().Assign(a.Bitmap());
    FilterImage(one, TFilterType::WhiteBalance_GrayWorld, 2, 0);
    ConvertToBW(a.Bitmap());
    one.Contrast2(0.37);
    BalanceGrayContrast(both, 20, 0.37, {}, 1);
    EXPECT_TRUE(test::SamePixels(a.Bitmap(), b.Bitmap())) << image.name << ": balance, gray, contrast";
  }
}

// The enhancement blended without a copy, against the filter blended over
// one, at blends that tell the filtered from the unfiltered sample (and the
// two ends, where one of them is the result).
TEST(ConvertChain, EnhancementBlendsAsOverACopy) {
  const TFilterInfo& info = FilterInfo(TFilterType::AutoImageEnhance3);
  for (const auto& image : Images())
    for (int pcf : {0, 20, 55, 100})
      for (int threads : {1, 2}) {
        TPlainImageHost a, b;
        image.make(a.Bitmap());
        b.Bitmap().Assign(a.Bitmap());
        TImageEnProc one(&a), both(&b);
        one.Threads = both.Threads = threads;
        FilterImageWith(one, info, DefaultArgs(info), pcf);
        const auto counts = EnhanceBlended(both, pcf);
        EXPECT_TRUE(test::SamePixels(a.Bitmap(), b.Bitmap())) << image.name << ", " << pcf << " %, " << threads << " threads";
        // The sums taken on the way are those of the result.
        ASSERT_TRUE(counts);
        EXPECT_EQ(*counts, SumsOf(b.Bitmap())) << image.name << ", " << pcf << " %, " << threads;
      }
}

// Tables handed to the enhancement map the image before it, as a pass of
// their own would: in the enhancement's first pass over a whole image, and
// beforehand where undo records the image or a selection takes a copy of it
// (which must both hold the mapped pixels).
TEST(ConvertChain, EnhancementMapsTheImageItIsHandedFirst) {
  std::array<std::array<std::uint8_t, 256>, 3> tables;
  for (std::size_t c = 0; c < 3; ++c)
    for (std::size_t v = 0; v < 256; ++v) tables[c][v] = static_cast<std::uint8_t>((v * (3 + c) + 17 * c) % 256);
  enum class Frame { Whole, Undo, Selection };
  for (const Frame frame : {Frame::Whole, Frame::Undo, Frame::Selection})
    for (int threads : {1, 2}) {
      TPlainImageHost a, b;
      test::MakePhotoLike(a.Bitmap(), 67, 45, 5);
      b.Bitmap().Assign(a.Bitmap());
      TImageEnProc one(&a), both(&b);
      one.Threads = both.Threads = threads;
      tonal::MapChannels24(a.Bitmap(), 0, 0, 67, 45, tables, 1);
      TIEBitmap mapped;
      mapped.Assign(a.Bitmap());
      one.AutoUndo = both.AutoUndo = frame == Frame::Undo;
      if (frame == Frame::Selection) {
        a.Select(5, 4, 40, 30);
        b.Select(5, 4, 40, 30);
      }
      tonal::ChannelSums sumsOne{}, sumsBoth{};
      const bool summedOne = AutoImageEnhance3Blended(one, 0.35, 85, 20, &sumsOne);
      EXPECT_EQ(AutoImageEnhance3Blended(both, 0.35, 85, 20, &sumsBoth, &tables), summedOne);
      const std::string what = std::to_string(static_cast<int>(frame)) + ", " + std::to_string(threads) + " threads";
      EXPECT_TRUE(test::SamePixels(a.Bitmap(), b.Bitmap())) << what;
      EXPECT_EQ(sumsOne, sumsBoth) << what;
      if (frame == Frame::Undo) {
        ASSERT_EQ(both.UndoCount(), 1) << what;
        both.Undo();
        EXPECT_TRUE(test::SamePixels(b.Bitmap(), mapped)) << what;
      }
    }
}

// A selection's rectangle is not the image: nothing is counted there.
TEST(ConvertChain, EnhancementCountsNothingUnderASelection) {
  TPlainImageHost host;
  test::MakePhotoLike(host.Bitmap(), 20, 16);
  TImageEnProc proc(&host);
  host.Select(2, 3, 11, 9);
  tonal::ChannelSums counts{7, 0, 0};
  EXPECT_FALSE(AutoImageEnhance3Blended(proc, 0.35, 85, 20, &counts));
  EXPECT_EQ(counts, (tonal::ChannelSums{7, 0, 0}));
  host.Deselect();
  EXPECT_TRUE(AutoImageEnhance3Blended(proc, 0.35, 85, 20, &counts));
  EXPECT_EQ(counts, SumsOf(host.Bitmap()));
}

// Where a selection is set, undo is recorded or the image is not 24-bit,
// the chain takes the steps one by one.
TEST(ConvertChain, AppliesOnlyToWholeImagesWithoutUndo) {
  TPlainImageHost host;
  test::MakePhotoLike(host.Bitmap(), 8, 8);
  TImageEnProc proc(&host);
  EXPECT_TRUE(ChainStepsApply(proc));
  proc.AutoUndo = true;
  EXPECT_FALSE(ChainStepsApply(proc));
  proc.AutoUndo = false;
  host.Select(1, 1, 4, 4);
  EXPECT_FALSE(ChainStepsApply(proc));
  host.Deselect();
  EXPECT_TRUE(ChainStepsApply(proc));
  host.Bitmap().ConvertTo(ie48RGB);
  EXPECT_FALSE(ChainStepsApply(proc));
  TImageEnProc detached;
  EXPECT_FALSE(ChainStepsApply(detached));
}

// The gray conversion through tables counts exactly the grays it writes.
TEST(ConvertChain, MappedGrayConversionCountsItsGrays) {
  TIEBitmap plain, mapped;
  test::MakePhotoLike(plain, 70, 90, 3);
  mapped.Assign(plain);
  TBWChannelTables tables;
  for (auto& t : tables)
    for (std::size_t v = 0; v < 256; ++v) t[v] = static_cast<std::uint8_t>(v);
  std::array<std::int32_t, 256> grays{};
  ConvertToBWMapped(mapped, tables, grays, {}, 2);
  ConvertToBW(plain);
  EXPECT_TRUE(test::SamePixels(plain, mapped));
  std::array<std::int32_t, 256> want{};
  for (int y = 0; y < plain.Height(); ++y)
    for (int x = 0; x < plain.Width(); ++x) ++want[plain.Row24(y)[x].g];
  EXPECT_EQ(grays, want);
}

}  // namespace
}  // namespace silbrix
