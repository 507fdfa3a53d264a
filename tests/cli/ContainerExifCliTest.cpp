/*
 * Checks that camera tags survive the command-line converter. For each container, a synthetic
 * photo is saved with TImageEnIO, an external tool stamps EXIF tags into it, then `convert` and
 * `info` are run and the result's tags are read back with exiv2. A second test converts to HEIC
 * and reads the tags through `info --json`.
 */
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "io/TImageEnIO.h"

namespace silbrix {
namespace {

using test::Cli;
using test::Quote;

// Prints only the value of one EXIF key. The output keeps exiv2's trailing newline, which is why
// the expected strings end in "\n".
std::string Tag(const std::string& file, const std::string& key) {
  return test::Run("exiv2 -q -K " + key + " -Pv " + Quote(file)).out;
}

// Camera data written into each container that carries EXIF reach the
// converted file, and `info` shows them from the source. exiv2 writes the
// tags where it can; it reads but cannot write HEIF and AVIF, where exiftool
// writes them.
TEST(ContainerExifCli, CameraDataSurviveConvertFromEveryContainer) {
  test::TempDir dir;
  struct Case {
    const char* ext;
    bool exiv2;  // else exiftool
  };
  const Case cases[] = {{"jpg", true},  {"png", true},   {"tif", true}, {"webp", true},
                        {"jp2", true},  {"heic", false}, {"avif", false}};
  for (const Case& c : cases) {
    const std::string src = dir.File(std::string("camera.") + c.ext);
    {
      TPlainImageHost host;
      test::MakePhotoLike(host.Bitmap(), 64, 48, 3);
      TImageEnIO io(&host);
      io.SaveToFile(src, 0);
    }
    // Each tagging tool gets the same five tags in its own syntax; the f-number is given as the
    // fraction 56/10 to exiv2 and as 5.6 to exiftool.
    const auto w =
        c.exiv2 ? test::Run("exiv2 -M'set Exif.Image.Make Testkamera' -M'set Exif.Image.Model TK-9' "
                            "-M'set Exif.Photo.DateTimeOriginal 2023:01:02 03:04:05' "
                            "-M'set Exif.Photo.ExposureTime 1/250' -M'set Exif.Photo.FNumber 56/10' " +
                            Quote(src))
                : test::Run("exiftool -q -overwrite_original -Make=Testkamera -Model=TK-9 "
                            "'-DateTimeOriginal=2023:01:02 03:04:05' -ExposureTime=1/250 -FNumber=5.6 " +
                            Quote(src));
    // If tagging fails, every later check would fail for the wrong reason, so the test stops here.
    ASSERT_EQ(w.status, 0) << c.ext << ": " << w.err;

    const std::string out = dir.File(std::string("out-") + c.ext + ".jpg");
    const auto r = test::Run(Cli() + " convert " + Quote(src) + " -o " + Quote(out));
    ASSERT_EQ(r.status, 0) << c.ext << ": " << r.err;
    EXPECT_EQ(Tag(out, "Exif.Image.Make"), "Testkamera\n") << c.ext;
    EXPECT_EQ(Tag(out, "Exif.Image.Model"), "TK-9\n") << c.ext;
    EXPECT_EQ(Tag(out, "Exif.Photo.DateTimeOriginal"), "2023:01:02 03:04:05\n") << c.ext;
    // The Software tag is set by the converter rather than copied from the source, so only its
    // prefix is checked.
    EXPECT_EQ(Tag(out, "Exif.Image.Software").rfind("Silbrix Freeware Convert by ", 0), 0u) << c.ext;

    const auto info = test::Run(Cli() + " info " + Quote(src));
    ASSERT_EQ(info.status, 0) << info.err;
    // `info` joins make and model into one camera line, and exposure time with f-number into one
    // exposure line.
    EXPECT_NE(info.out.find("\n  camera: Testkamera TK-9\n"), std::string::npos) << c.ext << ": " << info.out;
    EXPECT_NE(info.out.find("\n  date: 2023:01:02 03:04:05\n"), std::string::npos) << c.ext << ": " << info.out;
    EXPECT_NE(info.out.find("\n  exposure: 1/250 s, f/5.6\n"), std::string::npos) << c.ext << ": " << info.out;
  }
}

// HEIF results carry the EXIF block too, so a HEIC made by Silbrix still
// names the camera.
TEST(ContainerExifCli, HeifResultsKeepCameraData) {
  test::TempDir dir;
  const std::string src = dir.File("camera.jpg");
  {
    TPlainImageHost host;
    test::MakePhotoLike(host.Bitmap(), 64, 48, 4);
    TImageEnIO io(&host);
    io.SaveToFile(src, 0);
  }
  ASSERT_EQ(test::Run("exiv2 -M'set Exif.Image.Make Testkamera' " + Quote(src)).status, 0);
  // With no -o, the output goes beside the source as its name plus "_bw" with the new extension,
  // which gives camera_bw.heic.
  const auto r = test::Run(Cli() + " convert " + Quote(src) + " --format heic");
  ASSERT_EQ(r.status, 0) << r.err;
  const auto info = test::Run(Cli() + " info --json " + Quote(dir.File("camera_bw.heic")));
  ASSERT_EQ(info.status, 0) << info.err;
  EXPECT_NE(info.out.find("\"camera\":\"Testkamera\""), std::string::npos) << info.out;
  // No lens tag was written, so the JSON reports the lens as null.
  EXPECT_NE(info.out.find("\"lens\":null"), std::string::npos) << info.out;
}

}  // namespace
}  // namespace silbrix
