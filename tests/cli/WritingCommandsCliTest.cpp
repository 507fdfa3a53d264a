#include <gtest/gtest.h>

#include <cmath>

#include "TestSupport.h"
#include "io/TImageEnIO.h"

namespace silbrix {
namespace {

using test::Cli;
using test::Quote;

// A 96x64 photo at JPEG quality 90 that a raw developer wrote: its Software
// tag names the developer and its thumbnail is plain red, unlike the picture.
void WriteDeveloperPhoto(const std::string& path) {
  TPlainImageHost host;
  test::Fill24(host.Bitmap(), 96, 64, [](int x, int y) { return test::RGB{40 + x, 100 + y, 170}; });
  TImageEnIO io(&host);
  io.Params.JPEG_Quality = 90;
  io.Params.EXIF_HasEXIFData = true;
  io.Params.EXIF_Software = "RawDeveloper 7.1";
  auto thumb = std::make_shared<TIEBitmap>();
  test::Fill24(*thumb, 48, 32, [](int, int) { return test::RGB{255, 0, 0}; });
  io.Params.EXIF_Bitmap = thumb;
  io.SaveToFile(path, 0);
}

// A master curve that lifts the middle a little.
void WriteCurve(const std::string& path) {
  const unsigned char bytes[] = {0, 4, 0, 5, 0, 3, 0, 0, 0, 0, 0, 150, 0, 128, 0, 255, 0, 255,
                                 0, 2, 0, 0, 0, 0, 0, 255, 0, 255, 0, 2, 0, 0, 0, 0, 0, 255, 0, 255,
                                 0, 2, 0, 0, 0, 0, 0, 255, 0, 255, 0, 2, 0, 0, 0, 0, 0, 255, 0, 255};
  test::WriteFile(path, std::string(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

// Every command that writes an image keeps the source's quality (or takes
// --quality), and stamps the result as the save command does: its own
// Software tag and a thumbnail made from the result, shaped like it.
TEST(WritingCommandsCli, KeepQualityAndRenewSoftwareAndThumbnail) {
  test::TempDir dir;
  const std::string in = dir.File("photo.jpg");
  WriteDeveloperPhoto(in);
  ASSERT_EQ(EstimateJpegQuality(in), 90);
  WriteCurve(dir.File("lift.acv"));
  struct Case {
    const char* name;
    std::string command;  // IN and OUT follow the command name
    std::string extra;
    int thumbW, thumbH;
  };
  const Case cases[] = {
      {"bw", "bw", "", 160, 107},
      {"crop", "crop", "0,0,31,63", 80, 160},
      {"rotate", "rotate", "--left", 107, 160},
      {"resize", "resize", "--width 48", 160, 107},
      {"filter", "filter contrast", "", 160, 107},
      {"curve", "curve", "--acv " + Quote(dir.File("lift.acv")), 160, 107},
  };
  for (const Case& c : cases) {
    for (const int quality : {0, 70, 100}) {
      const std::string out = dir.File(std::string(c.name) + "-" + std::to_string(quality) + ".jpg");
      const std::string q = quality ? " --quality " + std::to_string(quality) : "";
      const auto r = test::Run(Cli() + " " + c.command + " " + Quote(in) + " " + Quote(out) + " " + c.extra + q);
      ASSERT_EQ(r.status, 0) << c.name << ": " << r.err;
      EXPECT_EQ(EstimateJpegQuality(out), quality ? quality : 90) << c.name << q;
      TPlainImageHost host;
      TImageEnIO io(&host);
      ASSERT_TRUE(io.LoadFromFileAuto(out)) << c.name;
      EXPECT_EQ(io.Params.EXIF_Software.rfind("Silbrix Freeware Convert by ", 0), 0u)
          << c.name << ": " << io.Params.EXIF_Software;
      ASSERT_TRUE(io.Params.EXIF_Bitmap) << c.name;
      EXPECT_EQ(io.Params.EXIF_Bitmap->Width(), c.thumbW) << c.name;
      EXPECT_EQ(io.Params.EXIF_Bitmap->Height(), c.thumbH) << c.name;
      const auto px = test::Pixel(*io.Params.EXIF_Bitmap, c.thumbW / 2, c.thumbH / 2);
      EXPECT_GT(px.g, 60) << c.name << ": the thumbnail is still the source's red one";
    }
  }
  // convert writes the same way, with --quality too.
  for (const int quality : {0, 55}) {
    const std::string out = dir.File("convert-" + std::to_string(quality) + ".jpg");
    const std::string q = quality ? " --quality " + std::to_string(quality) : "";
    const auto r = test::Run(Cli() + " convert " + Quote(in) + " -o " + Quote(out) + q);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(EstimateJpegQuality(out), quality ? quality : 90);
  }
}

// --quality outside 1 to 100 is refused before anything is read or written.
TEST(WritingCommandsCli, QualityOutsideItsRangeIsAUsageError) {
  test::TempDir dir;
  const std::string in = dir.File("photo.jpg");
  WriteDeveloperPhoto(in);
  for (const char* bad : {"0", "101", "-5", "high", "90.5"}) {
    for (const std::string cmd : {"bw", "rotate --left", "convert -o"}) {
      const std::string out = dir.File("out.jpg");
      const std::string line = cmd.rfind("convert", 0) == 0
                                   ? Cli() + " " + cmd + " " + Quote(out) + " " + Quote(in) + " --quality " + bad
                                   : Cli() + " " + cmd + " " + Quote(in) + " " + Quote(out) + " --quality " + bad;
      const auto r = test::Run(line);
      EXPECT_EQ(r.status, 2) << cmd << " " << bad << ": " << r.err;
      EXPECT_NE(r.err.find("1 to 100"), std::string::npos) << r.err;
      EXPECT_FALSE(test::Exists(out)) << cmd << " " << bad;
    }
  }
}

}  // namespace
}  // namespace silbrix
