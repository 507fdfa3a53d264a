/*
 * Tests the main window's rules as plain function calls on small tables: which commands are
 * enabled, how edit fields become numbers, how one side follows the other to keep the aspect
 * ratio, which extensions the open and save dialogs list, and how the histogram counts pixels.
 * Each test builds its own input, so no state passes between them.
 */
#include <gtest/gtest.h>

#include "app/DialogFilters.h"
#include "app/Histogram.h"
#include "app/WindowRules.h"
#include "TestSupport.h"

using namespace silbrix;

// Always ignores the state, ImageLoaded also needs no running operation, and SelectionMode
// additionally needs a selection.
TEST(WindowRules, CommandsFollowImageOperationAndSelection) {
  struct Case {
    TEnableRule rule;
    bool loaded, running, selection, enabled;
  } cases[] = {
      {TEnableRule::Always, false, false, false, true},
      {TEnableRule::Always, true, true, true, true},
      {TEnableRule::ImageLoaded, false, false, false, false},
      {TEnableRule::ImageLoaded, true, false, false, true},
      {TEnableRule::ImageLoaded, true, true, false, false},
      {TEnableRule::SelectionMode, true, false, false, false},
      {TEnableRule::SelectionMode, true, false, true, true},
      {TEnableRule::SelectionMode, true, true, true, false},
  };
  for (const Case& c : cases) {
    // The aggregate order loaded, running, selection matches the Case fields, and the streamed
    // values name the failing row.
    const TWindowState s{c.loaded, c.running, c.selection};
    EXPECT_EQ(CommandEnabled(c.rule, s), c.enabled) << static_cast<int>(c.rule) << c.loaded << c.running << c.selection;
  }
  EXPECT_TRUE(OpenAllowed({false, false, false}));
  // With an image loaded and an operation running, opening another file is refused.
  EXPECT_FALSE(OpenAllowed({true, true, false}));
}

// Spaces around the number and a leading sign are accepted. Trailing characters, a decimal point
// or a value past int range give 0. The minimum is written as -2147483647 - 1 because the literal
// 2147483648 is not an int.
TEST(WindowRules, EditFieldsReadAsWholeNumbersOrZero) {
  const std::pair<const char*, int> cases[] = {
      {"1500", 1500}, {" 42 ", 42}, {"+7", 7},        {"-3", -3},          {"", 0},
      {"12a", 0},     {"1.5", 0},   {"2147483647", 2147483647}, {"2147483648", 0}, {"-2147483648", -2147483647 - 1},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(TextToIntDef0(text), value) << text;
}

// The result is typed * other / own, rounded half to even. For example, 1500 * 2001 / 3000 =
// 1000.5, which becomes 1000.
TEST(WindowRules, AspectCouplingRoundsHalvesToEven) {
  struct Case {
    int typed, own, other, result;
  } cases[] = {
      {1500, 3000, 2000, 1000},  // plain half
      {1001, 3000, 2000, 667},   // 667.33
      {1500, 3000, 2001, 1000},  // 1000.5 goes to the even neighbour
      {1502, 3000, 2001, 1002},  // 1001.33...
      {3, 2, 1, 2},              // 1.5 -> 2
      {5, 2, 1, 2},              // 2.5 -> 2
      {0, 3000, 2000, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(CoupledSide(c.typed, c.own, c.other), c.result) << c.typed;
}

TEST(DialogFilters, ListReadableAndWritableFormatsFromTheTable) {
  const std::string open = OpenDialogFilter();
  // Calling rfind with position 0 checks that the string starts with the given prefix.
  EXPECT_EQ(open.rfind("Alle Bilder (", 0), 0u);
  for (const char* ext : {"*.jpg", "*.png", "*.tif", "*.heic", "*.webp", "*.nef", "*.dcm", "*.jxr", "*.wmf", "*.emf"})
    EXPECT_NE(open.find(ext), std::string::npos) << ext;
  // Formats still without a reader are not offered.
  EXPECT_EQ(open.find("*.iev"), std::string::npos);
  const std::string save = SaveDialogFilter();
  EXPECT_EQ(save.rfind("JPEG Image (", 0), 0u);  // saving proposes .jpg
  for (const char* ext : {"*.dcm", "*.jxr"}) EXPECT_NE(save.find(ext), std::string::npos) << ext;
  for (const char* ext : {"*.nef", "*.wmf", "*.emf"}) EXPECT_EQ(save.find(ext), std::string::npos) << ext;  // read only
}

TEST(Histogram, CountsChannelsAndWeightedGray) {
  TIEBitmap bmp;
  test::Fill24(bmp, 4, 2, [](int x, int) { return x < 2 ? test::RGB{255, 0, 0} : test::RGB{10, 20, 30}; });
  const THistogram h = ComputeHistogram(bmp);
  EXPECT_EQ(h.pixels, 8u);
  EXPECT_EQ(h.red[255], 4u);
  EXPECT_EQ(h.red[10], 4u);
  EXPECT_EQ(h.green[0], 4u);
  // Gray uses the weights 21, 71 and 8 percent with integer division. Pure red 255 lands in bin
  // 53, and 10, 20, 30 gives 1870 / 100 = 18.
  EXPECT_EQ(h.gray[(21 * 255) / 100], 4u);
  EXPECT_EQ(h.gray[(21 * 10 + 71 * 20 + 8 * 30) / 100], 4u);
}
