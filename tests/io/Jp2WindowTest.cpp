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

std::string BE(std::uint32_t v, int bytes) {
  std::string s;
  for (int i = bytes - 1; i >= 0; --i) s.push_back(static_cast<char>(v >> (8 * i)));
  return s;
}

// A flat code stream of 40x30 whose picture starts at (5, 3) on the
// reference grid, with two of its three components sampled every second
// pixel both ways: one tile, no wavelet levels, an empty packet each.
std::string OddOriginSubsampledStream() {
  auto segment = [](std::uint32_t marker, const std::string& body) {
    return BE(marker, 2) + BE(static_cast<std::uint32_t>(body.size() + 2), 2) + body;
  };
  const std::string siz = BE(0, 2) + BE(45, 4) + BE(33, 4) + BE(5, 4) + BE(3, 4) + BE(45, 4) + BE(33, 4) + BE(0, 4) +
                          BE(0, 4) + BE(3, 2) + "\x07\x01\x01" + "\x07\x02\x02" + "\x07\x02\x02";
  const std::string cod = std::string("\0\0\0\x01\0\0\x04\x04\0\x01", 10);
  const std::string sot = BE(0, 2) + BE(12 + 2 + 3, 4) + std::string("\0\x01", 2);
  return BE(0xFF4F, 2) + segment(0xFF51, siz) + segment(0xFF52, cod) + segment(0xFF5C, "\x40") +
         segment(0xFF90, sot) + BE(0xFF93, 2) + std::string(3, '\0') + BE(0xFFD9, 2);
}

// A picture whose origin is not on the subsampling grid: a window must not
// end where a subsampled component has no sample yet (one row at y = 3).
TEST(Jp2Windows, OddOriginWithSubsampledComponents) {
  TempDir dir;
  const std::string path = dir.File("odd.j2k");
  WriteFile(path, OddOriginSubsampledStream());
  TIEBitmap whole;
  TIOParams params;
  codec::ReadJP2(path, whole, params);
  ASSERT_EQ(whole.Width(), 40);
  ASSERT_EQ(whole.Height(), 30);
  for (const std::int64_t window : {std::int64_t{40}, std::int64_t{25}, std::int64_t{1}}) {
    SCOPED_TRACE("window of " + std::to_string(window) + " pixels");
    TIEBitmap got;
    ASSERT_NO_THROW(codec::ReadJP2Windowed(path, got, window));
    EXPECT_EQ(DifferentPixels(got, whole), 0);
  }
}

}  // namespace
}  // namespace silbrix::test
