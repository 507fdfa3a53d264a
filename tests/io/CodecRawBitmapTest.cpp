// Raw Bitmaps: the layout text, reading each pixel layout from bytes made
// here, the exact-size rule, and writing back in the layout read.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "CodecTestSupport.h"
#include "TestSupport.h"
#include "core/ImageHost.h"
#include "io/IOError.h"
#include "io/RawLayout.h"
#include "io/TImageEnIO.h"

namespace silbrix::test {
namespace {

using ::testing::HasSubstr;

TEST(RawLayout, ParsesTheTextForm) {
  struct Case {
    const char* text;
    int w, h;
    TRawPixels pixels;
    std::uint64_t header;
  } const cases[] = {
      {"640x480", 640, 480, TRawPixels::RGB24, 0},       {"3x2:gray1", 3, 2, TRawPixels::Gray1, 0},
      {"3x2:gray8+128", 3, 2, TRawPixels::Gray8, 128},   {"1x1:bgr24", 1, 1, TRawPixels::BGR24, 0},
      {"7x9:rgba32+4", 7, 9, TRawPixels::RGBA32, 4},     {"7x9:bgra32", 7, 9, TRawPixels::BGRA32, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const TRawBitmapLayout l = ParseRawLayout(c.text);
    EXPECT_EQ(l.Width, c.w);
    EXPECT_EQ(l.Height, c.h);
    EXPECT_EQ(l.Pixels, c.pixels);
    EXPECT_EQ(l.HeaderBytes, c.header);
    EXPECT_EQ(ParseRawLayout(RawLayoutText(l)).Pixels, c.pixels);
  }
  for (const char* bad : {"", "640", "640x", "x480", "0x5", "5x0", "-3x2", "3x-2", "3x2:rgb", "3x2:RGB24", "3x2+",
                          "3x2+-1", "3x2+1k", "3.5x2", "3x2:gray8:rgb24", "99999999999x2"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(ParseRawLayout(bad), std::invalid_argument);
  }
}

// A 3x2 picture: red, green, blue over white, gray 0x40, black.
const RGB kPicture[2][3] = {{{255, 0, 0}, {0, 255, 0}, {0, 0, 255}}, {{255, 255, 255}, {64, 64, 64}, {0, 0, 0}}};

struct LayoutCase {
  const char* layout;
  std::string bytes;  // after the header
  bool gray;          // only the gray picture can be told from these bytes
};

std::vector<LayoutCase> LayoutCases() {
  return {
      {"3x2:rgb24", std::string("\xFF\0\0\0\xFF\0\0\0\xFF\xFF\xFF\xFF\x40\x40\x40\0\0\0", 18), false},
      {"3x2:bgr24", std::string("\0\0\xFF\0\xFF\0\xFF\0\0\xFF\xFF\xFF\x40\x40\x40\0\0\0", 18), false},
      {"3x2:rgba32", std::string("\xFF\0\0\x10\0\xFF\0\x20\0\0\xFF\x30\xFF\xFF\xFF\0\x40\x40\x40\x7F\0\0\0\xFF", 24),
       false},
      {"3x2:bgra32", std::string("\0\0\xFF\x10\0\xFF\0\x20\xFF\0\0\x30\xFF\xFF\xFF\0\x40\x40\x40\x7F\0\0\0\xFF", 24),
       false},
      {"3x2:gray8", std::string("\xFF\x80\0\xFF\x40\0", 6), true},
  };
}

TEST(RawBitmap, ReadsEveryPixelLayoutAfterAHeader) {
  TempDir dir;
  for (const LayoutCase& c : LayoutCases()) {
    SCOPED_TRACE(c.layout);
    const std::string file = dir.File("pixels");
    WriteFile(file, std::string(5, 'H') + c.bytes);
    TIOParams params;
    params.BMPRAW = ParseRawLayout(std::string(c.layout) + "+5");
    TIEBitmap got;
    codec::ReadRawBitmap(file, got, params);
    ASSERT_EQ(got.PixelFormat(), ie24RGB);
    ASSERT_EQ(got.Width(), 3);
    ASSERT_EQ(got.Height(), 2);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x) {
        const RGB p = Pixel(got, x, y);
        RGB want = kPicture[y][x];
        if (c.gray) {
          const int v = static_cast<std::uint8_t>(c.bytes[static_cast<std::size_t>(y * 3 + x)]);
          want = RGB{v, v, v};
        }
        EXPECT_TRUE(p.r == want.r && p.g == want.g && p.b == want.b) << x << "," << y;
      }
  }
}

TEST(RawBitmap, OneBitRowsAreWholeBytes) {
  TempDir dir;
  const std::string file = dir.File("bits");
  // 10 pixels a row: two bytes each, the last six bits of every row unused
  // (set here, and cleared by the reader).
  WriteFile(file, std::string("\xA5\xFF\x0F\x3F", 4));
  TIOParams params;
  params.BMPRAW = ParseRawLayout("10x2:gray1");
  TIEBitmap got;
  codec::ReadRawBitmap(file, got, params);
  ASSERT_EQ(got.PixelFormat(), ie1g);
  EXPECT_EQ(got.GetScanLine(0)[0], 0xA5);
  EXPECT_EQ(got.GetScanLine(0)[1], 0xC0);
  EXPECT_EQ(got.GetScanLine(1)[0], 0x0F);
  EXPECT_EQ(got.GetScanLine(1)[1], 0x00);
}

TEST(RawBitmap, FileMustHaveExactlyTheBytesOfItsLayout) {
  TempDir dir;
  const std::string file = dir.File("pixels.bin");
  struct Case {
    const char* layout;
    std::size_t bytes;
    const char* says;
  } const cases[] = {
      {"3x2:rgb24", 17, "file is truncated"}, {"3x2:rgb24", 19, "has 18"},     {"3x2:rgb24+4", 18, "has 22"},
      {"3x2:gray1", 3, "has 2"},              {"3x2:gray8", 0, "has 6"},       {"3x2:rgb24+18446744073709551615", 18, "header"},
      {"20000x20000:rgba32", 16, "file is truncated"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.layout);
    WriteFile(file, std::string(c.bytes, '\x55'));
    TIOParams params;
    params.BMPRAW = ParseRawLayout(c.layout);
    TIEBitmap got;
    try {
      codec::ReadRawBitmap(file, got, params);
      ADD_FAILURE() << "read";
    } catch (const TIOError& e) {
      EXPECT_THAT(e.what(), HasSubstr(file));
      EXPECT_THAT(e.what(), HasSubstr(c.says));
    }
  }
  // Beyond the pixel limit: refused before the file's size is looked at.
  SetEnvVar("SILBRIX_MAX_PIXELS", "100");
  TIOParams params;
  params.BMPRAW = ParseRawLayout("11x10:gray8");
  WriteFile(file, std::string(110, '\0'));
  TIEBitmap got;
  EXPECT_THROW(codec::ReadRawBitmap(file, got, params), TIOError);
  UnsetEnvVar("SILBRIX_MAX_PIXELS");
  // Without a layout there is nothing to read by.
  try {
    TIOParams none;
    codec::ReadRawBitmap(file, got, none);
    ADD_FAILURE() << "read without a layout";
  } catch (const TIOError& e) {
    EXPECT_THAT(e.what(), HasSubstr("--raw"));
  }
}

TEST(RawBitmap, WritesInTheLayoutItWasReadIn) {
  TempDir dir;
  TIEBitmap photo, gray, bits;
  MakePhotoLike(photo, 13, 5, 4);
  Fill24(gray, 13, 5, [](int x, int y) {
    const int v = x * 19 + y * 7;
    return RGB{v, v, v};
  });
  MakeOneBit(bits, 13, 5);
  struct Case {
    const char* layout;
    const TIEBitmap* img;
    std::size_t size;
  } const cases[] = {
      {"13x5:rgb24", &photo, 195}, {"13x5:bgr24", &photo, 195}, {"13x5:rgba32", &photo, 260},
      {"13x5:bgra32", &photo, 260}, {"13x5:gray8", &gray, 65},  {"13x5:gray1", &bits, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.layout);
    TIOParams params;
    params.BMPRAW = ParseRawLayout(c.layout);
    const std::string file = dir.File("out");
    codec::WriteRawBitmap(file, *c.img, params);
    EXPECT_EQ(ReadFile(file).size(), c.size);
    TIEBitmap back;
    codec::ReadRawBitmap(file, back, params);
    EXPECT_TRUE(SamePixels(back, *c.img));
  }
}

TEST(RawBitmap, AGivenLayoutDecidesOverContentAndNames) {
  TempDir dir;
  // Bytes that begin like a JPEG, under a PNG name: read as the raw pixels
  // they are when a layout is given, and as nothing without one.
  const std::string file = dir.File("scan.png");
  const std::string bytes = std::string("\xFF\xD8\xFF\xE0", 4) + std::string(14, '\x20');
  WriteFile(file, bytes);
  TPlainImageHost host;
  TImageEnIO io(&host);
  io.Params.BMPRAW = ParseRawLayout("2x3:rgb24");
  ASSERT_TRUE(io.LoadFromFileAuto(file));
  EXPECT_EQ(io.Params.FileType, 21);
  EXPECT_EQ(Pixel(host.Bitmap(), 1, 2).r, 0x20);
  codec::TImageHeader h;
  ASSERT_TRUE(io.ReadHeaderAuto(file, h));
  EXPECT_EQ(h.Width, 2);
  EXPECT_EQ(h.Height, 3);
  // A name no format claims is written as the format last read.
  io.SaveToFile(dir.File("copy.data"));
  EXPECT_EQ(ReadFile(dir.File("copy.data")), bytes);
}

}  // namespace
}  // namespace silbrix::test
