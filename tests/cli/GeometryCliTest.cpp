/*
 * Runs the resize, rotate and crop commands of silbrix-cli and compares their output with the same
 * operations done in memory. Usage mistakes must exit with 2 and a single error line. The
 * GeometryCliFiles fixture writes a 60x40 test image as PNG once per test, keeps an in-memory
 * copy, and offers Read to load any output as 24-bit RGB and Expected to apply an operation to a
 * copy of the original. The last test checks that oversized targets are refused before any file is
 * written.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <stdexcept>

#include "TestSupport.h"
#include "io/TImageEnIO.h"

namespace silbrix {
namespace {

using test::Cli;
using test::Quote;

struct UsageCase {
  const char* args;
  const char* message;  // part of the one-line error
};

// None of these commands reads a file: each fails on its arguments alone.
TEST(GeometryCli, UsageErrorsExitWith2) {
  // A width or height of 0 counts as not a whole number as well, as do negatives and trailing
  // letters, whether written "--width 0" or "--width=-1".
  const UsageCase cases[] = {
      {"resize in.png out.png --width 0", "--width expects a whole number"},
      {"resize in.png out.png --height -5", "--height expects a whole number"},
      {"resize in.png out.png --width=-1", "--width expects a whole number"},
      {"resize in.png out.png --width 12x", "--width expects a whole number"},
      {"resize in.png out.png", "give --width, --height or both"},
      {"resize in.png out.png --width 10 --filter lanczos", "unknown filter 'lanczos'"},
      {"resize in.png --width 10", "usage: silbrix-cli resize"},
      {"rotate in.png out.png", "exactly one of --left and --right"},
      {"rotate in.png out.png --left --right", "exactly one of --left and --right"},
      {"crop in.png out.png 1,2,3", "X1,Y1,X2,Y2"},
      {"crop in.png out.png 1,2,a,4", "X1,Y1,X2,Y2"},
      {"crop in.png out.png 5,2,3,4", "0 <= X1 <= X2"},
      {"crop in.png out.png -- -1,2,3,4", "0 <= X1 <= X2"},
  };
  for (const auto& c : cases) {
    const auto r = test::Run(Cli() + " " + c.args);
    EXPECT_EQ(r.status, 2) << c.args;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << ": " << r.err;
    // Exactly one newline in stderr means the program printed one error line and nothing else.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.args;
  }
}

class GeometryCliFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // 60x40 gives a 3:2 ratio, which the resize cases below use to derive their heights and
    // widths.
    test::MakePhotoLike(host_.Bitmap(), 60, 40, 11);
    original_.Assign(host_.Bitmap());
    in_ = dir_.File("in.png");
    TImageEnIO(&host_).SaveToFile(in_);
  }

  TIEBitmap Read(const std::string& path) {
    TPlainImageHost h;
    TImageEnIO io(&h);
    EXPECT_TRUE(io.LoadFromFileAuto(path)) << path;
    TIEBitmap b;
    b.Assign(h.Bitmap());
    // Output formats may load in another pixel format; converting to 24-bit RGB lets SamePixels
    // compare them with the original.
    if (b.PixelFormat() != ie24RGB) b.ConvertTo(ie24RGB);
    return b;
  }

  // The same operation on the in-memory image.
  TIEBitmap Expected(const std::function<void(TImageEnProc&, TPlainImageHost&)>& op) {
    TPlainImageHost h;
    h.Bitmap().Assign(original_);
    TImageEnProc proc(&h);
    op(proc, h);
    TIEBitmap b;
    b.Assign(h.Bitmap());
    return b;
  }

  test::TempDir dir_;
  TPlainImageHost host_;
  TIEBitmap original_;
  std::string in_;
};

TEST_F(GeometryCliFiles, ResizeKeepsTheAspectRatioLikeTheDialog) {
  struct Case {
    const char* args;
    int w, h;
    TResampleFilter filter;
  };
  const Case cases[] = {
      {"--width 30", 30, 20, rfLanczos3},
      {"--height 27", 40, 27, rfLanczos3},  // 40.5 rounds to even
      {"--width 90 --height 10 --filter NEAREST", 90, 10, rfNearest},
      {"--filter bicubic --width 121", 121, 81, rfBicubic},  // 80.67
      {"--width 17 --filter fastlinear", 17, 11, rfFastLinear},
  };
  for (const auto& c : cases) {
    const std::string out = dir_.File("out.png");
    // All cases write the same out.png, so --overwrite is needed from the second case on.
    const auto r = test::Run(Cli() + " resize " + Quote(in_) + " " + Quote(out) + " --overwrite " + c.args);
    ASSERT_EQ(r.status, 0) << c.args << ": " << r.err;
    const TIEBitmap got = Read(out);
    const TIEBitmap want = Expected([&](TImageEnProc& p, TPlainImageHost&) { p.Resample(c.w, c.h, c.filter, false); });
    EXPECT_TRUE(test::SamePixels(got, want)) << c.args;
  }
}

TEST_F(GeometryCliFiles, RotateAndCrop) {
  const std::string out = dir_.File("out.ppm");
  auto r = test::Run(Cli() + " rotate " + Quote(in_) + " " + Quote(out) + " --left");
  ASSERT_EQ(r.status, 0) << r.err;
  // --left must match Rotate(90, ierFast, -1) on the original.
  EXPECT_TRUE(test::SamePixels(Read(out), Expected([](TImageEnProc& p, TPlainImageHost&) { p.Rotate(90, ierFast, -1); })));
  // Turning the left-rotated image back with --right must give the original exactly.
  r = test::Run(Cli() + " rotate " + Quote(out) + " " + Quote(dir_.File("back.png")) + " --right");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(test::SamePixels(Read(dir_.File("back.png")), original_));

  // The corners are inclusive: 10..49 is 40 columns and 20..39 is 20 rows. --overwrite is needed
  // because out.ppm already holds the rotated image.
  r = test::Run(Cli() + " crop " + Quote(in_) + " " + Quote(out) + " 10,20,49,39 --overwrite");
  ASSERT_EQ(r.status, 0) << r.err;
  TIEBitmap want(40, 20, ie24RGB);
  want.CopyRectFrom(original_, 10, 20, 0, 0, 40, 20);
  EXPECT_TRUE(test::SamePixels(Read(out), want));

  // Valid columns and rows run 0..59 and 0..39, so X2 = 60 and Y2 = 40 each fall one past the
  // edge.
  for (const char* rect : {"10,20,60,39", "0,0,59,40"}) {
    r = test::Run(Cli() + " crop " + Quote(in_) + " " + Quote(out) + " --overwrite " + rect);
    EXPECT_EQ(r.status, 2) << rect;
    EXPECT_NE(r.err.find("does not lie in the 60x40 image"), std::string::npos) << r.err;
  }
}

// Every size the program makes meets the pixel limit before memory is
// asked for: a clear refusal, never a bare allocation failure.
TEST_F(GeometryCliFiles, ResizeBeyondThePixelLimitIsRefused) {
  struct Case {
    std::string args;
    std::string env;
  };
  // 100000² is 10¹⁰ pixels; 2147483647² overflows any 32-bit product; and with
  // SILBRIX_MAX_PIXELS=5000, width 100 gives height 100·40/60 ≈ 67, and 100·67 = 6700 pixels
  // exceeds the limit.
  const Case cases[] = {
      {"--width 100000 --height 100000", ""},
      {"--width 2147483647 --height 2147483647", ""},
      {"--width 100", "SILBRIX_MAX_PIXELS=5000 "},  // 100x67 from the 60x40 image
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const std::string out = dir_.File("big.png");
    const auto r = test::Run(c.env + Cli() + " resize " + Quote(in_) + " " + Quote(out) + " " + c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("exceeds the limit of"), std::string::npos) << r.err;
    // A refused size must not leave an output file.
    EXPECT_FALSE(test::Exists(out));
  }
}

}  // namespace
}  // namespace silbrix
