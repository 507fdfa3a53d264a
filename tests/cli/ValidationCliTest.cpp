/*
 * Runs the command-line program with options and environment settings inside and outside their
 * ranges, and checks its exit status, its error text and whether an output file appears. The
 * second test reads the command list from the general help and then checks each command's own help
 * page.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "TestSupport.h"
#include "io/TImageEnIO.h"

namespace silbrix {
namespace {

using test::Cli;
using test::Quote;

// Numbers and settings outside what gives a sound result are refused with a
// message naming the option or variable and its range; values inside pass.
TEST(ValidationCli, RangesAndSettings) {
  test::TempDir dir;
  {
    TPlainImageHost host;
    test::MakePhotoLike(host.Bitmap(), 40, 30, 5);
    TImageEnIO io(&host);
    io.SaveToFile(dir.File("in.png"), 0);
  }
  const std::string in = Quote(dir.File("in.png"));
  struct Case {
    std::string env;
    std::string args;  // OUT is appended
    int status;
    const char* says;  // in stderr; "" when it must succeed quietly
  };
  // The contrast cases test both edges: 0 and 4 pass, while -0.01 and 5 fail with usage status 2.
  // The pixel-limit cases fail with status 1 instead. The source is 40x30, which is 1200 pixels,
  // so a limit of 1199 is one short and 20000 fits.
  const Case cases[] = {
      {"", "filter contrast " + in + " --amount 0.1", 0, ""},
      {"", "filter contrast " + in + " --amount 1.0", 0, ""},
      {"", "filter contrast " + in + " --amount 0", 0, ""},
      {"", "filter contrast " + in + " --amount 4", 0, ""},
      {"", "filter contrast " + in + " --amount -3", 2, "--amount must lie between 0 and 4"},
      {"", "filter contrast " + in + " --amount 5", 2, "--amount must lie between 0 and 4"},
      {"", "filter contrast " + in + " --amount 100", 2, "--amount must lie between 0 and 4"},
      {"", "filter contrast " + in + " --amount -0.01", 2, "--amount must lie between 0 and 4"},
      {"SILBRIX_MAX_PIXELS=abc ", "bw " + in, 1, "SILBRIX_MAX_PIXELS must be a positive whole number of pixels, not 'abc'"},
      {"SILBRIX_MAX_PIXELS=0 ", "bw " + in, 1, "SILBRIX_MAX_PIXELS must be a positive whole number"},
      {"SILBRIX_MAX_PIXELS=-5 ", "bw " + in, 1, "SILBRIX_MAX_PIXELS must be a positive whole number"},
      {"SILBRIX_MAX_PIXELS=12k ", "bw " + in, 1, "SILBRIX_MAX_PIXELS must be a positive whole number"},
      {"SILBRIX_MAX_PIXELS=20000 ", "bw " + in, 0, ""},
      {"SILBRIX_MAX_PIXELS=1199 ", "bw " + in, 1, "exceeds the limit of 1199 pixels"},
  };
  // Each case writes to its own numbered output, so the existence check below can't see a file
  // left by an earlier case.
  int n = 0;
  for (const Case& c : cases) {
    const std::string out = dir.File("out" + std::to_string(n++) + ".png");
    // The env field ends in a space, so it becomes a shell variable assignment placed before the
    // program's path.
    const auto r = test::Run(c.env + Cli() + " " + c.args + " " + Quote(out));
    EXPECT_EQ(r.status, c.status) << c.env << c.args << ": " << r.err;
    if (*c.says) {
      EXPECT_NE(r.err.find(c.says), std::string::npos) << c.env << c.args << ": " << r.err;
    } else {
      EXPECT_EQ(r.err, "") << c.env << c.args;
    }
    // An output file must exist exactly when the run succeeded.
    EXPECT_EQ(test::Exists(out), c.status == 0) << c.env << c.args;
  }
}

// Every command's help: no heading without entries, and no talk of a dialog
// a command-line user never sees; the contrast range is documented.
TEST(ValidationCli, HelpTexts) {
  const auto overview = test::Run(Cli() + " --help");
  ASSERT_EQ(overview.status, 0);
  std::vector<std::string> commands;
  const auto start = overview.out.find("Commands:\n");
  ASSERT_NE(start, std::string::npos);
  // 10 is the length of "Commands:\n", so parsing starts on the first entry.
  std::istringstream lines(overview.out.substr(start + 10));
  // An entry line starts with two spaces and its name runs to the next space; for example, "  bw
  // IN OUT" yields "bw". The first short or unindented line ends the list.
  for (std::string line; std::getline(lines, line) && line.size() > 2 && line[0] == ' ';)
    commands.push_back(line.substr(2, line.find(' ', 2) - 2));
  EXPECT_GE(commands.size(), 10u) << overview.out;
  for (const auto& c : commands) {
    const auto r = test::Run(Cli() + " " + c + " --help");
    EXPECT_EQ(r.status, 0) << c;
    const auto opts = r.out.find("Options:\n");
    if (opts != std::string::npos) {
      // 9 is the length of "Options:\n"; the line right after the heading must begin with two
      // spaces, that is, with an entry.
      EXPECT_EQ(r.out.compare(opts + 9, 2, "  "), 0) << c << ": empty Options heading\n" << r.out;
    }
    std::string lower = r.out;
    // Casting to unsigned char keeps std::tolower defined for bytes above 127.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    EXPECT_EQ(lower.find("dialog"), std::string::npos) << c << ":\n" << r.out;
  }
  const auto filter = test::Run(Cli() + " filter --help");
  EXPECT_NE(filter.out.find("--amount A"), std::string::npos) << filter.out;
  // "to 4" checks that the help states the same upper bound that RangesAndSettings enforces.
  EXPECT_NE(filter.out.find("to 4"), std::string::npos) << filter.out;
}

}  // namespace
}  // namespace silbrix
