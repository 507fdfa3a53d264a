// Every container that records how its picture stands, in all eight
// orientations: the picture we read must equal the stored pixels turned by
// ImageMagick's -auto-orient, and what we write again must stand upright
// without a tag that turns it.
#include <gtest/gtest.h>
#include <libheif/heif.h>
#include <zlib.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <tuple>

#include "IoFixtures.h"
#include "TestSupport.h"
#include "io/Codecs.h"

namespace silbrix::test {
namespace {

constexpr int kW = 37, kH = 23;  // odd and not square: a transposition cannot hide
const std::string kConvert = "convert-im6.q16";

// ImageMagick's names of the orientation values 1..8.
const char* const kOrientName[] = {"", "TopLeft", "TopRight", "BottomRight", "BottomLeft",
                                   "LeftTop", "RightTop", "RightBottom", "LeftBottom"};

enum class Container { Jpeg, Tiff, Png, WebP, Heif };

struct OrientCase {
  const char* name;
  Container container;
  const char* prep;     // ImageMagick options that make the stored picture
  const char* output;   // ImageMagick options and format of the file (Tiff, Jpeg, WebP)
  const char* ext;
  bool oneBit = false;
  bool rewrite = false;  // also save what was read and check it stands upright
};
void PrintTo(const OrientCase& c, std::ostream* os) { *os << c.name; }

std::string Be32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

// A little-endian EXIF block holding the one tag that matters here.
std::string ExifWithOrientation(int o) {
  return std::string("II*\0\x08\0\0\0\x01\0\x12\x01\x03\0\x01\0\0\0", 18) + static_cast<char>(o) +
         std::string("\0\0\0\0\0\0", 6);
}

// Puts an eXIf chunk after IHDR, where a camera or phone would.
void AddPngExif(const std::string& path, int o) {
  std::string png = ReadFile(path);
  const std::string body = "eXIf" + ExifWithOrientation(o);
  const auto crc = static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size())));
  png.insert(8 + 8 + 13 + 4, Be32(static_cast<std::uint32_t>(body.size() - 4)) + body + Be32(crc));
  WriteFile(path, png);
}

struct HeifCtx {
  void operator()(heif_context* c) const { heif_context_free(c); }
};
struct HeifImg {
  void operator()(heif_image* i) const { heif_image_release(i); }
};
struct HeifHandle {
  void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};

// HEIF records the turn in its own boxes (irot, imir), which libheif writes
// from the EXIF value given.
void WriteHeif(const TIEBitmap& src, const std::string& path, int o) {
  heif_init(nullptr);
  std::unique_ptr<heif_context, HeifCtx> ctx(heif_context_alloc());
  heif_encoder* enc = nullptr;
  ASSERT_EQ(heif_context_get_encoder_for_format(ctx.get(), heif_compression_HEVC, &enc).code, heif_error_Ok);
  heif_encoder_set_lossy_quality(enc, 90);
  heif_image* raw = nullptr;
  ASSERT_EQ(heif_image_create(kW, kH, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &raw).code, heif_error_Ok);
  std::unique_ptr<heif_image, HeifImg> img(raw);
  heif_image_add_plane(img.get(), heif_channel_interleaved, kW, kH, 8);
  int stride = 0;
  std::uint8_t* px = heif_image_get_plane(img.get(), heif_channel_interleaved, &stride);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const RGB p = Pixel(src, x, y);
      std::uint8_t* d = px + y * stride + 3 * x;
      d[0] = static_cast<std::uint8_t>(p.r), d[1] = static_cast<std::uint8_t>(p.g), d[2] = static_cast<std::uint8_t>(p.b);
    }
  heif_encoding_options* opts = heif_encoding_options_alloc();
  opts->image_orientation = static_cast<heif_orientation>(o);
  const heif_error e = heif_context_encode_image(ctx.get(), img.get(), enc, opts, nullptr);
  heif_encoding_options_free(opts);
  heif_encoder_release(enc);
  ASSERT_EQ(e.code, heif_error_Ok) << e.message;
  ASSERT_EQ(heif_context_write_to_file(ctx.get(), path.c_str()).code, heif_error_Ok);
}

// The HEIF's pixels as stored, before its boxes turn them, as raw RGB.
void HeifStoredRgb(const std::string& path, const std::string& rgb) {
  std::unique_ptr<heif_context, HeifCtx> ctx(heif_context_alloc());
  ASSERT_EQ(heif_context_read_from_file(ctx.get(), path.c_str(), nullptr).code, heif_error_Ok);
  heif_image_handle* h = nullptr;
  ASSERT_EQ(heif_context_get_primary_image_handle(ctx.get(), &h).code, heif_error_Ok);
  std::unique_ptr<heif_image_handle, HeifHandle> handle(h);
  heif_decoding_options* opts = heif_decoding_options_alloc();
  opts->ignore_transformations = 1;
  heif_image* raw = nullptr;
  const heif_error e = heif_decode_image(handle.get(), &raw, heif_colorspace_RGB, heif_chroma_interleaved_RGB, opts);
  heif_decoding_options_free(opts);
  ASSERT_EQ(e.code, heif_error_Ok) << e.message;
  std::unique_ptr<heif_image, HeifImg> img(raw);
  ASSERT_EQ(heif_image_get_width(img.get(), heif_channel_interleaved), kW);
  int stride = 0;
  const std::uint8_t* px = heif_image_get_plane_readonly(img.get(), heif_channel_interleaved, &stride);
  std::string out;
  for (int y = 0; y < kH; ++y) out.append(reinterpret_cast<const char*>(px + y * stride), 3 * kW);
  WriteFile(rgb, out);
}

std::string OrientationTag(const std::string& path) {
  std::string v = Run("exiv2 -q -K Exif.Image.Orientation -Pv " + Quote(path)).out;
  while (!v.empty() && (v.back() == '\n' || v.back() == ' ')) v.pop_back();
  return v;
}

// Mismatching pixels between an image and raw RGB bytes of the same size.
int Differences(const TIEBitmap& got, const std::string& rgb, int w, int h) {
  int wrong = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const auto* p = reinterpret_cast<const std::uint8_t*>(rgb.data()) + (y * w + x) * 3;
      const RGB q = Pixel(got, x, y);
      wrong += q.r != p[0] || q.g != p[1] || q.b != p[2];
    }
  return wrong;
}

class OrientedFile : public ::testing::TestWithParam<std::tuple<OrientCase, int>> {};

TEST_P(OrientedFile, ReadsAsImageMagickTurnsItAndWritesItUpright) {
  const auto& [c, o] = GetParam();
  TempDir dir;
  const std::string src = dir.File("src.png"), file = dir.File(std::string("in.") + c.ext);
  const std::string stored = dir.File("stored.png"), ref = dir.File("ref.rgb");
  // 16 colours so that palette forms hold the picture exactly.
  RunResult r = test::Run(kConvert + " -size " + std::to_string(kW) + "x" + std::to_string(kH) +
                    " -seed 5 plasma:fractal -colors 16 " + c.prep + " -depth 8 " + Quote(src));
  ASSERT_EQ(r.status, 0) << r.err;

  // The file, carrying orientation o, and a lossless picture of the pixels
  // as the file stores them: the source itself where the file holds it
  // exactly (ImageMagick reads some TIFFs through libtiff's flipping, so its
  // own reading of them is no reference), the decoded pixels otherwise.
  std::string storedSpec = Quote(c.container == Container::Jpeg ? file : src);
  switch (c.container) {
    case Container::Tiff:
      r = test::Run(kConvert + " " + Quote(src) + " -orient " + kOrientName[o] + " " + c.output + Quote(file));
      ASSERT_EQ(r.status, 0) << r.err;
      ASSERT_EQ(OrientationTag(file), std::to_string(o));
      break;
    case Container::Jpeg:
    case Container::WebP:
      r = test::Run(kConvert + " " + Quote(src) + " " + c.output + Quote(file));
      ASSERT_EQ(r.status, 0) << r.err;
      r = test::Run("exiv2 -q -M'set Exif.Image.Orientation Short " + std::to_string(o) + "' " + Quote(file));
      ASSERT_EQ(r.status, 0) << r.err;
      ASSERT_EQ(OrientationTag(file), std::to_string(o));
      break;
    case Container::Png:
      r = test::Run("cp " + Quote(src) + " " + Quote(file));
      ASSERT_EQ(r.status, 0);
      AddPngExif(file, o);
      break;
    case Container::Heif: {
      TIEBitmap pixels;
      TIOParams none;
      codec::ReadPNG(src, pixels, none);
      WriteHeif(pixels, file, o);
      HeifStoredRgb(file, dir.File("stored.rgb"));
      storedSpec = "-size " + std::to_string(kW) + "x" + std::to_string(kH) + " -depth 8 RGB:" + Quote(dir.File("stored.rgb"));
      break;
    }
  }
  if (::testing::Test::HasFatalFailure()) return;
  r = test::Run(kConvert + " " + storedSpec + " -orient " + kOrientName[o] + " -auto-orient -depth 8 RGB:" + Quote(ref));
  ASSERT_EQ(r.status, 0) << r.err;

  const bool turned = o >= 5;
  const int w = turned ? kH : kW, h = turned ? kW : kH;
  Doc d;
  ASSERT_TRUE(d.io.LoadFromFileAuto(file));
  ASSERT_EQ(d.Bmp().PixelFormat(), c.oneBit ? ie1g : ie24RGB);
  ASSERT_EQ(d.Bmp().Width(), w);
  ASSERT_EQ(d.Bmp().Height(), h);
  // The header path knows the turned size too.
  TImageEnIO headerIo;
  codec::TImageHeader header;
  ASSERT_TRUE(headerIo.ReadHeaderAuto(file, header));
  EXPECT_EQ(header.Width, w);
  EXPECT_EQ(header.Height, h);
  EXPECT_EQ(header.PixelFormat, d.Bmp().PixelFormat());
  TIEBitmap got;
  got.Assign(d.Bmp());
  got.ConvertTo(ie24RGB);
  EXPECT_EQ(Differences(got, ReadFile(ref), w, h), 0);

  if (!c.rewrite) return;
  // Written again in its own format, the picture stands as read: the tag
  // (where the format writes one) says 1, and reading turns nothing.
  const std::string out = dir.File(std::string("out.") + c.ext);
  d.io.Params.EXIF_HasEXIFData = true;
  d.io.Params.JPEG_Quality = 100;
  d.io.SaveToFile(out, 0);
  if (c.container == Container::Jpeg || c.container == Container::Tiff || c.container == Container::Png) {
    EXPECT_EQ(OrientationTag(out), "1");
  }
  Doc again;
  ASSERT_TRUE(again.io.LoadFromFileAuto(out));
  ASSERT_EQ(again.Bmp().Width(), w);
  ASSERT_EQ(again.Bmp().Height(), h);
  if (c.container == Container::Tiff || c.container == Container::Png) {
    EXPECT_TRUE(SamePixels(again.Bmp(), d.Bmp()));
  }
}

const OrientCase kCases[] = {
    {"Jpeg", Container::Jpeg, "", "-quality 92 JPEG:", "jpg", false, true},
    {"TiffStrips", Container::Tiff, "", "-compress LZW TIFF:", "tif", false, true},
    {"TiffGray", Container::Tiff, "-colorspace Gray", "-type Grayscale TIFF:", "tif"},
    {"TiffAlpha", Container::Tiff, "-alpha set", "-type TrueColorAlpha TIFF:", "tiff"},
    {"TiffTiled", Container::Tiff, "", "-define tiff:tile-geometry=16x16 TIFF:", "tif"},
    {"TiffPalette", Container::Tiff, "", "-type Palette TIFF:", "tif"},
    {"Tiff16Planar", Container::Tiff, "", "-depth 16 -interlace Plane TIFF:", "tif"},
    {"TiffGroup4", Container::Tiff, "-monochrome", "-compress Group4 TIFF:", "tif", true},
    {"TiffFaxG3", Container::Tiff, "-monochrome", "-compress Fax TIFF:", "fax", true},
    {"TiffBilevelTiled", Container::Tiff, "-monochrome", "-define tiff:tile-geometry=16x16 -compress Group4 TIFF:",
     "tif", true},
    {"PngExif", Container::Png, "", "", "png", false, true},
    {"WebpExif", Container::WebP, "", "-define webp:lossless=true WEBP:", "webp", false, true},
    {"Heif", Container::Heif, "", "", "heic", false, true},
};

INSTANTIATE_TEST_SUITE_P(AllEight, OrientedFile, ::testing::Combine(::testing::ValuesIn(kCases), ::testing::Range(1, 9)),
                         [](const auto& p) {
                           return std::string(std::get<0>(p.param).name) + "_" + std::to_string(std::get<1>(p.param));
                         });

}  // namespace
}  // namespace silbrix::test
