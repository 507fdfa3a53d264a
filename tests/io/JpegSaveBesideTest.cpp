// The JPEG writer's two ways to the same bytes: the EXIF segment spliced
// into a stream encoded beside it, and gray pictures handed to libjpeg as
// their luma plane.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "IoFixtures.h"
#include "io/IOError.h"
#include "io/JpegMemory.h"

namespace silbrix {
namespace {

using ::testing::HasSubstr;
using test::RGB;

// Copies the encoder's size bytes into a vector so that two encodings compare with ==.
std::vector<std::uint8_t> Bytes(const jpeg::Encoded& e) { return {e.data.get(), e.data.get() + e.size}; }

TJpegMarker Marker(std::uint8_t m, const std::string& text) {
  return TJpegMarker{m, std::vector<std::uint8_t>(text.begin(), text.end())};
}

// The images of the tables below: colour, gray, tiny, odd-sized.
enum class Kind { Colour, Gray, GrayGradient };
// Seed 7 fixes the photo-like content. Gray copies each pixel's green into all three channels, and
// GrayGradient draws a ramp across the width plus the row number, wrapping at 256.
void Make(TIEBitmap& bmp, Kind kind, int w, int h) {
  test::MakePhotoLike(bmp, w, h, 7);
  if (kind == Kind::Colour) return;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      TRGB& p = bmp.Row24(y)[x];
      // max(1, w - 1) keeps a picture 1 pixel wide from dividing by zero; at w = 17, x = 16 gives
      // 255, and row 1 wraps that to 0.
      const std::uint8_t v = kind == Kind::Gray ? p.g : static_cast<std::uint8_t>((x * 255 / std::max(1, w - 1) + y) & 255);
      p = TRGB{v, v, v};
    }
}

// The serial encode gets EXIF ahead of the other markers. Encoding without it and inserting its
// segment bytes at the reported gap must give the same stream byte for byte, for colour and gray,
// with and without JFIF, and down to 1x1.
TEST(JpegSplice, SegmentAtTheGapGivesTheBytesOfTheSerialEncode) {
  const TJpegMarker exif = Marker(0xE1, std::string("Exif\0\0", 6) + std::string(300, 'x'));
  const std::vector<TJpegMarker> others = {Marker(0xE2, "ICC_PROFILE" + std::string(40, '\1')),
                                           Marker(0xE1, "http://ns.adobe.com/xap/1.0/<x/>"), Marker(0xFE, "comment")};
  struct Case {
    const char* name;
    Kind kind;
    int w, h, quality;
    bool jfif;
    std::vector<TJpegMarker> markers;
  } const cases[] = {
      {"colour, JFIF, no other markers", Kind::Colour, 61, 37, 90, true, {}},
      {"colour, no JFIF, ICC XMP COM", Kind::Colour, 61, 37, 75, false, others},
      {"gray, JFIF, ICC XMP COM", Kind::Gray, 40, 33, 90, true, others},
      {"gray, no JFIF", Kind::GrayGradient, 17, 9, 100, false, {}},
      {"tiny colour", Kind::Colour, 1, 1, 1, true, others},
      {"tiny gray", Kind::Gray, 2, 1, 50, true, {}},
  };
  for (const Case& c : cases) {
    TIEBitmap bmp;
    Make(bmp, c.kind, c.w, c.h);
    std::vector<TJpegMarker> all = {exif};
    all.insert(all.end(), c.markers.begin(), c.markers.end());
    const std::vector<std::uint8_t> serial = Bytes(jpeg::Encode(bmp, c.quality, all, c.jfif, "t"));
    const jpeg::TEncodedWithGap split = jpeg::EncodeWithGap(bmp, c.quality, c.markers, c.jfif, "t");
    const std::vector<std::uint8_t> segment = jpeg::SegmentBytes(exif, "t");
    std::vector<std::uint8_t> spliced = Bytes(split.bytes);
    // Checked as an ASSERT so that an out-of-range gap stops the case before insert gets a bad
    // iterator.
    ASSERT_LE(split.gap, spliced.size()) << c.name;
    spliced.insert(spliced.begin() + static_cast<std::ptrdiff_t>(split.gap), segment.begin(), segment.end());
    EXPECT_EQ(spliced, serial) << c.name;
    // Right after the start of the stream and its JFIF header.
    EXPECT_EQ(split.gap, c.jfif ? 20u : 2u) << c.name;
  }
}

TEST(JpegSplice, SegmentLongerThanJpegAllowsIsRefused) {
  // A 65533-byte payload plus two marker bytes and two length bytes makes 65537, with its length
  // field at 65535, the most 16 bits hold. One byte more must throw, and the message carries the
  // path given as the last argument.
  EXPECT_EQ(jpeg::SegmentBytes(Marker(0xE1, std::string(65533, 'a')), "t").size(), 65537u);
  try {
    jpeg::SegmentBytes(Marker(0xE1, std::string(65534, 'a')), "/x/out.jpg");
    FAIL() << "no error";
  } catch (const TIOError& e) {
    EXPECT_THAT(e.what(), HasSubstr("/x/out.jpg"));
  }
}

// A save as the convert does it: new thumbnail and Software tag, then the
// file, on one thread (stamp first) or two (stamp beside the encoding).
class SaveBeside : public ::testing::Test {
 protected:
  test::TempDir dir;

  // The callback passed to SaveToFile is the stamp. It drops the old thumbnail, builds a 160x160
  // one, marks EXIF as present and sets the Software tag, then runs extra last so that a case can
  // undo a setting or throw.
  std::string Save(test::Doc& d, const std::string& name, int threads,
                   const std::function<void()>& extra = {}) {
    d.io.Threads = threads;
    const std::string path = dir.File(name);
    d.io.SaveToFile(path, 0, [&d, &extra] {
      d.io.Params.EXIF_Bitmap.reset();
      d.io.UpdateEXIFThumbnail(160, 160, rfTriangle, true);
      d.io.Params.EXIF_HasEXIFData = true;
      d.io.Params.EXIF_Software = "Silbrix test";
      if (extra) extra();
    });
    return path;
  }
};

// Each case is saved once per thread count into a fresh Doc. The two files must match byte for
// byte, the thumbnails left in Params must match pixel for pixel, and the file must hold one Exif
// APP1 segment exactly when the case keeps EXIF.
TEST_F(SaveBeside, FileIsTheSameOnOneAndTwoThreads) {
  const std::vector<TJpegMarker> kept = {Marker(0xE2, "ICC_PROFILE" + std::string(64, '\2')),
                                         Marker(0xE1, "http://ns.adobe.com/xap/1.0/<x/>"), Marker(0xFE, "comment"),
                                         Marker(0xE0, std::string("JFIF\0", 5) + "old"),
                                         Marker(0xEE, "Adobe" + std::string(7, '\0'))};
  struct Case {
    const char* name;
    Kind kind;
    int w, h;
    std::vector<TJpegMarker> markers;
    bool exif;
  } const cases[] = {
      {"colour with kept markers", Kind::Colour, 300, 200, kept, true},
      {"gray without markers", Kind::Gray, 123, 321, {}, true},
      {"tiny gray", Kind::Gray, 1, 1, kept, true},
      {"no EXIF block", Kind::Colour, 50, 40, kept, false},
  };
  for (const Case& c : cases) {
    std::string files[2];
    std::shared_ptr<TIEBitmap> thumbs[2];
    for (int threads : {1, 2}) {
      test::Doc d;
      Make(d.Bmp(), c.kind, c.w, c.h);
      d.io.Params.JPEG_Quality = 85;
      d.io.Params.JPEG_Markers = c.markers;
      const std::string path =
          Save(d, std::string("t") + std::to_string(threads) + ".jpg", threads,
               [&d, &c] { d.io.Params.EXIF_HasEXIFData = c.exif; });
      files[threads - 1] = test::ReadFile(path);
      thumbs[threads - 1] = d.io.Params.EXIF_Bitmap;
    }
    EXPECT_FALSE(files[0].empty()) << c.name;
    EXPECT_TRUE(files[0] == files[1]) << c.name;
    // The session keeps the thumbnail it made, whichever thread made it.
    ASSERT_TRUE(thumbs[0] && thumbs[1]) << c.name;
    EXPECT_TRUE(test::SamePixels(*thumbs[0], *thumbs[1])) << c.name;
    // Only segments before the scan are listed, which is where the EXIF segment goes.
    const auto segments = test::Segments(files[1]);
    EXPECT_EQ(std::count_if(segments.begin(), segments.end(),
                            [](const test::Segment& s) { return s.marker == 0xE1 && s.data.rfind("Exif", 0) == 0; }),
              c.exif ? 1 : 0)
        << c.name;
  }
}

// Each failure, whether on the stamp side, on the encoding side or on both, must surface as the
// thrown error. It must leave the existing file unchanged and the folder holding nothing else, on
// one thread and on two.
TEST_F(SaveBeside, FailureOnEitherSideLeavesTheTargetUntouched) {
  struct Case {
    const char* name;
    std::function<void(test::Doc&)> setUp;  // before the save
    std::function<void(test::Doc&)> inStamp;
    const char* message;
  } const cases[] = {
      {"thumbnail side throws", {}, [](test::Doc&) { throw std::runtime_error("thumbnail failed"); },
       "thumbnail failed"},
      {"thumbnail made, then the EXIF side throws",
       {},
       [](test::Doc& d) {
         // The thumbnail is already replaced in memory when the EXIF side fails, so the file must
         // still not change.
         d.io.UpdateEXIFThumbnail(160, 160, rfTriangle, true);
         throw TIOError("cannot write old.jpg: EXIF data refused");
       },
       "EXIF data refused"},
      {"encoding refuses a marker",
       [](test::Doc& d) { d.io.Params.JPEG_Markers = {Marker(0xFE, std::string(70000, 'c'))}; }, {},
       "marker segment is longer"},
      {"both sides fail: the EXIF side's error",
       [](test::Doc& d) { d.io.Params.JPEG_Markers = {Marker(0xFE, std::string(70000, 'c'))}; },
       [](test::Doc&) { throw std::runtime_error("thumbnail failed"); }, "thumbnail failed"},
  };
  for (const Case& c : cases) {
    for (int threads : {1, 2}) {
      const std::string target = dir.File("old.jpg");
      // Rewritten on each round because the save targets the same name.
      test::WriteFile(target, "the old file");
      test::Doc d;
      Make(d.Bmp(), Kind::Gray, 64, 48);
      if (c.setUp) c.setUp(d);
      try {
        // Wraps inStamp so that it sees this round's Doc; a case without one passes an empty
        // function, and Save then runs no extra step.
        Save(d, "old.jpg", threads, c.inStamp ? std::function<void()>([&] { c.inStamp(d); }) : std::function<void()>());
        ADD_FAILURE() << c.name << ": no error on " << threads << " thread(s)";
      } catch (const std::exception& e) {
        EXPECT_THAT(e.what(), HasSubstr(c.message)) << c.name << ", " << threads << " thread(s)";
      }
      EXPECT_EQ(test::ReadFile(target), "the old file") << c.name;
      // No temporary file may remain beside the target.
      EXPECT_EQ(test::FilesIn(dir.Path()), std::vector<std::string>{"old.jpg"}) << c.name;
    }
  }
}

// With two threads both sides finish before the write fails at a folder that does not exist. The
// error must name that path, and nothing may be created.
TEST_F(SaveBeside, WriteFailureAfterBothSidesNamesTheFile) {
  test::Doc d;
  Make(d.Bmp(), Kind::Colour, 32, 32);
  const std::string missing = dir.File("no-such-folder/out.jpg");
  d.io.Threads = 2;
  try {
    d.io.SaveToFile(missing, 0, [&d] { d.io.Params.EXIF_HasEXIFData = true; });
    FAIL() << "no error";
  } catch (const TIOError& e) {
    EXPECT_THAT(e.what(), HasSubstr("no-such-folder/out.jpg"));
  }
  EXPECT_TRUE(test::FilesIn(dir.Path()).empty());
}

// Gray pictures go to libjpeg as their luma plane; the bytes must be those
// of the colour conversion, at every size (edges repeated to whole blocks)
// and quality, and a picture with colour anywhere must come out as before.
TEST(JpegGrayInput, SameBytesAsThroughTheColourConversion) {
  struct Case {
    const char* name;
    Kind kind;
    int w, h, quality;
    int colourX = -1, colourY = -1;  // one coloured pixel, or none
  } const cases[] = {
      {"1x1", Kind::Gray, 1, 1, 90},
      {"7x5", Kind::GrayGradient, 7, 5, 75},
      {"16x16", Kind::Gray, 16, 16, 90},
      {"17x33 odd both ways", Kind::Gray, 17, 33, 100},
      {"100x3 wide", Kind::GrayGradient, 100, 3, 1},
      {"9x70 tall", Kind::Gray, 9, 70, 50},
      {"250x131", Kind::Gray, 250, 131, 90},
      {"colour", Kind::Colour, 40, 30, 90},
      {"gray with colour in the first row", Kind::Gray, 40, 30, 90, 39, 0},
      {"gray with colour in the last row", Kind::Gray, 40, 37, 90, 0, 36},
      {"gray with colour in the middle", Kind::GrayGradient, 120, 90, 80, 60, 45},
  };
  // Detect must give the bytes of AsColour whether it takes the luma path or, once any pixel is
  // coloured, falls back.
  for (const Case& c : cases) {
    TIEBitmap bmp;
    Make(bmp, c.kind, c.w, c.h);
    if (c.colourX >= 0) {
      TRGB& p = bmp.Row24(c.colourY)[c.colourX];
      // Red one level off green is the smallest departure from gray, and Detect must still see it.
      p.r = static_cast<std::uint8_t>(p.g ^ 1);
    }
    const auto viaColour = Bytes(jpeg::Encode(bmp, c.quality, {}, true, "t", jpeg::TGrayInput::AsColour));
    const auto detected = Bytes(jpeg::Encode(bmp, c.quality, {}, true, "t", jpeg::TGrayInput::Detect));
    EXPECT_TRUE(viaColour == detected) << c.name;
  }
}

TEST(JpegGrayInput, EveryGrayLevelKeepsItsBytes) {
  // All 256 levels, each in blocks of its own and across block edges.
  TIEBitmap bmp;
  test::Fill24(bmp, 256, 24, [](int x, int y) {
    // Each band of 8 rows shifts the levels by 37, so a level falls at different places against
    // the 8-pixel block edges; row 8, column 0 holds 37.
    const int v = (x + 37 * (y / 8)) & 255;
    return RGB{v, v, v};
  });
  for (int quality : {10, 90, 100}) {
    const auto viaColour = Bytes(jpeg::Encode(bmp, quality, {}, true, "t", jpeg::TGrayInput::AsColour));
    const auto detected = Bytes(jpeg::Encode(bmp, quality, {}, true, "t", jpeg::TGrayInput::Detect));
    EXPECT_TRUE(viaColour == detected) << "quality " << quality;
  }
}

}  // namespace
}  // namespace silbrix
