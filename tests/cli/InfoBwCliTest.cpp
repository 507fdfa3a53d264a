/*
 * Runs the info and bw commands of silbrix-cli on files made in SetUp: a 30x20 JPEG saved at
 * quality 85, the same image as PNG under a name holding a double quote and a backslash, and a
 * text file that is not an image. The tests check the exact stdout of info in both plain and JSON
 * form, the exit statuses, one-line errors, and that bw writes gray pixels in the format named by
 * the output extension and refuses to write over its own input.
 */
#include <gmock/gmock.h>
#include <algorithm>
#include <utility>
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "core/ImageHost.h"
#include "io/TImageEnIO.h"

namespace silbrix {
namespace {

using ::testing::HasSubstr;
using test::Cli;
using test::Quote;


class InfoBw : public ::testing::Test {
 protected:
  test::TempDir dir;
  void SetUp() override {
    TPlainImageHost host;
    test::MakePhotoLike(host.Bitmap(), 30, 20);
    TImageEnIO io(&host);
    io.Params.JPEG_Quality = 85;
    io.SaveToFile(dir.File("photo.jpg"));
    io.SaveToFile(dir.File("we\"ird\\name.png"));
    test::WriteFile(dir.File("notes.txt"), "not an image");
  }
  std::string Q(const std::string& name) { return Quote(dir.File(name)); }
};

// A damaged AV1 stream: the decoding library's own complaints must not
// reach the terminal around the program's one error line.
TEST_F(InfoBw, DamagedAvifGivesOneErrorLine) {
  // The AVIF file is made by the program itself, through resize, so the damage below lands in a
  // real stream.
  auto w = test::Run(Cli() + " resize " + Q("photo.jpg") + " " + Q("photo.avif") + " --width 64");
  ASSERT_EQ(w.status, 0) << w.err;
  const std::string avif = test::ReadFile(dir.File("photo.avif"));
  // mdat + 4 skips the four letters of the box type, so `at` counts from the first byte of the
  // box's data.
  const std::size_t mdat = avif.find("mdat");
  ASSERT_NE(mdat, std::string::npos);
  // An OBU type the decoder does not know; a sequence header it cannot parse.
  for (const auto& [at, value] : {std::pair{0, '\x00'}, std::pair{4, '\xFF'}}) {
    SCOPED_TRACE(at);
    std::string damaged = avif;
    damaged[mdat + 4 + at] = value;
    test::WriteFile(dir.File("damaged.avif"), damaged);
    auto r = test::Run(Cli() + " bw " + Q("damaged.avif") + " " + Q("out.png") + " --overwrite");
    EXPECT_EQ(r.status, 1);
    // One newline means any messages from the decoding library were kept off stderr.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_THAT(r.err, ::testing::StartsWith("silbrix-cli bw: cannot read " + dir.File("damaged.avif")));
  }
}

TEST_F(InfoBw, InfoReportsEachFileAndFailsForTheBadOnes) {
  // Options may follow a file name: --json applies to both files.
  auto r = test::Run(Cli() + " info " + Q("photo.jpg") + " --json " + Q("we\"ird\\name.png"));
  EXPECT_EQ(r.status, 0) << r.err;
  // In the JSON output the quote and backslash in the PNG's name must appear escaped as \" and \\,
  // so that path is spelled out here rather than taken from dir.File.
  EXPECT_EQ(r.out, "{\"path\":\"" + dir.File("photo.jpg") +
                       "\",\"format\":3,\"formatName\":\"JPEG Image\",\"width\":30,\"height\":20,"
                       "\"pixelFormat\":\"ie24RGB\",\"jpegQuality\":85,\"camera\":null,\"lens\":null,\"date\":null,"
                       "\"exposure\":null}\n"
                       "{\"path\":\"" + dir.Path() + "/we\\\"ird\\\\name.png" +
                       "\",\"format\":8,\"formatName\":\"Portable Network Graphics\",\"width\":30,\"height\":20,"
                       "\"pixelFormat\":\"ie24RGB\",\"jpegQuality\":null,\"camera\":null,\"lens\":null,\"date\":null,"
                       "\"exposure\":null}\n");

  // A bad file does not stop the others: the JPEG is still reported on stdout, each failing file
  // is named on stderr, and the overall status is 1.
  r = test::Run(Cli() + " info " + Q("notes.txt") + " " + Q("photo.jpg") + " " + Q("missing.png"));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, dir.File("photo.jpg") + ": JPEG Image (format 3), 30x20, ie24RGB, JPEG quality 85\n");
  EXPECT_THAT(r.err, HasSubstr(dir.File("notes.txt")));
  EXPECT_THAT(r.err, HasSubstr(dir.File("missing.png")));

  // No file at all, or an unknown option, is a usage error.
  EXPECT_EQ(test::Run(Cli() + " info").status, 2);
  EXPECT_EQ(test::Run(Cli() + " info --bogus " + Q("photo.jpg")).status, 2);
}

TEST_F(InfoBw, BwWritesGrayByTheOutputExtensionAndNeverOverItsInput) {
  auto r = test::Run(Cli() + " bw " + Q("photo.jpg") + " " + Q("gray.png"));
  ASSERT_EQ(r.status, 0) << r.err;
  TPlainImageHost host;
  TImageEnIO io(&host);
  ASSERT_TRUE(io.LoadFromFileAuto(dir.File("gray.png")));
  // The ".png" extension alone chooses the output format, here PNG, even though the input is a
  // JPEG.
  EXPECT_EQ(io.Params.FileType, 8);
  const TIEBitmap& bmp = *host.CurrentBitmap();
  ASSERT_EQ(bmp.Width(), 30);
  for (int y = 0; y < bmp.Height(); ++y)
    for (int x = 0; x < bmp.Width(); ++x) {
      const auto p = test::Pixel(bmp, x, y);
      // Gray means equal red, green and blue in every pixel.
      ASSERT_TRUE(p.r == p.g && p.g == p.b) << x << "," << y;
    }

  const std::string before = test::ReadFile(dir.File("photo.jpg"));
  // "/./photo.jpg" names the input file under another spelling; the refusal must see through that
  // and leave the file unchanged.
  r = test::Run(Cli() + " bw " + Q("photo.jpg") + " " + Quote(dir.Path() + "/./photo.jpg"));
  EXPECT_EQ(r.status, 2);
  EXPECT_THAT(r.err, HasSubstr("refusing to write over"));
  EXPECT_EQ(test::ReadFile(dir.File("photo.jpg")), before);

  struct Case {
    std::string args;
    int status;
  } const cases[] = {
      {Q("photo.jpg"), 2},
      {Q("missing.jpg") + " " + Q("out.jpg"), 1},
      {Q("notes.txt") + " " + Q("out.jpg"), 1},
      {Q("photo.jpg") + " " + Q("no-folder/out.jpg"), 1},
  };
  for (const auto& c : cases) {
    r = test::Run(Cli() + " bw " + c.args);
    EXPECT_EQ(r.status, c.status) << c.args;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
  // None of the failing runs may leave out.jpg behind.
  EXPECT_FALSE(test::Exists(dir.File("out.jpg")));
}

}  // namespace
}  // namespace silbrix
