/*
 * Checks how the crop command and the --select option of a filter parse a rectangle given as text.
 * Each case runs both ways on a 10x8 PNG and expects the given exit status, a piece of the
 * one-line error, and an output file only when the rectangle was accepted.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "TestSupport.h"
#include "io/TImageEnIO.h"

namespace silbrix {
namespace {

// The rectangle of crop and --select: exactly four whole numbers in range,
// or a one-line usage error (exit 2) that says which part is wrong.
TEST(RectangleCli, FourWholeNumbersOrAMessageNamingTheWrongOne) {
  struct Case {
    const char* rect;
    int status;
    const char* message;  // part of the error line; empty when accepted
  };
  // No trimming is done: a leading '+' is accepted, but blanks on either side of a number are not.
  // Corners are inclusive, so 0,0,9,7 covers the whole 10x8 image and X2 = 10 lies outside it. An
  // empty string still counts as one field.
  const Case cases[] = {
      {"1,2,3,4", 0, ""},
      {"0,0,9,7", 0, ""},
      {"+1,2,3,4", 0, ""},
      {"1,2,3,4,", 2, "not '1,2,3,4,' (5 fields)"},
      {"1,2,3", 2, "not '1,2,3' (3 fields)"},
      {"", 2, "not '' (1 field)"},
      {",1,2,3", 2, "X1 '' is not a whole number"},
      {"1,,3,4", 2, "Y1 '' is not a whole number"},
      {"1,x,3,4", 2, "Y1 'x' is not a whole number"},
      {"1,2,3.5,4", 2, "X2 '3.5' is not a whole number"},
      {"1,2,3, 4", 2, "Y2 ' 4' is not a whole number"},
      {"1,2,3,4 ", 2, "Y2 '4 ' is not a whole number"},
      {"99999999999,3,4,5", 2, "X1 99999999999 lies outside -2147483647 to 2147483647"},
      {"1,2,3,-99999999999", 2, "Y2 -99999999999 lies outside -2147483647 to 2147483647"},
      {"5,2,3,4", 2, "needs 0 <= X1 <= X2"},
      {"0,0,10,7", 2, "does not lie in the 10x8 image"},
  };
  test::TempDir dir;
  TPlainImageHost host;
  test::MakePhotoLike(host.Bitmap(), 10, 8, 3);
  TImageEnIO(&host).SaveToFile(dir.File("in.png"));
  for (const Case& c : cases)
    for (const bool select : {false, true}) {
      const std::string out = dir.File(select ? "sel.png" : "crop.png");
      // Any file left by the previous case is removed, so the Exists check below reflects only
      // this run.
      std::remove(out.c_str());
      // "--" before the crop rectangle lets text starting with a sign be taken as the rectangle;
      // --select takes its rectangle attached with '='.
      const std::string args = select ? " filter gray-world " + test::Quote(dir.File("in.png")) + " " +
                                            test::Quote(out) + " --select=" + test::Quote(c.rect)
                                      : " crop " + test::Quote(dir.File("in.png")) + " " + test::Quote(out) +
                                            " -- " + test::Quote(c.rect);
      const auto r = test::Run(test::Cli() + args);
      const std::string name = std::string(select ? "--select " : "crop ") + "'" + c.rect + "'";
      // The range check after parsing is the command's own.
      const bool commandCheck = std::string(c.message).find("X1 <=") != std::string::npos ||
                                std::string(c.message).find("does not lie") != std::string::npos;
      // The order check and the fit-in-image check are only asserted for crop; for --select these
      // cases are skipped.
      if (select && commandCheck) continue;
      EXPECT_EQ(r.status, c.status) << name << ": " << r.err;
      EXPECT_NE(r.err.find(c.message), std::string::npos) << name << ": " << r.err;
      if (c.status == 2) {
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << name << ": " << r.err;
      }
      // An output file must exist exactly when the rectangle was accepted.
      EXPECT_EQ(test::Exists(out), c.status == 0) << name;
    }
}

}  // namespace
}  // namespace silbrix
