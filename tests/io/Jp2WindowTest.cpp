// A JPEG 2000 picture is decoded a window at a time to bound the decoder's
// memory. Whatever the windows, the picture must be the one a decoding in one
// piece gives: no seam, no shifted row, no sample of a subsampled component
// taken from the neighbouring window.
#include <gtest/gtest.h>

#include <string>

#include "CodecTestSupport.h"
#include "TestSupport.h"
#include "io/Jp2Windows.h"

namespace silbrix::test {
namespace {

// Differing pixels of two pictures of one size; -1 when the sizes differ.
long DifferentPixels(const TIEBitmap& a, const TIEBitmap& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height()) return -1;
  long n = 0;
  for (int y = 0; y < a.Height(); ++y)
    for (int x = 0; x < a.Width(); ++x) {
      const RGB p = Pixel(a, x, y), q = Pixel(b, x, y);
      n += p.r != q.r || p.g != q.g || p.b != q.b;
    }
  return n;
}

// Windows of a whole picture, of several rows, of a few rows, of one row and
// of part of a row, for pictures of 97x61. Each window costs a decoder's
// setup, so the smallest stay a few dozen pixels wide.
const std::int64_t kWindows[] = {std::int64_t{1} << 30, 1000, 200, 97, 50};

TEST(Jp2Windows, LosslessFilesDecodeToTheirPictureInAnyWindows) {
  TempDir dir;
  TIEBitmap src;
  MakePhotoLike(src, 97, 61, 4);
  TIOParams params;
  const struct {
    const char* ext;
    codec::Writer write;
  } files[] = {{"jp2", codec::WriteJP2}, {"j2k", codec::WriteJ2K}};
  for (const auto& f : files) {
    const std::string path = dir.File(std::string("in.") + f.ext);
    f.write(path, src, params);
    for (const std::int64_t window : kWindows) {
      SCOPED_TRACE(std::string(f.ext) + ", window of " + std::to_string(window) + " pixels");
      TIEBitmap got;
      codec::ReadJP2Windowed(path, got, window);
      EXPECT_EQ(DifferentPixels(got, src), 0);
    }
  }
}

// Components sampled at half the rate (ImageMagick halves all three, on a
// reference grid of 97x61 for its 49x31 picture), and tiles of 16x16 that a
// window splits or gathers, as ImageMagick writes them through OpenJPEG.
TEST(Jp2Windows, SubsampledAndTiledFilesDecodeAlikeInAnyWindows) {
  if (test::Run("command -v convert").status != 0) GTEST_SKIP() << "ImageMagick not installed";
  TempDir dir;
  const std::string src = dir.File("src.png");
  ASSERT_EQ(test::Run("convert -size 49x31 -seed 7 plasma:fractal " + Quote(src)).status, 0);
  const struct {
    const char* label;
    const char* options;
  } files[] = {
      {"sampled 2x2", "-sampling-factor 2x2 JP2:"},
      {"sampled 2x1", "-sampling-factor 2x1 J2K:"},
      {"tiles of 16x16", "-extract 16x16 JP2:"},
  };
  for (const auto& f : files) {
    const std::string path = dir.File("in.jp2");
    const RunResult made = test::Run("convert " + Quote(src) + " " + f.options + Quote(path));
    ASSERT_EQ(made.status, 0) << made.err;
    TIEBitmap whole;
    TIOParams params;
    codec::ReadJP2(path, whole, params);
    for (const std::int64_t window : kWindows) {
      SCOPED_TRACE(std::string(f.label) + ", window of " + std::to_string(window) + " pixels");
      TIEBitmap got;
      codec::ReadJP2Windowed(path, got, window);
      EXPECT_EQ(DifferentPixels(got, whole), 0);
    }
  }
}

}  // namespace
}  // namespace silbrix::test
