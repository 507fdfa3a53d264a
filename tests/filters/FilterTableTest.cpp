/*
 * Checks the filter table's argument checking and parameter metadata. Each row is looked up by
 * name and run both directly and through FilterImageWith at opacity 50. The thrown EFilterArgument
 * message must match exactly, and a refused run must leave the pixels as they were. A second test
 * reads each named parameter's integral, flag and aboveMin settings.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "TestSupport.h"
#include "filters/FilterTable.h"

namespace silbrix {
namespace {

// Every caller of a row meets the same check: an argument outside its range
// is refused before the image is touched, with the parameter and its range
// in the message.
TEST(FilterTable, ArgumentsOutsideTheirRangeAreRefusedForEveryCaller) {
  struct Case {
    const char* filter;
    TFilterArgs args;
    const char* message;  // empty: accepted
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // NaN and infinity are refused like ordinary out-of-range values. Depth's gamma refuses 0 but
  // accepts 1e-9, because its lower bound is excluded. A wrong argument count is reported before
  // any range check.
  const Case cases[] = {
      {"depth", {0, 80}, "gamma must lie above 0 and at most 1e+09"},
      {"depth", {-0.35, 80}, "gamma must lie above 0 and at most 1e+09"},
      {"depth", {nan, 80}, "gamma must lie above 0 and at most 1e+09"},
      {"depth", {1e-9, 80}, ""},
      {"auto-enhance", {0.35, 101}, "saturation must lie between 0 and 100"},
      {"auto-enhance", {0.35, 50.5}, "saturation expects a whole number"},
      {"auto-enhance", {0.35, 0}, ""},
      {"contrast", {inf}, "amount must lie between 0 and 4"},
      {"contrast", {-1000}, "amount must lie between 0 and 4"},
      {"contrast", {-0.5}, "amount must lie between 0 and 4"},
      {"contrast", {4.001}, "amount must lie between 0 and 4"},
      {"contrast", {0}, ""},
      {"contrast", {4}, ""},
      {"sharpen", {68, 1.5}, "rate must lie between 0 and 1"},
      {"sharpen", {-1, 0.035}, "intensity must lie between 0 and 1000"},
      {"wallis", {2, 2, 50, 50, 50, 10, 50, 2}, "thresholding must lie between 0 and 1"},
      {"wallis", {2, 2, 50, 50, 50, 10, 50, 0.5}, "thresholding is a switch: 0 or 1"},
      {"wallis", {0, 2, 50, 50, 50, 10, 50, 0}, "win-width must lie between 1 and 1000"},
      {"gray-world", {1}, "expected 0 filter arguments, got 1"},
      {"sharpen", {68}, "expected 2 filter arguments, got 1"},
  };
  TIEBitmap original;
  test::MakePhotoLike(original, 24, 16, 4);
  for (const Case& c : cases) {
    const TFilterInfo* info = FindFilter(c.filter);
    ASSERT_NE(info, nullptr) << c.filter;
    // Both paths must give the same message, so the dispatcher adds no check of its own and skips
    // none.
    for (bool blended : {false, true}) {
      TPlainImageHost host;
      host.Bitmap().Assign(original);
      TImageEnProc proc(&host);
      std::string got;
      // Only EFilterArgument is caught, so any other exception fails the test. An accepted run
      // leaves got empty, which matches an empty expected message.
      try {
        if (blended)
          FilterImageWith(proc, *info, c.args, 50);
        else
          info->run(proc, c.args);
      } catch (const EFilterArgument& e) {
        got = e.what();
      }
      EXPECT_EQ(got, c.message) << c.filter << (blended ? " through the dispatcher" : "");
      if (*c.message) {
        EXPECT_TRUE(test::SamePixels(host.Bitmap(), original)) << c.filter;
      }
    }
  }
}

// Each row's parameters carry their kind: whole numbers and switches as the
// filter's fields are.
TEST(FilterTable, ParameterKindsFollowTheFields) {
  struct Kind {
    const char* filter;
    const char* param;
    // aboveMin marks a parameter whose minimum itself is refused, as with depth's gamma.
    bool integral, flag, aboveMin;
  };
  const Kind kinds[] = {
      {"depth", "gamma", false, false, true},         {"depth", "saturation", true, false, false},
      {"sharpen", "intensity", true, false, false},   {"sharpen", "rate", false, false, false},
      {"wallis", "thresholding", true, true, false},  {"contrast", "amount", false, false, false},
  };
  for (const Kind& k : kinds) {
    const TFilterInfo* info = FindFilter(k.filter);
    ASSERT_NE(info, nullptr);
    const TFilterParam* found = nullptr;
    // If two parameters shared a name, the last one would be the one checked.
    for (const auto& p : info->params)
      if (p.name == k.param) found = &p;
    ASSERT_NE(found, nullptr) << k.filter << " " << k.param;
    EXPECT_EQ(found->integral, k.integral) << k.param;
    EXPECT_EQ(found->flag, k.flag) << k.param;
    EXPECT_EQ(found->aboveMin, k.aboveMin) << k.param;
  }
}

}  // namespace
}  // namespace silbrix
