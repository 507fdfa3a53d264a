// Wireless bitmaps hold one bit per pixel: a one-bit image comes back
// exactly, anything else as black and white split at the middle gray.
#include <gtest/gtest.h>

#include "CodecTestSupport.h"
#include "TestSupport.h"
#include "io/IOError.h"

namespace silbrix::test {
namespace {

TEST(Wbmp, RoundTrip) {
  struct Case {
    const char* what;
    int w, h;
    bool oneBit;
  } const cases[] = {{"one-bit, odd width", 29, 13, true}, {"one-bit, 200 wide (two-byte size)", 200, 3, true},
                     {"colour, thresholded", 37, 11, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    TIEBitmap src, expected, back;
    if (c.oneBit) {
      MakeOneBit(src, c.w, c.h);
      expected.Assign(src);
    } else {
      MakePhotoLike(src, c.w, c.h, 4);
      expected.Allocate(c.w, c.h, ie1g);
      for (int y = 0; y < c.h; ++y)
        for (int x = 0; x < c.w; ++x) {
          const RGB p = Pixel(src, x, y);
          // A sum of 384 or more means an average of at least 128, so that pixel is set; bits run
          // from the high bit down, so x = 10 lands in byte 1 under mask 0x20.
          if (p.r + p.g + p.b >= 384) expected.GetScanLine(y)[x >> 3] |= static_cast<std::uint8_t>(0x80 >> (x & 7));
        }
    }
    TIOParams params;
    const std::string file = dir.File("x.wbmp");
    codec::WriteWBMP(file, src, params);
    codec::ReadWBMP(file, back, params);
    ASSERT_EQ(back.PixelFormat(), ie1g);
    EXPECT_TRUE(SamePixels(expected, back));
    // A width over 127 adds one byte to the size. For example, 200x3 gives 4 + 1 + 25 * 3 = 80
    // bytes, and 29x13 gives 4 + 4 * 13 = 56.
    EXPECT_EQ(ReadFile(file).size(), 4u + (c.w > 127 ? 1u : 0u) + (c.w + 7u) / 8u * static_cast<unsigned>(c.h));
  }
}

TEST(Icon, RefusesImagesLargerThan256) {
  TempDir dir;
  TIEBitmap src;
  MakePhotoLike(src, 257, 10);
  TIOParams params;
  // A width of 257 must throw before anything reaches disk, and the message must name the 256x256
  // limit.
  try {
    codec::WriteICO(dir.File("big.ico"), src, params);
    ADD_FAILURE() << "wrote a 257-pixel icon";
  } catch (const TIOError& e) {
    EXPECT_NE(std::string(e.what()).find("256x256"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(Exists(dir.File("big.ico")));
  // Exactly 256x256 is still allowed and must come back pixel for pixel.
  MakePhotoLike(src, 256, 256);
  TIEBitmap back;
  codec::WriteICO(dir.File("max.ico"), src, params);
  codec::ReadICO(dir.File("max.ico"), back, params);
  EXPECT_TRUE(SamePixels(src, back));
}

TEST(Psd, BitmapModeStaysOneBitWithBlackAsOne) {
  // 10x2, raw: row 0 black at x = 0 and x = 9, row 1 all black.
  std::string psd("8BPS\0\1\0\0\0\0\0\0\0\1" "\0\0\0\2" "\0\0\0\x0A" "\0\1\0\0", 26);
  // Each 10-pixel row takes two bytes. 0x80 then 0x40 set x = 0 and x = 9, and 0xFF then 0xC0 set
  // all ten pixels of row 1.
  psd += std::string(12, '\0') + std::string("\0\0", 2) + std::string("\x80\x40\xFF\xC0", 4);
  TempDir dir;
  WriteFile(dir.File("bits.psd"), psd);
  TIEBitmap got;
  TIOParams params;
  codec::ReadPSD(dir.File("bits.psd"), got, params);
  ASSERT_EQ(got.PixelFormat(), ie1g);
  ASSERT_EQ(got.Width(), 10);
  got.ConvertTo(ie24RGB);
  for (int x = 0; x < 10; ++x) {
    // A set bit must read back as black (0) and a clear bit as white (255).
    EXPECT_EQ(Pixel(got, x, 0).r, x == 0 || x == 9 ? 0 : 255) << x;
    EXPECT_EQ(Pixel(got, x, 1).r, 0) << x;
  }
}

}  // namespace
}  // namespace silbrix::test
