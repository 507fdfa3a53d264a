// JPEG XR files made by jxrlib's own encoder tool in the layouts it offers
// (lossless and lossy BGR, gray, 16-bit RGB, BGRA), read by our reader and
// compared with the tool's own decoding of the same file.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>

#include "CodecTestSupport.h"
#include "TestSupport.h"

namespace silbrix::test {
namespace {

bool HaveJxrTools() { return test::Run("command -v JxrEncApp && command -v JxrDecApp && command -v convert").status == 0; }

struct ToolCase {
  const char* name;
  const char* source;   // ImageMagick arguments making the encoder's input from $SRC
  const char* input;    // the input's file name, whose extension the encoder reads
  const char* options;  // the encoder's layout and quality
  const char* decoded;  // the decoder's output file name
  int tolerance = 0;    // per channel: 16-bit samples cut to 8 bits by both sides
};
void PrintTo(const ToolCase& c, std::ostream* os) { *os << c.name; }

class JxrToolFile : public ::testing::TestWithParam<ToolCase> {};

TEST_P(JxrToolFile, MatchesJxrDecApp) {
  if (!HaveJxrTools()) GTEST_SKIP() << "jxrlib's tools or ImageMagick are not installed";
  const ToolCase& c = GetParam();
  TempDir dir;
  const std::string src = dir.File("src.png"), input = dir.File(c.input), file = dir.File("in.jxr"),
                    ref = dir.File(c.decoded);
  ASSERT_EQ(test::Run("convert -size 37x23 -seed 5 plasma:fractal -depth 8 " + Quote(src)).status, 0);
  std::string make = c.source;
  make.replace(make.find("$SRC"), 4, Quote(src));
  ASSERT_EQ(test::Run("convert " + make + Quote(input)).status, 0);
  // The tools write progress to standard output and their own names of
  // failures to standard error.
  const RunResult made = test::Run("JxrEncApp -i " + Quote(input) + " -o " + Quote(file) + " " + c.options);
  ASSERT_EQ(made.status, 0) << made.out << made.err;
  const RunResult decoded = test::Run("JxrDecApp -i " + Quote(file) + " -o " + Quote(ref));
  ASSERT_EQ(decoded.status, 0) << decoded.out << decoded.err;
  TIEBitmap got, want;
  TIOParams params;
  codec::ReadJXR(file, got, params);
  const std::string refName = c.decoded;
  if (refName.ends_with(".bmp"))
    codec::ReadBMP(ref, want, params);
  else
    codec::ReadPNM(ref, want, params);
  want.ConvertTo(ie24RGB);
  ASSERT_EQ(got.PixelFormat(), ie24RGB);
  ASSERT_EQ(got.Width(), 37);
  ASSERT_EQ(got.Height(), 23);
  int worst = 0;
  for (int y = 0; y < 23; ++y)
    for (int x = 0; x < 37; ++x) {
      const RGB p = Pixel(got, x, y), q = Pixel(want, x, y);
      worst = std::max({worst, std::abs(p.r - q.r), std::abs(p.g - q.g), std::abs(p.b - q.b)});
    }
  EXPECT_LE(worst, c.tolerance);
}

const ToolCase kCases[] = {
    {"Bgr24Lossless", "$SRC -type TrueColor BMP3:", "in.bmp", "-c 0", "ref.bmp"},
    {"Bgr24Lossy", "$SRC -type TrueColor BMP3:", "in.bmp", "-c 0 -q 0.6", "ref.bmp"},
    {"Bgr24Lossy420", "$SRC -type TrueColor BMP3:", "in.bmp", "-c 0 -q 0.3 -d 1 -l 2", "ref.bmp"},
    {"Gray8", "$SRC -colorspace Gray -type Grayscale BMP3:", "in.bmp", "-c 2", "ref.bmp"},
    {"Rgb48", "$SRC -depth 16 PPM:", "in.pnm", "-c 10", "ref.pnm", 1},
    {"Bgra32", "$SRC -alpha set -channel A -fx 0.5 +channel BMP:", "in.bmp", "-c 22", "ref.bmp"},
};

INSTANTIATE_TEST_SUITE_P(Jxrlib, JxrToolFile, ::testing::ValuesIn(kCases),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace silbrix::test
