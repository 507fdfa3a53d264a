#include <gtest/gtest.h>

#include <string>

#include "TestSupport.h"

namespace silbrix {
namespace {

// A filter argument outside the range its row declares is a usage error
// (exit 2) that names the range, before any file is read.
TEST(FilterCli, ArgumentsOutsideTheirRangeAreUsageErrors) {
  struct Case {
    const char* args;
    const char* message;
  };
  const Case cases[] = {
      {"depth a.jpg b.jpg --gamma 0", "--gamma must lie above 0 and at most 1e+09"},
      {"depth a.jpg b.jpg --gamma -2", "--gamma must lie above 0 and at most 1e+09"},
      {"auto-enhance a.jpg b.jpg --saturation 101", "--saturation must lie between 0 and 100"},
      {"sharpen a.jpg b.jpg --intensity 2.5", "--intensity expects a whole number"},
      {"sharpen a.jpg b.jpg --rate 2", "--rate must lie between 0 and 1"},
      {"wallis a.jpg b.jpg --mean 101", "--mean must lie between 0 and 100"},
  };
  for (const Case& c : cases) {
    const auto r = test::Run(test::Cli() + " filter " + c.args);
    EXPECT_EQ(r.status, 2) << c.args << ": " << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << ": " << r.err;
  }
}

}  // namespace
}  // namespace silbrix
