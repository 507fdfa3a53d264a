#include <gtest/gtest.h>

#include "TestSupport.h"
#include "io/TImageEnIO.h"

namespace silbrix {
namespace {

// Camera fields stored by containers other than JPEG and PNG reach the
// parameters too, so a converted TIFF or WebP keeps them; a WebP is turned
// upright by its orientation tag.
TEST(ContainerExif, TiffAndWebPCarryCameraFields) {
  test::TempDir dir;
  for (const std::string ext : {"tif", "webp", "heic"}) {
    const std::string path = dir.File("photo." + ext);
    {
      TPlainImageHost host;
      test::Fill24(host.Bitmap(), 40, 20, [](int x, int) { return test::RGB{x < 20 ? 250 : 10, 30, 30}; });
      TImageEnIO io(&host);
      io.Params.JPEG_Quality = 95;
      io.SaveToFile(path, 0);
    }
    const std::string orient = ext == "webp" ? " -M'set Exif.Image.Orientation 6'" : "";
    auto r = test::Run("exiv2 -M'set Exif.Image.Make Testkamera' -M'set Exif.Photo.DateTimeOriginal 2023:01:02 03:04:05'" +
                       orient + " " + test::Quote(path));
    if (ext == "heic" && r.status != 0) continue;  // exiv2 may not write HEIF containers
    ASSERT_EQ(r.status, 0) << ext << ": " << r.err;
    TPlainImageHost host;
    TImageEnIO io(&host);
    ASSERT_TRUE(io.LoadFromFileAuto(path)) << ext;
    EXPECT_TRUE(io.Params.EXIF_HasEXIFData) << ext;
    EXPECT_FALSE(io.Params.EXIF_Raw.empty()) << ext;
    if (ext == "webp") {
      // Orientation 6: the stored top row becomes the right column.
      ASSERT_EQ(host.Bitmap().Width(), 20);
      ASSERT_EQ(host.Bitmap().Height(), 40);
      EXPECT_GT(test::Pixel(host.Bitmap(), 10, 5).r, 200);
      EXPECT_LT(test::Pixel(host.Bitmap(), 10, 35).r, 60);
    }
    // Saved as JPEG, the fields travel on.
    io.Params.EXIF_HasEXIFData = true;
    const std::string out = dir.File("out-" + ext + ".jpg");
    io.SaveToFile(out, 0);
    auto make = test::Run("exiv2 -q -K Exif.Image.Make -Pv " + test::Quote(out));
    EXPECT_EQ(make.out, "Testkamera\n") << ext;
    auto strips = test::Run("exiv2 -q -K Exif.Image.StripOffsets -Pv " + test::Quote(out));
    EXPECT_EQ(strips.out, "") << ext;
  }
}

}  // namespace
}  // namespace silbrix
