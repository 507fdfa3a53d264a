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
// (0.5, 1, 1), so its own white balance doubles red.
void MakeDng(const std::string& path, int level) {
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
  std::vector<std::uint16_t> row(kW);
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) row[static_cast<std::size_t>(x)] = static_cast<std::uint16_t>(x < kW / 2 ? 4 * level : level);
    ASSERT_EQ(TIFFWriteScanline(t, row.data(), static_cast<std::uint32_t>(y), 0), 1);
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

TEST(CodecCameraRaw, TruncatedDngIsAnError) {
  TempDir dir;
  const std::string good = dir.File("good.dng"), cut = dir.File("cut.dng");
  MakeDng(good, 2000);
  const std::string bytes = ReadFile(good);
  // Cut inside the pixel rows; libtiff stores the directory after them, so
  // the tags are lost too and LibRaw must refuse the file.
  WriteFile(cut, bytes.substr(0, bytes.size() / 3));
  TIEBitmap out;
  TIOParams params;
  try {
    codec::ReadRAW(cut, out, params);
    ADD_FAILURE() << "no error";
  } catch (const TIOError& e) {
    EXPECT_NE(std::string(e.what()).find(cut), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace silbrix::test
