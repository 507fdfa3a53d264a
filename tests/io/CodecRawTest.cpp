// Camera raw: a tiny CFA DNG made here with libtiff (no camera sample files),
// developed by LibRaw, with the white-balance and automatic-adjustment flags.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <vector>

#include "CodecTestSupport.h"
#include "TestSupport.h"
#include "io/IOError.h"

namespace silbrix::test {
namespace {

constexpr int kW = 32, kH = 24;

// An RGGB Bayer mosaic of a flat gray scene at the given level (of 65535),
// with the left half four times brighter; the camera recorded a neutral of
// (0.5, 1, 1), so its own white balance doubles red. libtiff puts the
// directory after the pixels unless asked to put it first, as cameras do.
void MakeDng(const std::string& path, int level, bool directoryFirst = false) {
  TIFF* t = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(t, nullptr);
  const std::uint8_t version[4] = {1, 4, 0, 0};
  const std::uint16_t dim[2] = {2, 2};
  const std::uint8_t pattern[4] = {0, 1, 1, 2};
  const float matrix[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  const float neutral[3] = {0.5f, 1, 1};
  const std::uint32_t white = 65535;
  TIFFSetField(t, TIFFTAG_SUBFILETYPE, 0);
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, kW);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, kH);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 16);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, 32803);  // colour filter array
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, kH);
  TIFFSetField(t, TIFFTAG_MAKE, "Silbrix");
  TIFFSetField(t, TIFFTAG_MODEL, "Test Sensor");
  TIFFSetField(t, TIFFTAG_DNGVERSION, version);
  TIFFSetField(t, TIFFTAG_UNIQUECAMERAMODEL, "Silbrix Test Sensor");
  TIFFSetField(t, TIFFTAG_CFAREPEATPATTERNDIM, dim);
  TIFFSetField(t, TIFFTAG_CFAPATTERN, 4, pattern);
  TIFFSetField(t, TIFFTAG_WHITELEVEL, 1, &white);
  TIFFSetField(t, TIFFTAG_COLORMATRIX1, 9, matrix);
  TIFFSetField(t, TIFFTAG_CALIBRATIONILLUMINANT1, 21);
  TIFFSetField(t, TIFFTAG_ASSHOTNEUTRAL, 3, neutral);
  if (directoryFirst) {
    TIFFDeferStrileArrayWriting(t);
    ASSERT_EQ(TIFFWriteCheck(t, 0, "MakeDng"), 1);
    ASSERT_EQ(TIFFWriteDirectory(t), 1);
    ASSERT_EQ(TIFFSetDirectory(t, 0), 1);
  }
  std::vector<std::uint16_t> mosaic(static_cast<std::size_t>(kW) * kH);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x)
      mosaic[static_cast<std::size_t>(y * kW + x)] = static_cast<std::uint16_t>(x < kW / 2 ? 4 * level : level);
  const auto bytes = static_cast<tmsize_t>(mosaic.size() * sizeof(std::uint16_t));
  ASSERT_EQ(TIFFWriteEncodedStrip(t, 0, mosaic.data(), bytes), bytes);
  if (directoryFirst) {
    ASSERT_EQ(TIFFForceStrileArrayWriting(t), 1);
  }
  TIFFClose(t);
}

struct Means {
  double left, right, r, g;
};
Means Measure(const TIEBitmap& b) {
  Means m{0, 0, 0, 0};
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) {
      const RGB p = Pixel(b, x, y);
      (x < b.Width() / 2 ? m.left : m.right) += (p.r + p.g + p.b) / 3.0;
      m.r += p.r;
      m.g += p.g;
    }
  const double half = b.Width() / 2.0 * b.Height();
  return Means{m.left / half, m.right / half, m.r / (2 * half), m.g / (2 * half)};
}

TEST(CodecCameraRaw, DevelopsAHandMadeDngAndHonoursTheFlags) {
  TempDir dir;
  const std::string file = dir.File("tiny.dng");
  MakeDng(file, 2000);
  TIOParams params;
  TIEBitmap plain, cameraWB, autoAdjusted;
  codec::ReadRAW(file, plain, params);
  ASSERT_EQ(plain.PixelFormat(), ie24RGB);
  EXPECT_EQ(plain.Width(), kW);
  EXPECT_EQ(plain.Height(), kH);
  const Means p = Measure(plain);
  EXPECT_GT(p.left, p.right + 10);  // the brighter half stays brighter
  codec::TImageHeader header;
  codec::ReadRAWHeader(file, header, params);
  EXPECT_EQ(header.Width, kW);
  EXPECT_EQ(header.Height, kH);

  params.RAW_UseCameraWB = true;
  codec::ReadRAW(file, cameraWB, params);
  const Means c = Measure(cameraWB);
  EXPECT_GT(c.r / c.g, p.r / p.g * 1.2) << "camera white balance doubles red";

  params.RAW_UseCameraWB = false;
  params.RAW_AutoAdjustColors = true;
  codec::ReadRAW(file, autoAdjusted, params);
  const Means a = Measure(autoAdjusted);
  EXPECT_GT(a.left + a.right, p.left + p.right + 10) << "automatic brightness lifts a dark exposure";
}

// A raw file cut short says so and names itself; one cut so early that
// nothing of a camera raw file is left to recognise says that instead.
TEST(CodecCameraRaw, CutFilesSayWhatIsWrong) {
  struct Case {
    const char* name;
    bool directoryFirst;
    double kept;  // fraction of the file's bytes left
    const char* message;
  } const cases[] = {
      {"pixels cut", true, 0.6, "the camera raw file is damaged or truncated"},
      {"pixels almost whole", true, 0.98, "the camera raw file is damaged or truncated"},
      {"directory cut", true, 0.1, "the camera raw file is damaged or truncated"},
      // libtiff's directory after the pixels: a cut loses every tag.
      {"directory lost", false, 0.33, "not a camera raw file LibRaw can read"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string good = dir.File("good.dng"), cut = dir.File("cut.dng");
    MakeDng(good, 2000, c.directoryFirst);
    TIEBitmap whole;
    TIOParams params;
    ASSERT_NO_THROW(codec::ReadRAW(good, whole, params));
    const std::string bytes = ReadFile(good);
    WriteFile(cut, bytes.substr(0, static_cast<std::size_t>(static_cast<double>(bytes.size()) * c.kept)));
    TIEBitmap out;
    try {
      codec::ReadRAW(cut, out, params);
      ADD_FAILURE() << "no error";
    } catch (const TIOError& e) {
      EXPECT_EQ(std::string(e.what()), "cannot read " + cut + ": " + c.message);
    }
  }
}

}  // namespace
}  // namespace silbrix::test
