// The header path answers what reading the whole file answers: size, pixel
// format, file type and the EXIF fields, for every reader, without decoding
// pixels (so a file whose pixels are cut off still gives its header).
#include <gtest/gtest.h>
#include <zlib.h>

#include <ostream>
#include <string>

#include "CodecTestSupport.h"
#include "IoFixtures.h"
#include "TestSupport.h"
#include "io/Codecs.h"
#include "io/IOError.h"

namespace silbrix::test {
namespace {

const std::string kConvert = "convert-im6.q16";

struct HeaderCase {
  const char* name;
  const char* prep;    // ImageMagick options that make the picture
  const char* output;  // options and format prefix of the file
  const char* ext;
  const char* tag = "";  // exiv2 command that sets EXIF tags afterwards
};
void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.name; }

class HeaderRead : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(HeaderRead, AgreesWithReadingTheWholeFile) {
  const HeaderCase& c = GetParam();
  TempDir dir;
  const std::string file = dir.File(std::string("in.") + c.ext);
  RunResult r = test::Run(kConvert + " -size 41x27 -seed 3 plasma:fractal " + c.prep + " " + c.output + Quote(file));
  ASSERT_EQ(r.status, 0) << r.err;
  if (*c.tag) {
    r = test::Run(std::string("exiv2 -q ") + c.tag + " " + Quote(file));
    ASSERT_EQ(r.status, 0) << r.err;
  }
  Doc whole;
  ASSERT_TRUE(whole.io.LoadFromFileAuto(file));
  TImageEnIO headerIo;
  codec::TImageHeader h;
  ASSERT_TRUE(headerIo.ReadHeaderAuto(file, h));
  EXPECT_EQ(h.Width, whole.Bmp().Width());
  EXPECT_EQ(h.Height, whole.Bmp().Height());
  EXPECT_EQ(h.PixelFormat, whole.Bmp().PixelFormat());
  const TIOParams& a = headerIo.Params;
  const TIOParams& b = whole.io.Params;
  EXPECT_EQ(a.FileType, b.FileType);
  EXPECT_EQ(a.EXIF_HasEXIFData, b.EXIF_HasEXIFData);
  EXPECT_EQ(a.EXIF_Orientation, b.EXIF_Orientation);
  EXPECT_EQ(a.EXIF_Software, b.EXIF_Software);
  EXPECT_EQ(a.EXIF_Raw, b.EXIF_Raw);
}

const HeaderCase kCases[] = {
    {"Jpeg", "", "-quality 90 JPEG:", "jpg"},
    {"JpegGray", "-colorspace Gray", "JPEG:", "jpg"},
    {"JpegCmyk", "-colorspace CMYK", "JPEG:", "jpg"},
    {"JpegTurned", "", "JPEG:", "jpg", "-M'set Exif.Image.Orientation Short 6' -M'set Exif.Image.Software Cam 2'"},
    {"PngRgb", "", "PNG24:", "png"},
    {"PngPalette", "-colors 16", "PNG8:", "png"},
    {"PngBilevel", "-monochrome", "-type Bilevel PNG:", "png"},
    {"Png16Alpha", "-alpha set", "PNG64:", "png"},
    {"PngInterlaced", "", "-interlace PNG PNG24:", "png"},
    {"TiffRgb", "", "-compress LZW TIFF:", "tif"},
    {"TiffTurned", "", "-orient RightTop TIFF:", "tif"},
    {"TiffTiled", "-depth 8", "-compress LZW -define tiff:tile-geometry=16x16 TIFF:", "tif"},
    {"Tiff16Planar", "", "-depth 16 -interlace Plane TIFF:", "tif"},
    {"TiffGroup4", "-monochrome", "-compress Group4 TIFF:", "tif"},
    {"TiffFax", "-monochrome", "-compress Fax TIFF:", "fax"},
    {"TiffPalette", "-colors 8", "-type Palette TIFF:", "tif"},
    {"Gif", "", "GIF:", "gif"},
    {"Bmp24", "", "-type TrueColor BMP3:", "bmp"},
    {"Bmp8", "-colors 16", "-type Palette BMP3:", "bmp"},
    {"Bmp8Rle", "-colors 16", "-type Palette -compress RLE BMP3:", "bmp"},
    {"Bmp1BlackWhite", "-monochrome", "-type Bilevel BMP3:", "bmp"},
    {"Bmp1TwoColours", "-colors 2 -fill '#3060a0' -opaque black", "-type Palette BMP3:", "bmp"},
    {"Bmp32V5", "-alpha set", "-define bmp:format=bmp4 -type TrueColorAlpha BMP:", "dib"},
    {"TgaRaw", "", "-type TrueColor TGA:", "tga"},
    {"TgaRle", "", "-compress RLE TGA:", "tga"},
    {"Ppm", "", "PPM:", "ppm"},
    {"PpmPlain16", "", "-depth 16 -compress none PPM:", "ppm"},
    {"PgmComment", "-colorspace Gray -set comment 'a long comment'", "PGM:", "pgm"},
    {"Pbm", "-monochrome", "PBM:", "pbm"},
    {"WebP", "", "-quality 80 WEBP:", "webp"},
    {"WebPTurned", "", "-define webp:lossless=true WEBP:", "webp", "-M'set Exif.Image.Orientation Short 8'"},
    {"Jp2", "", "JP2:", "jp2"},
    {"J2k", "", "J2K:", "j2k"},
    {"Heif", "", "-quality 80 HEIC:", "heic"},
    {"Pcx", "", "PCX:", "pcx"},
    {"Dcx", "", "DCX:", "dcx"},
    {"Ico", "-resize 32x20!", "ICO:", "ico"},
    {"IcoPng", "-resize 256x256!", "ICO:", "ico"},
    {"Wbmp", "", "WBMP:", "wbmp"},
    {"Dds", "", "-define dds:compression=none DDS:", "dds"},
    {"DdsBc1", "", "-define dds:compression=dxt1 DDS:", "dds"},
    {"Psd", "", "PSD:", "psd"},
    {"Psb16", "", "-depth 16 PSB:", "psb"},
};

INSTANTIATE_TEST_SUITE_P(EveryReader, HeaderRead, ::testing::ValuesIn(kCases),
                         [](const auto& p) { return std::string(p.param.name); });

// Pixels cut off do not matter to the header: the reader refuses such a file,
// the header path still tells its size.
TEST(HeaderRead, NeedsNoPixels) {
  struct Case {
    const char* name;
    const char* output;
    const char* ext;
  } const cases[] = {
      {"Jpeg", "JPEG:", "jpg"}, {"Png", "PNG24:", "png"}, {"Ppm", "PPM:", "ppm"},
      {"Bmp", "BMP3:", "bmp"},  {"Tga", "TGA:", "tga"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string file = dir.File(std::string("cut.") + c.ext);
    const RunResult r = test::Run(kConvert + " -size 300x200 -seed 3 plasma:fractal " + c.output + Quote(file));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string bytes = ReadFile(file);
    WriteFile(file, bytes.substr(0, bytes.size() / 2));
    Doc whole;
    EXPECT_THROW(whole.io.LoadFromFileAuto(file), TIOError);
    TImageEnIO io;
    codec::TImageHeader h;
    ASSERT_TRUE(io.ReadHeaderAuto(file, h));
    EXPECT_EQ(h.Width, 300);
    EXPECT_EQ(h.Height, 200);
  }
}

std::string Be32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

// A PNG chunk of this type and body, its checksum mended.
std::string Chunk(const std::string& type, const std::string& body) {
  const std::string typed = type + body;
  const auto crc = static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size())));
  return Be32(static_cast<std::uint32_t>(body.size())) + typed + Be32(crc);
}

// Text chunks before the image data may be larger than any first read of the
// file: the header is whatever precedes the image data, however long.
TEST(HeaderRead, PngWithLargeChunksAroundTheImage) {
  const std::string exif6 = std::string("II*\0\x08\0\0\0\x01\0\x12\x01\x03\0\x01\0\0\0\x06\0\0\0\0\0\0\0", 26);
  struct Case {
    const char* name;
    std::size_t textBytes;  // a tEXt chunk after IHDR
    bool exifAfterImage;    // an eXIf chunk, orientation 6, just before IEND
    int width, height;      // what the header and the reader give
  } const cases[] = {
      {"text of 600 KB", 600 * 1024, false, 37, 23},
      {"text of 600 KB, turning EXIF at the end", 600 * 1024, true, 23, 37},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string file = dir.File("big.png");
    TIEBitmap src;
    MakePhotoLike(src, 37, 23, 5);
    codec::WritePNG(file, src, TIOParams{});
    std::string png = ReadFile(file);
    if (c.exifAfterImage) png.insert(png.size() - 12, Chunk("eXIf", exif6));
    png.insert(8 + 25, Chunk("tEXt", "Comment" + std::string(1, '\0') + std::string(c.textBytes, 'x')));
    WriteFile(file, png);
    Doc whole;
    ASSERT_TRUE(whole.io.LoadFromFileAuto(file));
    EXPECT_EQ(whole.Bmp().Width(), c.width);
    EXPECT_EQ(whole.Bmp().Height(), c.height);
    TImageEnIO io;
    codec::TImageHeader h;
    ASSERT_TRUE(io.ReadHeaderAuto(file, h));
    EXPECT_EQ(h.Width, c.width);
    EXPECT_EQ(h.Height, c.height);
    EXPECT_EQ(io.Params.EXIF_Orientation, whole.io.Params.EXIF_Orientation);
  }
}

}  // namespace
}  // namespace silbrix::test
