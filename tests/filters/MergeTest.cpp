/*
 * Tests Merge, which blends the filtered image with an unfiltered copy at a percentage. It checks
 * rounding to nearest with halves to even, that blending with an identical copy changes nothing at
 * any opacity, that a selection limits the blend to its own pixels with progress sent per row, and
 * that each filter kind has the right command-line name, caption and default arguments.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "TestSupport.h"
#include "filters/FilterTable.h"

namespace silbrix {
namespace {

// pcf is the percentage given to the filtered value; the rest goes to the unfiltered one.
struct BlendCase {
  int pcf;
  int filtered;
  int unfiltered;
  int expected;
};

// Blends a one-value "filtered" image over a one-value "unfiltered" copy.
int Blend(int pcf, int filtered, int unfiltered) {
  TPlainImageHost host;
  test::Fill24(host.Bitmap(), 2, 2, [&](int, int) { return test::RGB{filtered, filtered, filtered}; });
  TIEBitmap copy;
  test::Fill24(copy, 2, 2, [&](int, int) { return test::RGB{unfiltered, unfiltered, unfiltered}; });
  TImageEnProc proc(&host);
  proc.Merge(copy, pcf);
  return test::Pixel(host.Bitmap(), 1, 1).g;
}

TEST(Merge, BlendRoundsHalfToEven) {
  // Traces: at 50%, 2 over 3 gives 2.5, rounded to 2, and 3 over 4 gives 3.5, rounded to 4. 255
  // over 0 gives 127.5, rounded to 128. At 30%, 1 over 2 gives 0.3 + 1.4 = 1.7, rounded to 2. At
  // 70%, 100 over 101 gives 100.3, rounded to 100.
  const BlendCase cases[] = {
      {100, 17, 200, 17}, {100, 0, 255, 0},  {50, 2, 3, 2},    {50, 3, 4, 4},   {50, 255, 0, 128},
      {20, 255, 0, 51},   {20, 0, 255, 204}, {0, 17, 200, 200}, {30, 1, 2, 2},  {70, 100, 101, 100},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Blend(c.pcf, c.filtered, c.unfiltered), c.expected)
        << c.pcf << "% of " << c.filtered << " over " << c.unfiltered;
}

TEST(Merge, UnchangedImageStaysUnchangedAtEveryOpacity) {
  TIEBitmap original;
  test::MakePhotoLike(original, 31, 17);
  for (int position = 1; position <= 10; ++position) {
    TPlainImageHost host;
    host.Bitmap().Assign(original);
    TImageEnProc proc(&host);
    // The identity filter leaves the image as it is, so each pixel is blended with an equal value.
    const TFilterInfo identity{"identity", std::nullopt, "", "", "", {}, [](TImageEnProc&, const TFilterArgs&) {}};
    FilterImageWith(proc, identity, {}, 10 * position);
    EXPECT_TRUE(test::SamePixels(host.Bitmap(), original)) << position;
  }
}

TEST(Merge, SelectionBlendsEachPixelWithItsOwnValue) {
  TPlainImageHost host;
  test::Fill24(host.Bitmap(), 8, 6, [](int x, int y) { return test::RGB{x * 20, y * 30, 7}; });
  TIEBitmap unfiltered;
  unfiltered.Assign(host.Bitmap());
  // "Filter": everything white.
  test::Fill24(host.Bitmap(), 8, 6, [](int, int) { return test::RGB{255, 255, 255}; });
  // The corners are inclusive: columns 2 to 4 and rows 1 to 3, as the inside test below uses.
  host.Select(2, 1, 4, 3);
  TImageEnProc proc(&host);
  std::vector<int> progress;
  proc.OnProgress = [&](TImageEnProc&, int p) { progress.push_back(p); };
  proc.Merge(unfiltered, 50);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 8; ++x) {
      const bool inside = x >= 2 && x <= 4 && y >= 1 && y <= 3;
      const auto p = test::Pixel(host.Bitmap(), x, y);
      // At x = 1 the red value is (255 + 20) / 2 = 137.5. nearbyint in the default rounding mode
      // gives 138, the even neighbour.
      const int expectedR = inside ? static_cast<int>(std::nearbyint((255 + x * 20) / 2.0)) : 255;
      EXPECT_EQ(p.r, expectedR) << x << "," << y;
    }
  // Three rows: 100 / 2.5, 200 / 2.5, 300 / 2.5, then the finish.
  EXPECT_EQ(progress, (std::vector<int>{40, 80, 120, 100}));
}

TEST(FilterTable, KindsCaptionsAndFixedArguments) {
  struct Row {
    TFilterType kind;
    const char* cli;
    const char* caption;
    TFilterArgs args;
  };
  const Row rows[] = {
      {TFilterType::Contrast, "contrast", "Kontrast", {0.5}},
      {TFilterType::Tiefen, "depth", "Tiefen Korrektur", {0.35, 80}},
      {TFilterType::AutoEqualize, "equalize", "Auto Equalize", {}},
      {TFilterType::AutoSharp, "sharpen", "Schärfen", {68, 0.035}},
      {TFilterType::WallisFilter, "wallis", "Wallis Filter", {2, 2, 50, 50, 50, 10, 50, 0}},
      {TFilterType::WhiteBalance_GrayWorld, "gray-world", "", {}},
      {TFilterType::AutoImageEnhance3, "auto-enhance", "", {0.35, 85}},
  };
  for (const auto& r : rows) {
    const TFilterInfo& info = FilterInfo(r.kind);
    EXPECT_EQ(info.cliName, r.cli);
    EXPECT_EQ(info.caption, r.caption);
    EXPECT_EQ(DefaultArgs(info), r.args) << r.cli;
  }
  // The integer contrast setting 3 maps to 0.3, and it must also equal 0.3f once narrowed to
  // float.
  EXPECT_EQ(ContrastAmount(3), 0.3);
  EXPECT_EQ(static_cast<float>(ContrastAmount(3)), 0.3f);
}

}  // namespace
}  // namespace silbrix
