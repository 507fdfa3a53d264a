// Files written by ImageMagick, read by our readers and compared with the
// raw RGB bytes ImageMagick gives for the same picture: catches a reader and
// writer of ours that agree on the same mistake.
#include <gtest/gtest.h>

#include <ostream>

#include "CodecTestSupport.h"
#include "TestSupport.h"

namespace silbrix::test {
namespace {

// One row of the table below. The test makes a 16-colour picture with ImageMagick, applies `prep`,
// writes it with `tool` and `output` to a file ending in `ext`, reads it back with `read` and
// compares every pixel.
struct ForeignCase {
  const char* name;
  const char* prep;    // ImageMagick options that change the picture
  const char* output;  // options and format prefix of the file to read
  const char* ext;
  // The reader under test, called with the file's path, an empty bitmap and fresh parameters.
  codec::Reader read;
  // Picks the format the reader must return: ie1g for bilevel files, ie24RGB for all others.
  bool oneBit;
  bool flipped = false;  // the file's orientation tag turns the stored rows upside down
  // ImageMagick 6 writes Targa rows top first while declaring the bottom-left
  // origin; GraphicsMagick writes them as the format says.
  const char* tool = "convert";
};
// Lets gtest print a failing parameter by its name instead of the struct's raw bytes.
void PrintTo(const ForeignCase& c, std::ostream* os) { *os << c.name; }

// True only when both tools are found: the && chain exits with 0 only if both lookups succeed, and
// the Targa cases run "gm convert".
bool HaveConvert() { return test::Run("command -v convert && command -v gm").status == 0; }

class ForeignFile : public ::testing::TestWithParam<ForeignCase> {};

TEST_P(ForeignFile, MatchesImageMagicksPixels) {
  if (!HaveConvert()) GTEST_SKIP() << "ImageMagick or GraphicsMagick not installed";
  const ForeignCase& c = GetParam();
  TempDir dir;
  const std::string src = dir.File("src.png"), ref = dir.File("ref.rgb");
  const std::string file = dir.File(std::string("in.") + c.ext);
  // 16 colours so that palette forms hold the picture exactly.
  ASSERT_EQ(test::Run("convert -size 37x23 -seed 5 plasma:fractal -colors 16 " + std::string(c.prep) + " -depth 8 " + Quote(src)).status, 0);
  // The reference comes from the source PNG, not from the file under test, so a reader and writer
  // that share a mistake still disagree with it.
  ASSERT_EQ(test::Run("convert " + Quote(src) + " -depth 8 RGB:" + Quote(ref)).status, 0);
  // The format prefix at the end of `output` chooses the format, so extensions such as "rle",
  // "icb" or "vda" still reach the reader under test.
  const RunResult made = test::Run(std::string(c.tool) + " " + Quote(src) + " " + c.output + Quote(file));
  ASSERT_EQ(made.status, 0) << made.err;
  TIEBitmap got;
  TIOParams params;
  c.read(file, got, params);
  // Checked before the conversion below, after which every case holds ie24RGB.
  ASSERT_EQ(got.PixelFormat(), c.oneBit ? ie1g : ie24RGB);
  got.ConvertTo(ie24RGB);
  const std::string rgb = ReadFile(ref);
  ASSERT_EQ(got.Width(), 37);
  ASSERT_EQ(got.Height(), 23);
  // 37 by 23 pixels at 3 bytes each is 2553 bytes; this guards the indexing in the loop.
  ASSERT_EQ(rgb.size(), 37u * 23u * 3u);
  int wrong = 0;
  for (int y = 0; y < 23; ++y)
    for (int x = 0; x < 37; ++x) {
      // With the orientation flipped, row 0 of the picture is compared with reference row 22, and
      // row 22 with row 0.
      const int sy = c.flipped ? 22 - y : y;
      // The raw RGB runs row by row from the top, so pixel (2, 1) starts at byte (1 * 37 + 2) * 3
      // = 117.
      const auto* p = reinterpret_cast<const std::uint8_t*>(rgb.data()) + (sy * 37 + x) * 3;
      const RGB q = Pixel(got, x, y);
      // Counts mismatches without stopping; every case must match exactly, with no tolerance.
      if (q.r != p[0] || q.g != p[1] || q.b != p[2]) ++wrong;
    }
  EXPECT_EQ(wrong, 0);
}

// Rows that leave out `flipped` and `tool` compare rows as stored and write with "convert".
const ForeignCase kCases[] = {
    {"Bmp24", "", "-type TrueColor BMP3:", "bmp", codec::ReadBMP, false},
    {"Bmp8", "", "-type Palette BMP3:", "bmp", codec::ReadBMP, false},
    {"Bmp8Rle", "", "-type Palette -compress RLE BMP3:", "rle", codec::ReadBMP, false},
    {"Bmp4", "-colors 8", "-type Palette BMP3:", "bmp", codec::ReadBMP, false},
    {"Bmp1", "-monochrome", "-type Bilevel BMP3:", "bmp", codec::ReadBMP, true},
    {"Bmp32V5", "-alpha set", "-define bmp:format=bmp4 -type TrueColorAlpha BMP:", "dib", codec::ReadBMP, false},
    {"Bmp16", "-colors 4 -fx 'floor(u*31)/31'", "-define bmp:subtype=RGB555 BMP:", "bmp", codec::ReadBMP, false},
    {"TgaRaw", "", "-type TrueColor TGA:", "tga", codec::ReadTGA, false, false, "gm convert"},
    {"TgaPalette", "", "-type Palette TGA:", "icb", codec::ReadTGA, false, false, "gm convert"},
    {"TgaGray", "-colorspace Gray", "-type Grayscale TGA:", "tga", codec::ReadTGA, false, false, "gm convert"},
    {"TgaAlpha", "-alpha set", "-type TrueColorMatte TGA:", "vda", codec::ReadTGA, false, false, "gm convert"},
    {"PpmRaw", "", "PPM:", "ppm", codec::ReadPNM, false},
    {"PpmPlain", "", "-compress none PPM:", "ppm", codec::ReadPNM, false},
    {"Ppm16", "", "-depth 16 PPM:", "pxm", codec::ReadPNM, false},
    {"PgmRaw", "-colorspace Gray", "PGM:", "pgm", codec::ReadPNM, false},
    {"PgmPlain", "-colorspace Gray", "-compress none PGM:", "pgm", codec::ReadPNM, false},
    {"PbmRaw", "-monochrome", "PBM:", "pbm", codec::ReadPNM, true},
    {"PbmPlain", "-monochrome", "-compress none PBM:", "pbm", codec::ReadPNM, true},
    {"TiffLzw", "", "-compress LZW TIFF:", "tif", codec::ReadTIFF, false},
    {"TiffPalette", "", "-type Palette TIFF:", "tif", codec::ReadTIFF, false},
    {"TiffTiled", "", "-define tiff:tile-geometry=16x16 TIFF:", "tif", codec::ReadTIFF, false},
    {"Tiff16Planar", "", "-depth 16 -interlace Plane TIFF:", "tif", codec::ReadTIFF, false},
    {"TiffAlpha", "-alpha set", "-type TrueColorAlpha TIFF:", "tiff", codec::ReadTIFF, false},
    {"TiffBottomUp", "", "-orient BottomLeft TIFF:", "tif", codec::ReadTIFF, false, true},
    {"TiffGroup4", "-monochrome", "-compress Group4 TIFF:", "tif", codec::ReadTIFF, true},
    {"TiffFaxG3", "-monochrome", "-compress Fax TIFF:", "fax", codec::ReadTIFF, true},
    {"Gif", "", "GIF:", "gif", codec::ReadGIF, false},
    {"GifInterlaced", "", "-interlace GIF GIF:", "gif", codec::ReadGIF, false},
    {"WebpLossless", "", "-define webp:lossless=true WEBP:", "webp", codec::ReadWebP, false},
    {"Jp2", "", "JP2:", "jp2", codec::ReadJP2, false},
    {"J2c", "", "J2K:", "j2c", codec::ReadJP2, false},
};

// Each instance takes its row's `name`, so names must be unique and may hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(CodecTools, ForeignFile, ::testing::ValuesIn(kCases),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace silbrix::test
