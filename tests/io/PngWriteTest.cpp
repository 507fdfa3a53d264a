// What the PNG writer puts in the file: the sample layout it picks for the
// picture, zlib level 6 without row filters, one valid zlib stream however
// many strips it was compressed in, and pixels that come back exactly. The
// file is taken apart here by hand, not through libpng.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <string>

#include "CodecTestSupport.h"
#include "TestSupport.h"
#include "io/Codecs.h"

namespace silbrix::test {
namespace {

std::uint32_t Be32(const std::string& s, std::size_t at) {
  const auto b = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + i])); };
  return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

struct Parsed {
  std::uint32_t width = 0, height = 0;
  int depth = 0, colourType = -1;
  std::string zlib;  // the IDAT chunks' data, joined
};

Parsed Parse(const std::string& png) {
  Parsed p;
  for (std::size_t at = 8; at + 12 <= png.size();) {
    const std::uint32_t length = Be32(png, at);
    const std::string type = png.substr(at + 4, 4);
    if (type == "IHDR") {
      p.width = Be32(png, at + 8);
      p.height = Be32(png, at + 12);
      p.depth = static_cast<unsigned char>(png[at + 16]);
      p.colourType = static_cast<unsigned char>(png[at + 17]);
    } else if (type == "IDAT") {
      p.zlib += png.substr(at + 8, length);
    }
    at += 12 + std::size_t{length};
  }
  return p;
}

std::string Inflate(const std::string& z, std::size_t expected) {
  std::string out(expected + 1, '\0');  // one more: a longer stream shows up as a wrong size
  uLongf size = static_cast<uLongf>(out.size());
  const int rc = uncompress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(z.data()),
                            static_cast<uLong>(z.size()));
  EXPECT_EQ(rc, Z_OK);
  out.resize(size);
  return out;
}

struct LayoutCase {
  const char* name;
  void (*make)(TIEBitmap&);
  int colourType;  // 0 gray, 2 RGB
  int depth;
  std::size_t rowBytes;
};

void Photo(TIEBitmap& b) { MakePhotoLike(b, 67, 45, 3); }
// More than one strip of compressed rows (a strip holds about 4 MB of them).
void BigPhoto(TIEBitmap& b) { MakePhotoLike(b, 1201, 1300, 4); }
void Gray(TIEBitmap& b) {
  Fill24(b, 61, 19, [](int x, int y) {
    const int v = (x * 4 + y * 7) % 256;
    return RGB{v, v, v};
  });
}
// Gray but for the last pixel, whose blue is one off: colour must be kept.
void GrayButLastPixel(TIEBitmap& b) {
  Fill24(b, 61, 19, [](int x, int y) {
    const int v = (x * 4 + y * 7) % 256;
    return x == 60 && y == 18 ? RGB{v, v, v ^ 1} : RGB{v, v, v};
  });
}
void OneBit(TIEBitmap& b) { MakeOneBit(b, 29, 13); }

TEST(PngWrite, LayoutLevelAndFiltersAndExactPixels) {
  const LayoutCase cases[] = {
      {"colour photo", &Photo, 2, 8, 67 * 3},
      {"colour photo of several strips", &BigPhoto, 2, 8, 1201 * 3},
      {"gray picture", &Gray, 0, 8, 61},
      {"gray but one pixel", &GrayButLastPixel, 2, 8, 61 * 3},
      {"one-bit picture", &OneBit, 0, 1, (29 + 7) / 8},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    TIEBitmap src, back;
    c.make(src);
    const std::string file = dir.File("out.png");
    TIOParams params;
    codec::WritePNG(file, src, params);

    const Parsed p = Parse(ReadFile(file));
    EXPECT_EQ(p.width, static_cast<std::uint32_t>(src.Width()));
    EXPECT_EQ(p.height, static_cast<std::uint32_t>(src.Height()));
    EXPECT_EQ(p.colourType, c.colourType);
    EXPECT_EQ(p.depth, c.depth);
    // The zlib header's level field: 2 is what zlib writes for level 6.
    ASSERT_GE(p.zlib.size(), 2u);
    EXPECT_EQ((static_cast<unsigned char>(p.zlib[1]) >> 6) & 3, 2);
    // Every row starts with its filter type: 0, none.
    const std::size_t stride = 1 + c.rowBytes;
    const std::string rows = Inflate(p.zlib, stride * p.height);
    ASSERT_EQ(rows.size(), stride * p.height);
    for (std::uint32_t y = 0; y < p.height; ++y) EXPECT_EQ(rows[y * stride], 0) << "row " << y;

    codec::ReadPNG(file, back, params);
    EXPECT_EQ(back.PixelFormat(), src.PixelFormat());
    EXPECT_TRUE(SamePixels(src, back));
  }
}

}  // namespace
}  // namespace silbrix::test
