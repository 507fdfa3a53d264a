#include <gtest/gtest.h>

#include <filesystem>

#include "CodecTestSupport.h"
#include "TestSupport.h"
#include "io/IOError.h"

namespace silbrix::test {
namespace {

namespace fs = std::filesystem;

class CodecRoundTrip : public ::testing::TestWithParam<WritableCodec> {};

TEST_P(CodecRoundTrip, PhotoComesBackExactOrClose) {
  const WritableCodec& c = GetParam();
  TempDir dir;
  TIEBitmap src, back;
  MakePhotoLike(src, 67, 45, 3);  // odd sizes: row padding and chroma edges
  TIOParams params;
  params.JPEG_Quality = 95;
  const std::string file = dir.File(std::string("photo.") + c.ext);
  c.write(file, src, params);
  c.read(file, back, params);
  ASSERT_EQ(back.PixelFormat(), ie24RGB);
  ASSERT_EQ(back.Width(), 67);
  ASSERT_EQ(back.Height(), 45);
  if (c.maxMeanDiff == 0)
    EXPECT_TRUE(SamePixels(src, back));
  else
    EXPECT_LT(MeanAbsDiff(src, back), c.maxMeanDiff);
}

TEST_P(CodecRoundTrip, GrayImageStaysGray) {
  // A converted black-and-white photo: lossless codecs and GIF keep it exactly
  // (gray has at most 256 colours); TIFF and JPEG 2000 store it as one channel.
  const WritableCodec& c = GetParam();
  TempDir dir;
  TIEBitmap src, back;
  Fill24(src, 61, 19, [](int x, int y) {
    const int v = (x * 4 + y * 7) % 256;
    return RGB{v, v, v};
  });
  TIOParams params;
  params.JPEG_Quality = 95;
  const std::string file = dir.File(std::string("gray.") + c.ext);
  c.write(file, src, params);
  c.read(file, back, params);
  ASSERT_EQ(back.PixelFormat(), ie24RGB);
  if (c.maxMeanDiff == 0 || std::string(c.name) == "GIF")
    EXPECT_TRUE(SamePixels(src, back));
  else
    EXPECT_LT(MeanAbsDiff(src, back), c.maxMeanDiff);
}

TEST_P(CodecRoundTrip, OneBitImage) {
  const WritableCodec& c = GetParam();
  // Lossy codecs keep a two-level picture only approximately.
  const bool lossy = c.maxMeanDiff != 0 && std::string(c.name) != "GIF";
  TempDir dir;
  TIEBitmap src, back;
  MakeOneBit(src, 29, 13);
  TIOParams params;
  const std::string file = dir.File(std::string("mono.") + c.ext);
  c.write(file, src, params);
  c.read(file, back, params);
  if (c.oneBit) {
    ASSERT_EQ(back.PixelFormat(), ie1g);
    EXPECT_TRUE(SamePixels(src, back));
  } else {
    TIEBitmap expected;
    expected.Assign(src);
    expected.ConvertTo(ie24RGB);
    if (lossy)
      EXPECT_LT(MeanAbsDiff(expected, back), 4 * c.maxMeanDiff);
    else
      EXPECT_TRUE(SamePixels(expected, back));
  }
}

TEST_P(CodecRoundTrip, FailedWriteKeepsTargetAndLeavesNoTempFile) {
  const WritableCodec& c = GetParam();
  TempDir dir;
  const std::string file = dir.File(std::string("keep.") + c.ext);
  WriteFile(file, "old content");
  TIEBitmap empty;
  TIOParams params;
  EXPECT_THROW(c.write(file, empty, params), TIOError);
  // An unwritable folder: the temporary file cannot even be created.
  TIEBitmap src;
  MakePhotoLike(src, 16, 16);
  const std::string missing = dir.File(std::string("no-such-folder/out.") + c.ext);
  try {
    c.write(missing, src, params);
    ADD_FAILURE() << "write into a missing folder succeeded";
  } catch (const TIOError& e) {
    EXPECT_NE(std::string(e.what()).find(missing), std::string::npos) << e.what();
  }
  EXPECT_EQ(ReadFile(file), "old content");
  int entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.Path())) ++entries;
  EXPECT_EQ(entries, 1);
}

INSTANTIATE_TEST_SUITE_P(Codecs, CodecRoundTrip, ::testing::ValuesIn(WritableCodecs()),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(CodecWrite, ReplacesExistingFileCompletely) {
  TempDir dir;
  const std::string file = dir.File("x.bmp");
  WriteFile(file, std::string(100000, 'x'));
  TIEBitmap src, back;
  MakePhotoLike(src, 10, 10);
  TIOParams params;
  codec::WriteBMP(file, src, params);
  EXPECT_EQ(fs::file_size(file), 14u + 40u + 10u * 32u);
  codec::ReadBMP(file, back, params);
  EXPECT_TRUE(SamePixels(src, back));
}

}  // namespace
}  // namespace silbrix::test

namespace silbrix::test {
namespace {

// The uncompressed formats stream their rows in blocks of about a megabyte:
// pictures larger than a block come back exactly, and a file cut anywhere
// in its rows, at a block's end or in its last row, is an error.
TEST(StreamedRows, LargerThanABlockExactAndCutFilesRefused) {
  struct Case {
    const char* ext;
    codec::Writer write;
    codec::Reader read;
  } const cases[] = {
      {"ppm", codec::WritePNM, codec::ReadPNM},
      {"bmp", codec::WriteBMP, codec::ReadBMP},
      {"tga", codec::WriteTGA, codec::ReadTGA},
  };
  TIEBitmap photo;
  MakePhotoLike(photo, 1001, 700);  // 2.1 MB of rows, odd width: padded BMP rows
  TIEBitmap bits(1001, 700, ie1g);
  for (int y = 0; y < 700; ++y)
    for (int x = 0; x < 1001; ++x)
      if ((x * 7 + y * 3) % 11 < 5) bits.GetScanLine(y)[x >> 3] |= static_cast<std::uint8_t>(0x80 >> (x & 7));
  TempDir dir;
  TIOParams params;
  for (const Case& c : cases) {
    for (const TIEBitmap* src : {&photo, &bits}) {
      if (src == &bits && std::string(c.ext) == "tga") continue;  // Targa has no one-bit form
      SCOPED_TRACE(std::string(c.ext) + (src == &bits ? " one-bit" : " colour"));
      const std::string file = dir.File(std::string("big.") + c.ext);
      c.write(file, *src, params);
      TIEBitmap back;
      c.read(file, back, params);
      EXPECT_TRUE(SamePixels(back, *src));
      const std::string bytes = ReadFile(file);
      for (const std::size_t keep : {bytes.size() - 1, bytes.size() / 2, std::size_t{1} << 20}) {
        if (keep >= bytes.size()) continue;  // one-bit files are smaller than a block
        SCOPED_TRACE(keep);
        const std::string cut = dir.File(std::string("cut.") + c.ext);
        WriteFile(cut, bytes.substr(0, keep));
        TIEBitmap none;
        try {
          c.read(cut, none, params);
          ADD_FAILURE() << "read a cut file";
        } catch (const TIOError& e) {
          EXPECT_NE(std::string(e.what()).find("truncated"), std::string::npos) << e.what();
        }
      }
    }
  }
}

}  // namespace
}  // namespace silbrix::test
