// DICOM files made by DCMTK's own tools (img2dcm from BMP and JPEG, dump2dcm
// for deep monochrome images with and without a window) read by our reader
// and compared with dcm2pnm's rendering of the same file under the same
// window choice; and our secondary captures read back by dcm2pnm.
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>

#include "CodecTestSupport.h"
#include "TestSupport.h"

namespace silbrix::test {
namespace {

bool HaveDcmtk() { return test::Run("command -v img2dcm && command -v dump2dcm && command -v dcm2pnm").status == 0; }

constexpr int kW = 37, kH = 23;

// A dump2dcm description of a kW x kH monochrome image whose pixels come
// from `raw`; `extra` adds or overrides attributes.
std::string Dump(const std::string& raw, int bitsAllocated, int bitsStored, bool isSigned, const char* photometric,
                 const std::string& extra) {
  char head[1024];
  std::snprintf(head, sizeof head,
                "(0008,0016) UI =SecondaryCaptureImageStorage\n"
                "(0008,0018) UI [1.2.826.0.1.3680043.2.1125.1.1]\n"
                "(0028,0002) US 1\n(0028,0004) CS [%s]\n(0028,0010) US %d\n(0028,0011) US %d\n"
                "(0028,0100) US %d\n(0028,0101) US %d\n(0028,0102) US %d\n(0028,0103) US %d\n",
                photometric, kH, kW, bitsAllocated, bitsStored, bitsStored - 1, isSigned ? 1 : 0);
  return head + extra + "(7fe0,0010) " + (bitsAllocated > 8 ? "OW" : "OB") + " =" + raw + "\n";
}

// Pixel values spread over `bits` bits, with a ramp and a wrap so that
// every window cuts some of them off at both ends.
std::string RawPixels(int bits, bool isSigned, int bytes) {
  std::string out;
  const int range = 1 << bits;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      int v = ((x * 97 + y * 331) * 7) % range;
      if (isSigned) v -= range / 2;
      const auto u = static_cast<std::uint16_t>(v);
      out.push_back(static_cast<char>(u & 0xFF));
      if (bytes == 2) out.push_back(static_cast<char>(u >> 8));
    }
  return out;
}

struct ToolCase {
  const char* name;
  // How the file is made: "bmp" and "jpeg" through img2dcm from a colour
  // picture, "gray-jpeg" from a gray one; "dump" through dump2dcm.
  const char* maker;
  int bitsAllocated = 0, bitsStored = 0;
  bool isSigned = false;
  const char* photometric = "MONOCHROME2";
  const char* extra = "";
  const char* window = "";  // dcm2pnm's window option for the reference
};
void PrintTo(const ToolCase& c, std::ostream* os) { *os << c.name; }

class DcmtkFile : public ::testing::TestWithParam<ToolCase> {};

TEST_P(DcmtkFile, MatchesDcm2pnm) {
  if (!HaveDcmtk()) GTEST_SKIP() << "DCMTK's tools are not installed";
  const ToolCase& c = GetParam();
  TempDir dir;
  const std::string file = dir.File("in.dcm"), ref = dir.File("ref.pnm");
  const std::string maker = c.maker;
  RunResult made{};
  if (maker == "dump") {
    const std::string raw = dir.File("px.raw"), dump = dir.File("in.dump");
    WriteFile(raw, RawPixels(c.bitsStored, c.isSigned, c.bitsAllocated / 8));
    WriteFile(dump, Dump(raw, c.bitsAllocated, c.bitsStored, c.isSigned, c.photometric, c.extra));
    made = test::Run("dump2dcm -q +E -F " + Quote(dump) + " " + Quote(file));
  } else {
    const std::string src = dir.File("src.png");
    ASSERT_EQ(test::Run("convert -size 37x23 -seed 5 plasma:fractal -depth 8 " + Quote(src)).status, 0);
    const std::string pic = dir.File(maker == "bmp" ? "src.bmp" : "src.jpg");
    const std::string how = maker == "bmp" ? "-type TrueColor BMP3:" : maker == "gray-jpeg" ? "-colorspace Gray " : "";
    ASSERT_EQ(test::Run("convert " + Quote(src) + " " + how + Quote(pic)).status, 0);
    made = test::Run("img2dcm -q " + std::string(maker == "bmp" ? "-i BMP " : "") + Quote(pic) + " " + Quote(file));
  }
  ASSERT_EQ(made.status, 0) << made.err;
  // dcm2pnm here renders only uncompressed data; dcmdjpeg unpacks the rest.
  const std::string plain = dir.File("plain.dcm");
  ASSERT_EQ(test::Run("dcmdjpeg -q " + Quote(file) + " " + Quote(plain) + " || cp " + Quote(file) + " " + Quote(plain)).status, 0);
  const RunResult decoded = test::Run("dcm2pnm -q " + std::string(c.window) + " " + Quote(plain) + " " + Quote(ref));
  ASSERT_EQ(decoded.status, 0) << decoded.err;
  TIEBitmap got, want;
  TIOParams params;
  codec::ReadDICOM(file, got, params);
  codec::ReadPNM(ref, want, params);
  want.ConvertTo(ie24RGB);
  ASSERT_EQ(got.PixelFormat(), ie24RGB);
  ASSERT_EQ(got.Width(), kW);
  ASSERT_EQ(got.Height(), kH);
  EXPECT_TRUE(SamePixels(got, want)) << "mean difference " << MeanAbsDiff(got, want);
  codec::TImageHeader head;
  codec::ReadDICOMHeader(file, head, params);
  EXPECT_EQ(head.Width, kW);
  EXPECT_EQ(head.Height, kH);
}

const ToolCase kCases[] = {
    {"RgbFromBmp", "bmp"},
    {"JpegBaseline", "jpeg"},
    {"GrayJpeg", "gray-jpeg"},
    {"Mono16Window", "dump", 16, 12, false, "MONOCHROME2", "(0028,1050) DS [1000]\n(0028,1051) DS [800]\n", "+Wi 1"},
    // The second window of two is not the one shown.
    {"Mono16TwoWindows", "dump", 16, 12, false, "MONOCHROME2",
     "(0028,1050) DS [3000\\500]\n(0028,1051) DS [600\\4000]\n", "+Wi 1"},
    {"Mono16NoWindow", "dump", 16, 12, false, "MONOCHROME2", "", "+Wm"},
    {"Mono16Signed", "dump", 16, 16, true, "MONOCHROME2", "(0028,1050) DS [-100]\n(0028,1051) DS [20000]\n", "+Wi 1"},
    {"Mono16Rescaled", "dump", 16, 12, false, "MONOCHROME2",
     "(0028,1052) DS [-1024]\n(0028,1053) DS [1]\n(0028,1050) DS [40]\n(0028,1051) DS [400]\n", "+Wi 1"},
    {"Monochrome1", "dump", 16, 12, false, "MONOCHROME1", "(0028,1050) DS [2000]\n(0028,1051) DS [3000]\n", "+Wi 1"},
    {"Mono8Window", "dump", 8, 8, false, "MONOCHROME2", "(0028,1050) DS [128]\n(0028,1051) DS [64]\n", "+Wi 1"},
    {"Mono8NoWindow", "dump", 8, 8, false, "MONOCHROME2", "", ""},
};

INSTANTIATE_TEST_SUITE_P(Dcmtk, DcmtkFile, ::testing::ValuesIn(kCases),
                         [](const auto& p) { return std::string(p.param.name); });

// Our secondary captures as DCMTK sees them: the same pixels, gray images
// stored as one sample per pixel.
TEST(DicomWrite, Dcm2pnmReadsOurSecondaryCaptures) {
  if (!HaveDcmtk()) GTEST_SKIP() << "DCMTK's tools are not installed";
  TempDir dir;
  TIEBitmap colour, gray;
  MakePhotoLike(colour, 41, 17, 3);
  Fill24(gray, 41, 17, [](int x, int y) {
    const int v = (x * 7 + y * 13) % 256;
    return RGB{v, v, v};
  });
  TIOParams params;
  for (const auto& [name, img, photometric] :
       {std::tuple{"colour", &colour, "RGB"}, std::tuple{"gray", &gray, "MONOCHROME2"}}) {
    SCOPED_TRACE(name);
    const std::string file = dir.File(std::string(name) + ".dcm"), ref = dir.File(std::string(name) + ".pnm");
    codec::WriteDICOM(file, *img, params);
    const RunResult dump = test::Run("dcmdump " + Quote(file));
    ASSERT_EQ(dump.status, 0) << dump.err;
    EXPECT_NE(dump.out.find("=SecondaryCaptureImageStorage"), std::string::npos) << dump.out;
    EXPECT_NE(dump.out.find(std::string("[") + photometric + "]"), std::string::npos) << dump.out;
    ASSERT_EQ(test::Run("dcm2pnm -q " + Quote(file) + " " + Quote(ref)).status, 0);
    TIEBitmap back;
    codec::ReadPNM(ref, back, params);
    back.ConvertTo(ie24RGB);
    EXPECT_TRUE(SamePixels(back, *img));
  }
}

// Each file gets identifiers of its own.
TEST(DicomWrite, EveryFileHasItsOwnInstanceUid) {
  TempDir dir;
  TIEBitmap img;
  MakePhotoLike(img, 8, 8, 1);
  TIOParams params;
  codec::WriteDICOM(dir.File("a.dcm"), img, params);
  codec::WriteDICOM(dir.File("b.dcm"), img, params);
  EXPECT_NE(ReadFile(dir.File("a.dcm")), ReadFile(dir.File("b.dcm")));
}

}  // namespace
}  // namespace silbrix::test
