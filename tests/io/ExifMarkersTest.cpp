/*
 * Checks that ApplyOrientation turns bitmaps upright for each EXIF orientation value, and that
 * JPEG camera metadata survives loading and saving. The ExifCarry fixture builds a sideways phone
 * photo: exiv2 sets its tags, and a comment, a colour-profile segment and an Adobe segment are
 * spliced in by hand. The tests load that photo through Doc, which turns it upright, then save it
 * as JPEG or PNG. They read the tags back by running exiv2 and the JPEG segments with
 * test::Segments, so the exiv2 tool must be on the path.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "IoFixtures.h"
#include "io/Orientation.h"

namespace silbrix {
namespace {

using ::testing::HasSubstr;
using test::Doc;
using test::RGB;

TEST(ApplyOrientation, EachTagStandsUpright) {
  // a b c      source pixels, values 1..6
  // d e f
  struct Case {
    // Values 5 to 8 swap the sides, turning the 3x2 source into 2x3; the other values keep 3x2.
    int orientation, w, h;
    std::vector<int> rows;  // expected values, row by row
  } const cases[] = {
      {1, 3, 2, {1, 2, 3, 4, 5, 6}}, {2, 3, 2, {3, 2, 1, 6, 5, 4}}, {3, 3, 2, {6, 5, 4, 3, 2, 1}},
      {4, 3, 2, {4, 5, 6, 1, 2, 3}}, {5, 2, 3, {1, 4, 2, 5, 3, 6}}, {6, 2, 3, {4, 1, 5, 2, 6, 3}},
      {7, 2, 3, {6, 3, 5, 2, 4, 1}}, {8, 2, 3, {3, 6, 2, 5, 1, 4}}, {0, 3, 2, {1, 2, 3, 4, 5, 6}},
      {9, 3, 2, {1, 2, 3, 4, 5, 6}},
  };
  // For example, value 6 turns the source clockwise, so its rows read d a, e b, f c, which is
  // {4,1,5,2,6,3}; values 0 and 9 lie outside 1..8 and leave the pixels as they are.
  for (const auto& c : cases) {
    TIEBitmap bmp;
    test::Fill24(bmp, 3, 2, [](int x, int y) { return RGB{1 + x + 3 * y, 0, 0}; });
    ApplyOrientation(bmp, c.orientation);
    ASSERT_EQ(bmp.Width(), c.w) << c.orientation;
    ASSERT_EQ(bmp.Height(), c.h) << c.orientation;
    std::vector<int> got;
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) got.push_back(test::Pixel(bmp, x, y).r);
    EXPECT_EQ(got, c.rows) << "orientation " << c.orientation;
  }
  // One-bit images turn the same way: a single white pixel at (2, 0) of a
  // 10x3 image lands at (2, 2) of the 3x10 result under orientation 6.
  TIEBitmap bits(10, 3, ie1g);
  // 0x20 is bit 5 counting from the high bit, so it is pixel x=2 of row 0; a clockwise turn of a
  // height-3 image sends (x,y) to (3-1-y, x), which is (2,2).
  bits.GetScanLine(0)[0] = 0x20;
  ApplyOrientation(bits, 6);
  ASSERT_EQ(bits.PixelFormat(), ie1g);
  ASSERT_EQ(bits.Width(), 3);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 3; ++x)
      EXPECT_EQ((bits.GetScanLine(y)[0] >> (7 - x)) & 1, (x == 2 && y == 2) ? 1 : 0) << x << "," << y;
}

class ExifCarry : public ::testing::Test {
 protected:
  test::TempDir dir;
  // Only stdout is kept; the status and stderr are dropped, so a failed exiv2 run shows up only as
  // a wrong value.
  std::string Exiv2(const std::string& args) {
    const auto r = test::Run("exiv2 " + args);
    return r.out;
  }
  // Trims the newline and spaces that exiv2 prints after the value, so callers can compare it
  // exactly.
  std::string Tag(const std::string& key, const std::string& file) {
    std::string v = Exiv2("-q -K " + key + " -Pv " + test::Quote(file));
    while (!v.empty() && (v.back() == '\n' || v.back() == ' ')) v.pop_back();
    return v;
  }
  // A phone photo: stored sideways (40x20 quadrants), tagged orientation 6,
  // with camera tags, a comment, a colour profile segment and an Adobe
  // segment.
  std::string PhonePhoto() {
    TIEBitmap img;
    test::Quadrants(img, 40, 20);
    const std::string path = dir.File("phone.jpg");
    test::Save(img, path);
    const auto r = test::Run("exiv2 -q -M'set Exif.Image.Make Phonemaker' -M'set Exif.Image.Model P 7' "
                             "-M'set Exif.Photo.DateTimeOriginal 2021:06:05 04:03:02' "
                             "-M'set Exif.Image.Software Camera 1.0' -M'set Exif.Image.Orientation 6' " +
                             test::Quote(path));
    EXPECT_EQ(r.status, 0) << r.err;
    // A comment, a colour-profile segment and an Adobe segment (transform 1:
    // YCbCr, as the stream is) right after SOI.
    std::string bytes = test::ReadFile(path);
    // Splices the segments in at offset 2, right after SOI. The length is given because the
    // literal holds NUL bytes; 9 = 4 + "hello", 18 = 2 + the length field's 16, and 16 = 2 + 14.
    // "Adobe" starts a new literal so that its A and d are not read as more hex digits of \x0E.
    bytes.insert(2, std::string("\xFF\xFE\x00\x07hello"
                                "\xFF\xE2\x00\x10ICC_PROFILE\x00\x01\x01"
                                "\xFF\xEE\x00\x0E" "Adobe\x00\x64\x00\x00\x00\x00\x01",
                                9 + 18 + 16));
    test::WriteFile(path, bytes);
    return path;
  }
};

TEST_F(ExifCarry, ReadingTurnsUprightAndKeepsTheTags) {
  const std::string src = PhonePhoto();
  Doc d;
  // Starts with a stale value, so the test shows that loading replaces it with the file's own
  // software tag.
  d.io.Params.EXIF_Software = "stale";
  ASSERT_TRUE(d.io.LoadFromFileAuto(src));
  // Sideways 40x20 with red, green / blue, white turned clockwise.
  ASSERT_EQ(d.Bmp().Width(), 20);
  ASSERT_EQ(d.Bmp().Height(), 40);
  // The clockwise turn moves the stored top-left red quadrant to the top right and the stored
  // bottom-left blue quadrant to the top left.
  EXPECT_TRUE(test::Near(test::Pixel(d.Bmp(), 5, 10), RGB{0, 0, 255}));
  EXPECT_TRUE(test::Near(test::Pixel(d.Bmp(), 15, 10), RGB{255, 0, 0}));
  EXPECT_TRUE(test::Near(test::Pixel(d.Bmp(), 5, 30), RGB{255, 255, 255}));
  EXPECT_TRUE(test::Near(test::Pixel(d.Bmp(), 15, 30), RGB{0, 255, 0}));
  EXPECT_TRUE(d.io.Params.EXIF_HasEXIFData);
  EXPECT_EQ(d.io.Params.EXIF_Orientation, 6);
  EXPECT_EQ(d.io.Params.EXIF_Software, "Camera 1.0");
  // 3 is JPEG's format number; 8, checked below, is PNG's.
  EXPECT_EQ(d.io.Params.FileType, 3);

  // Reading a file without EXIF clears the fields.
  test::Save(d.Bmp(), dir.File("plain.png"));
  Doc e;
  // Carries every field over from the JPEG load, so the PNG read must actively clear them.
  e.io.Params = d.io.Params;
  ASSERT_TRUE(e.io.LoadFromFileAuto(dir.File("plain.png")));
  EXPECT_FALSE(e.io.Params.EXIF_HasEXIFData);
  EXPECT_TRUE(e.io.Params.EXIF_Software.empty());
  EXPECT_TRUE(e.io.Params.EXIF_Raw.empty());
  EXPECT_TRUE(e.io.Params.JPEG_Markers.empty());
  EXPECT_EQ(e.io.Params.FileType, 8);
}

TEST_F(ExifCarry, SavingWritesOrientationOneSoftwareThumbnailAndTheOtherSegments) {
  const std::string src = PhonePhoto();
  for (const std::string out : {"out.jpg", "out.png"}) {
    Doc d;
    ASSERT_TRUE(d.io.LoadFromFileAuto(src));
    d.io.Params.EXIF_HasEXIFData = true;
    d.io.Params.EXIF_Software = "Silbrix 3.5";
    auto thumb = std::make_shared<TIEBitmap>();
    test::Fill24(*thumb, 16, 32, [](int, int) { return RGB{200, 200, 200}; });
    d.io.Params.EXIF_Bitmap = thumb;
    const std::string path = dir.File(out);
    // The pixels are already upright, so the file must say orientation 1; the reload below must
    // then stay 20 wide.
    d.io.SaveToFile(path);

    EXPECT_EQ(Tag("Exif.Image.Orientation", path), "1") << out;
    EXPECT_EQ(Tag("Exif.Image.Software", path), "Silbrix 3.5") << out;
    EXPECT_EQ(Tag("Exif.Image.Make", path), "Phonemaker") << out;
    EXPECT_EQ(Tag("Exif.Image.Model", path), "P 7") << out;
    EXPECT_EQ(Tag("Exif.Photo.DateTimeOriginal", path), "2021:06:05 04:03:02") << out;

    // The thumbnail, extracted by exiv2, is the one given.
    test::Run("cd " + test::Quote(dir.Path()) + " && exiv2 -q -f -et " + test::Quote(out));
    const std::string stem = out.substr(0, out.find('.'));
    Doc t;
    ASSERT_TRUE(t.io.LoadFromFileAuto(dir.File(stem + "-thumb.jpg"))) << out;
    EXPECT_EQ(t.Bmp().Width(), 16);
    EXPECT_EQ(t.Bmp().Height(), 32);

    // Reading the result again turns nothing.
    Doc again;
    ASSERT_TRUE(again.io.LoadFromFileAuto(path));
    EXPECT_EQ(again.Bmp().Width(), 20);
    EXPECT_EQ(again.io.Params.EXIF_Orientation, 1);
  }
  // Only the JPEG output has segments to scan; its pass through the loop has already written it.
  const auto segs = test::Segments(test::ReadFile(dir.File("out.jpg")));
  int exif = 0, com = 0, icc = 0, adobe = 0, jfif = 0;
  for (const auto& s : segs) {
    // rfind(..., 0) == 0 is a starts-with test; the Exif header is built with an explicit length
    // because it ends in two NUL bytes.
    exif += s.marker == 0xE1 && s.data.rfind(std::string("Exif\0\0", 6), 0) == 0;
    com += s.marker == 0xFE && s.data == "hello";
    icc += s.marker == 0xE2 && s.data.rfind("ICC_PROFILE", 0) == 0;
    adobe += s.marker == 0xEE;
    jfif += s.marker == 0xE0;
  }
  EXPECT_EQ(exif, 1);
  EXPECT_EQ(com, 1);
  EXPECT_EQ(icc, 1);
  // The Adobe segment must be dropped, while the comment and the profile carry over and exactly
  // one JFIF segment is written.
  EXPECT_EQ(adobe, 0);
  EXPECT_EQ(jfif, 1);
}

TEST_F(ExifCarry, WithoutTheFlagNoExifIsWritten) {
  const std::string src = PhonePhoto();
  Doc d;
  ASSERT_TRUE(d.io.LoadFromFileAuto(src));
  d.io.Params.EXIF_HasEXIFData = false;
  d.io.SaveToFile(dir.File("bare.jpg"));
  // With the flag cleared, no APP1 segment may appear, although the source photo had EXIF.
  for (const auto& s : test::Segments(test::ReadFile(dir.File("bare.jpg")))) EXPECT_NE(s.marker, 0xE1);
}

}  // namespace
}  // namespace silbrix
