// Files of the smaller formats written by ImageMagick or GraphicsMagick,
// read by our readers and compared with that tool's own decoding of the same
// file: catches a reader of ours that misreads a layout our writers never
// produce.
#include <gtest/gtest.h>

#include <ostream>

#include "CodecTestSupport.h"
#include "TestSupport.h"

namespace silbrix::test {
namespace {

struct ToolCase {
  const char* name;
  const char* make;  // command line making the file from $SRC into $OUT
  const char* ext;
  codec::Reader read;
  bool oneBit;
  int tolerance = 0;  // per channel, for conversions both sides round
  int width = 37, height = 23;
  const char* patch = "";  // "cursor": turn the icon into a cursor
  // Whose decoding is the reference: the tool that wrote the file, or the
  // source picture itself where ImageMagick cannot read what it wrote.
  const char* decoder = "convert";
};
void PrintTo(const ToolCase& c, std::ostream* os) { *os << c.name; }

bool HaveTools() { return test::Run("command -v convert && command -v gm").status == 0; }

std::string Substituted(std::string s, const std::string& src, const std::string& out) {
  for (std::size_t at; (at = s.find("$SRC")) != std::string::npos;) s.replace(at, 4, Quote(src));
  for (std::size_t at; (at = s.find("$OUT")) != std::string::npos;) s.replace(at, 4, Quote(out));
  return s;
}

class ToolFile : public ::testing::TestWithParam<ToolCase> {};

TEST_P(ToolFile, MatchesTheToolsOwnDecoding) {
  if (!HaveTools()) GTEST_SKIP() << "ImageMagick or GraphicsMagick not installed";
  const ToolCase& c = GetParam();
  TempDir dir;
  const std::string src = dir.File("src.png"), ref = dir.File("ref.rgb");
  const std::string file = dir.File(std::string("in.") + c.ext);
  const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
  ASSERT_EQ(test::Run("convert -size " + size + " -seed 5 plasma:fractal -colors 16 -depth 8 " + Quote(src)).status, 0);
  const RunResult made = test::Run(Substituted(c.make, src, file));
  ASSERT_EQ(made.status, 0) << made.err;
  // The tool's decoding of the very file we read (before any patch).
  const std::string decoder = c.decoder;
  const RunResult decoded = test::Run(decoder == "source" ? "convert " + Quote(src) + " -depth 8 RGB:" + Quote(ref)
                                                          : decoder + " " + Quote(file) + "[0]" +
                                                                (decoder == "convert" ? " -alpha off" : "") +
                                                                " -depth 8 RGB:" + Quote(ref));
  ASSERT_EQ(decoded.status, 0) << decoded.err;
  if (std::string(c.patch) == "cursor") {
    std::string bytes = ReadFile(file);
    bytes[2] = 2;
    bytes[10] = 3;  // hot spot
    bytes[12] = 4;
    WriteFile(file, bytes);
  }
  TIEBitmap got;
  TIOParams params;
  c.read(file, got, params);
  ASSERT_EQ(got.PixelFormat(), c.oneBit ? ie1g : ie24RGB);
  got.ConvertTo(ie24RGB);
  const std::string rgb = ReadFile(ref);
  ASSERT_EQ(got.Width(), c.width);
  ASSERT_EQ(got.Height(), c.height);
  ASSERT_EQ(rgb.size(), static_cast<std::size_t>(c.width) * c.height * 3u);
  int wrong = 0, worst = 0;
  for (int y = 0; y < c.height; ++y)
    for (int x = 0; x < c.width; ++x) {
      const auto* p = reinterpret_cast<const std::uint8_t*>(rgb.data()) + (y * c.width + x) * 3;
      const RGB q = Pixel(got, x, y);
      const int d = std::max({std::abs(q.r - p[0]), std::abs(q.g - p[1]), std::abs(q.b - p[2])});
      worst = std::max(worst, d);
      if (d > c.tolerance) ++wrong;
    }
  EXPECT_EQ(wrong, 0) << "worst difference " << worst;
}

const ToolCase kCases[] = {
    {"Pcx24", "convert $SRC -type TrueColor PCX:$OUT", "pcx", codec::ReadPCX, false},
    {"Pcx256", "convert $SRC -type Palette PCX:$OUT", "pcx", codec::ReadPCX, false},
    // ImageMagick reads one-bit PCX inverted, whatever its palette says.
    {"PcxMonoPlain", "gm convert $SRC -monochrome PCX:$OUT", "pcx", codec::ReadPCX, true, 0, 37, 23, "", "gm convert"},
    {"Pcx8Colours", "gm convert $SRC -colors 8 PCX:$OUT", "pcx", codec::ReadPCX, false, 0, 37, 23, "", "gm convert"},
    {"Dcx", "convert $SRC $SRC DCX:$OUT", "dcx", codec::ReadDCX, false},
    {"Ico", "convert $SRC ICO:$OUT", "ico", codec::ReadICO, false},
    {"IcoPng256", "convert $SRC -resize 256x256! ICO:$OUT", "ico", codec::ReadICO, false, 0, 256, 256},
    {"Cur", "convert $SRC ICO:$OUT", "cur", codec::ReadICO, false, 0, 37, 23, "cursor"},
    {"Wbmp", "convert $SRC WBMP:$OUT", "wbmp", codec::ReadWBMP, true},
    {"DdsPlain", "convert $SRC -define dds:compression=none DDS:$OUT", "dds", codec::ReadDDS, false},
    {"DdsBc1", "convert $SRC -define dds:compression=dxt1 DDS:$OUT", "dds", codec::ReadDDS, false, 1},
    {"DdsBc2", "convert $SRC -alpha set -define dds:compression=dxt3 DDS:$OUT", "dds", codec::ReadDDS, false, 1},
    {"DdsBc3", "convert $SRC -alpha set -define dds:compression=dxt5 DDS:$OUT", "dds", codec::ReadDDS, false, 1},
    {"PsdRgb", "convert $SRC -type TrueColor PSD:$OUT", "psd", codec::ReadPSD, false},
    {"PsdRgbRaw", "convert $SRC -type TrueColor -compress None PSD:$OUT", "psd", codec::ReadPSD, false},
    {"PsdRgb16", "convert $SRC -type TrueColor -depth 16 PSD:$OUT", "psd", codec::ReadPSD, false},
    {"PsdGray", "convert $SRC -colorspace Gray PSD:$OUT", "psd", codec::ReadPSD, false},
    {"PsdIndexed", "convert $SRC -type Palette PSD:$OUT", "psd", codec::ReadPSD, false, 0, 37, 23, "", "source"},
    {"PsdCmyk", "convert $SRC -colorspace CMYK PSD:$OUT", "psd", codec::ReadPSD, false, 1},
    {"PsdLayers", "convert $SRC \\( $SRC -negate \\) PSD:$OUT", "psd", codec::ReadPSD, false, 0, 37, 23, "", "source"},
    {"Psb", "convert $SRC -type TrueColor PSB:$OUT", "psb", codec::ReadPSD, false},
};

INSTANTIATE_TEST_SUITE_P(SmallFormats, ToolFile, ::testing::ValuesIn(kCases),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace silbrix::test
