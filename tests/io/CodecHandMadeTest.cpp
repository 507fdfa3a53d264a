// Byte-exact files for the encodings no installed tool writes: Targa runs
// that cross row ends, other origins and 16-bit pixels, BMP RLE4 with deltas.
#include <gtest/gtest.h>

#include "CodecTestSupport.h"
#include "TestSupport.h"

namespace silbrix::test {
namespace {

std::string Bytes(std::initializer_list<int> v) {
  std::string s;
  for (int b : v) s += static_cast<char>(b);
  return s;
}

TIEBitmap ReadWith(codec::Reader read, const std::string& data, const char* ext) {
  TempDir dir;
  const std::string file = dir.File(std::string("f.") + ext);
  WriteFile(file, data);
  TIEBitmap out;
  TIOParams params;
  read(file, out, params);
  return out;
}

std::string Rows(const TIEBitmap& b) {
  std::string s;
  for (int y = 0; y < b.Height(); ++y) {
    for (int x = 0; x < b.Width(); ++x) {
      const RGB p = Pixel(b, x, y);
      s += p.r == 255 && p.g == 0 && p.b == 0 ? 'R' : p.r == 0 && p.g == 255 && p.b == 0 ? 'G'
           : p.r == 0 && p.g == 0 && p.b == 255 ? 'B' : p.r == 0 && p.g == 0 && p.b == 0 ? 'k' : '?';
    }
    s += '/';
  }
  return s;
}

TEST(CodecTgaHandMade, OriginsRunsAcrossRowsAnd16Bit) {
  const std::string head3x2 = Bytes({0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 2, 0, 24});
  // A run of 4 red crosses from the first stored row into the second, then
  // two literal pixels: green, blue.
  const std::string rle = Bytes({0x83, 0, 0, 255, 0x01, 0, 255, 0, 255, 0, 0});
  struct Case {
    const char* name;
    std::string file;
    const char* rows;
  } cases[] = {
      {"bottom-left", head3x2 + Bytes({0x00}) + rle, "RGB/RRR/"},
      {"top-left", head3x2 + Bytes({0x20}) + rle, "RRR/RGB/"},
      {"top-right", head3x2 + Bytes({0x30}) + rle, "RRR/BGR/"},
      // 16-bit true colour, uncompressed, top-left: A1R5G5B5 little-endian.
      {"16-bit", Bytes({0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 1, 0, 16, 0x20, 0x00, 0x7C, 0xE0, 0x03, 0x1F, 0x00}),
       "RGB/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Rows(ReadWith(codec::ReadTGA, c.file, "tga")), c.rows);
  }
}

TEST(CodecBmpHandMade, Rle4WithDeltaAndAbsoluteRuns) {
  // 4x3, 4-bit palette k, R, G, B. Bottom row: run of 4 alternating R,G.
  // Middle row: delta (+1, 0) then absolute run B, B, B. Top row: end of
  // bitmap right away, so it keeps index 0 (black).
  std::string palette = Bytes({0, 0, 0, 0, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 0});
  std::string data = Bytes({4, 0x12, 0, 0, 0, 2, 1, 0, 0, 3, 0x33, 0x30, 0, 1});
  std::string bmp = "BM" + Bytes({0, 0, 0, 0, 0, 0, 0, 0, 70, 0, 0, 0, 40, 0, 0, 0, 4, 0, 0, 0, 3, 0, 0, 0, 1, 0, 4, 0,
                                  2, 0, 0, 0}) +
                    std::string(12, '\0') + Bytes({4, 0, 0, 0, 0, 0, 0, 0}) + palette + data;
  EXPECT_EQ(Rows(ReadWith(codec::ReadBMP, bmp, "rle")), "kkkk/kBBB/RGRG/");
}

}  // namespace
}  // namespace silbrix::test
