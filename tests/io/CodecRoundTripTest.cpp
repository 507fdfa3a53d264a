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
