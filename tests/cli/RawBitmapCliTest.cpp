// --raw on the command line: the layout reaches every command that reads,
// mistakes in it are usage errors, and a file of the wrong size is named.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "core/ImageHost.h"
#include "io/TImageEnIO.h"

namespace silbrix {
namespace {

using ::testing::HasSubstr;
using test::Cli;
using test::Quote;

class RawBitmapCli : public ::testing::Test {
 protected:
  test::TempDir dir;
  void SetUp() override {
    // 4x3 gray ramp with a 2-byte header of something else.
    std::string bytes = "HD";
    for (int i = 0; i < 12; ++i) bytes += static_cast<char>(i * 20);
    test::WriteFile(dir.File("scan.gray"), bytes);
  }
  std::string Q(const std::string& name) { return Quote(dir.File(name)); }
};

TEST_F(RawBitmapCli, EveryReadingCommandTakesTheLayout) {
  auto r = test::Run(Cli() + " info --raw 4x3:gray8+2 " + Q("scan.gray"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, dir.File("scan.gray") + ": Raw Bitmap (format 21), 4x3, ie24RGB\n");
  const struct {
    const char* command;
    const char* out;
  } commands[] = {{"bw", "bw.png"},        {"rotate --left", "turned.png"}, {"crop", "crop.png"},
                  {"resize --width 8", "big.png"}, {"filter contrast", "contrast.png"}, {"convert", "conv.png"}};
  for (const auto& c : commands) {
    SCOPED_TRACE(c.command);
    const std::string command = c.command;
    std::string line = Cli() + " " + command + " --raw 4x3:gray8+2 " + Q("scan.gray") + (command == "convert" ? " -o " : " ") + Q(c.out);
    if (command == "crop") line += " 0,0,1,1";
    r = test::Run(line);
    ASSERT_EQ(r.status, 0) << r.err;
    TPlainImageHost host;
    TImageEnIO io(&host);
    ASSERT_TRUE(io.LoadFromFileAuto(dir.File(c.out)));
  }
  // The raw pixels as they were, through the plain gray conversion.
  TPlainImageHost host;
  TImageEnIO io(&host);
  ASSERT_TRUE(io.LoadFromFileAuto(dir.File("bw.png")));
  EXPECT_EQ(test::Pixel(host.Bitmap(), 3, 2).r, 220);
}

TEST_F(RawBitmapCli, MistakesAreNamed) {
  // A malformed layout is a usage error, before any file is read.
  for (const char* bad : {"4x", "4x3:rgb", "0x3", "4x3+x"}) {
    SCOPED_TRACE(bad);
    const auto r = test::Run(Cli() + " bw --raw " + std::string(bad) + " " + Q("scan.gray") + " " + Q("out.png"));
    EXPECT_EQ(r.status, 2);
    EXPECT_THAT(r.err, HasSubstr("--raw"));
  }
  // A layout the file does not fit: a read error naming the file.
  auto r = test::Run(Cli() + " bw --raw 4x3:gray8 " + Q("scan.gray") + " " + Q("out.png"));
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr(dir.File("scan.gray")));
  EXPECT_THAT(r.err, HasSubstr("14 bytes"));
  EXPECT_FALSE(test::Exists(dir.File("out.png")));
  // Without --raw the file is no image at all.
  r = test::Run(Cli() + " info " + Q("scan.gray"));
  EXPECT_EQ(r.status, 1);
}

}  // namespace
}  // namespace silbrix
