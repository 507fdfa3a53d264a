// The JPEG XR header path: size and pixel format from the container and the
// coded image's header, without decoding, agreeing with a full read on files
// of jxrlib's encoder tool and of our writer, and refusing damaged headers
// with an error naming the file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "CodecTestSupport.h"
#include "IoFixtures.h"
#include "TestSupport.h"
#include "io/IOError.h"

namespace silbrix::test {
namespace {

using ::testing::HasSubstr;

// Reads four bytes at position at as a little-endian number; the caller must keep at + 4 within s.
std::uint32_t Le32(const std::string& s, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(s[at + static_cast<std::size_t>(i)]);
  return v;
}
// Writes v little-endian, the inverse of Le32.
void SetLe32(std::string& s, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * i));
}

// Where a container tag's value field lies.
std::size_t TagValueAt(const std::string& jxr, std::uint16_t tag) {
  // The directory's offset sits at byte 4, and its first two bytes count the entries.
  const std::size_t ifd = Le32(jxr, 4);
  const unsigned entries = static_cast<unsigned char>(jxr[ifd]) | static_cast<unsigned char>(jxr[ifd + 1]) << 8;
  for (unsigned i = 0; i < entries; ++i) {
    // Entries are 12 bytes each, with the tag in the first two bytes and the value field at +8. A
    // missing tag records a failure and gives 0.
    const std::size_t e = ifd + 2 + 12 * i;
    if ((static_cast<unsigned char>(jxr[e]) | static_cast<unsigned char>(jxr[e + 1]) << 8) == tag) return e + 8;
  }
  ADD_FAILURE() << "no tag " << tag;
  return 0;
}

// A full load and a header-only read through a fresh TImageEnIO must agree on size, pixel format
// and file type, and the size must be the one expected.
void Agree(const std::string& file, int width, int height) {
  Doc whole;
  ASSERT_TRUE(whole.io.LoadFromFileAuto(file));
  TImageEnIO headerIo;
  codec::TImageHeader h;
  ASSERT_TRUE(headerIo.ReadHeaderAuto(file, h));
  EXPECT_EQ(h.Width, whole.Bmp().Width());
  EXPECT_EQ(h.Height, whole.Bmp().Height());
  EXPECT_EQ(h.Width, width);
  EXPECT_EQ(h.Height, height);
  EXPECT_EQ(h.PixelFormat, whole.Bmp().PixelFormat());
  EXPECT_EQ(headerIo.Params.FileType, 29);
  EXPECT_EQ(headerIo.Params.FileType, whole.io.Params.FileType);
}

TEST(JxrHeader, AgreesWithReadingFilesOfJxrlibsEncoder) {
  // Fails rather than skips when the tools are absent.
  ASSERT_EQ(test::Run("command -v JxrEncApp && command -v convert").status, 0) << "install-deps.sh installs them";
  struct Case {
    const char* name;
    const char* source;  // ImageMagick arguments making the encoder's input from $SRC
    const char* input;
    const char* options;
  } const cases[] = {
      {"BGR lossless", "$SRC -type TrueColor BMP3:", "in.bmp", "-c 0"},
      {"BGR lossy 4:2:0", "$SRC -type TrueColor BMP3:", "in.bmp", "-c 0 -q 0.3 -d 1 -l 2"},
      {"gray", "$SRC -colorspace Gray -type Grayscale BMP3:", "in.bmp", "-c 2"},
      {"RGB 48-bit", "$SRC -depth 16 PPM:", "in.pnm", "-c 10"},
      {"BGRA", "$SRC -alpha set -channel A -fx 0.5 +channel BMP:", "in.bmp", "-c 22"},
  };
  TempDir dir;
  const std::string src = dir.File("src.png");
  ASSERT_EQ(test::Run("convert -size 37x23 -seed 5 plasma:fractal -depth 8 " + Quote(src)).status, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string input = dir.File(c.input), file = dir.File("in.jxr");
    std::string make = c.source;
    // Puts the quoted source path where the case wrote $SRC.
    make.replace(make.find("$SRC"), 4, Quote(src));
    ASSERT_EQ(test::Run("convert " + make + Quote(input)).status, 0);
    const RunResult made = test::Run("JxrEncApp -i " + Quote(input) + " -o " + Quote(file) + " " + c.options);
    ASSERT_EQ(made.status, 0) << made.out << made.err;
    Agree(file, 37, 23);
  }
}

// Sides past 65536 take the coded header's 32-bit fields.
TEST(JxrHeader, AgreesWithReadingFilesOfOurWriter) {
  // The widest case is 65537 by 2, one past 65536, so its pixels stay few.
  struct Case {
    const char* name;
    int width, height;
    bool gray;
  } const cases[] = {{"colour", 37, 23, false}, {"gray", 16, 9, true}, {"wider than 65536", 65537, 2, true}};
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TIEBitmap img;
    Fill24(img, c.width, c.height, [&](int x, int y) {
      const auto v = static_cast<std::uint8_t>(x * 7 + y * 13);
      return c.gray ? RGB{v, v, v} : RGB{v, static_cast<std::uint8_t>(255 - v), 40};
    });
    const std::string file = dir.File("ours.jxr");
    codec::WriteJXR(file, img, TIOParams{});
    const std::string bytes = ReadFile(file);
    const std::size_t coded = bytes.find("WMPHOTO");
    ASSERT_NE(coded, std::string::npos);
    // The flag bit is clear, so the long header is written, exactly when the width exceeds 65536.
    EXPECT_EQ((bytes[coded + 10] & 0x80) == 0, c.width > 65536) << "short header flag";
    Agree(file, c.width, c.height);
  }
}

TEST(JxrHeader, RefusesDamagedHeadersNamingTheFile) {
  TempDir dir;
  TIEBitmap img;
  MakePhotoLike(img, 37, 23, 3);
  const std::string good = dir.File("good.jxr");
  codec::WriteJXR(good, img, TIOParams{});
  const std::string bytes = ReadFile(good);
  // Offset of the pixel format bytes, read from the value field of the tag that the damage cases
  // below treat as the pixel format.
  const std::size_t formatAt = Le32(bytes, TagValueAt(bytes, 0xBC01));
  const std::size_t coded = bytes.find("WMPHOTO");
  ASSERT_NE(coded, std::string::npos);
  // The damage at coded + 12 below assumes this short header.
  ASSERT_NE(bytes[coded + 10] & 0x80, 0) << "a small image has the short coded header";
  struct Case {
    const char* name;
    std::function<void(std::string&)> damage;
    const char* says;
  } const cases[] = {
      {"not II", [](std::string& s) { s[0] = 'M'; }, "not a JPEG XR file"},
      {"directory past the end", [](std::string& s) { SetLe32(s, 4, 0x7FFFFFF0u); }, "truncated"},
      {"65535 directory entries",
       [](std::string& s) { s[Le32(s, 4)] = '\xFF', s[Le32(s, 4) + 1] = '\xFF'; }, "truncated"},
      {"pixel format past the end",
       [](std::string& s) { SetLe32(s, TagValueAt(s, 0xBC01), static_cast<std::uint32_t>(s.size() - 8)); }, "truncated"},
      {"pixel format unknown", [&](std::string& s) { s[formatAt + 15] ^= 0x55; }, "not supported"},
      {"no pixel format tag", [](std::string& s) { s[TagValueAt(s, 0xBC01) - 8] = 0x02; }, "no pixel format"},
      {"image offset at the start", [](std::string& s) { SetLe32(s, TagValueAt(s, 0xBCC0), 0); }, "no coded image"},
      {"image offset past the end",
       [](std::string& s) { SetLe32(s, TagValueAt(s, 0xBCC0), static_cast<std::uint32_t>(s.size() + 1)); }, "truncated"},
      {"coded size 65536 square",
       [&](std::string& s) {
         // With the short header these four bytes hold both sides, which the case names as 65536
         // square.
         for (std::size_t i = coded + 12; i < coded + 16; ++i) s[i] = '\xFF';
       },
       "exceeds the limit"},
      {"long coded header 2^32 wide",
       [&](std::string& s) {
         // Clearing the flag makes the same four all-ones bytes into one 32-bit side.
         s[coded + 10] = static_cast<char>(s[coded + 10] & 0x7F);
         for (std::size_t i = coded + 12; i < coded + 16; ++i) s[i] = '\xFF';
       },
       "exceeds the limit"},
      {"cut inside the coded header", [&](std::string& s) { s.resize(coded + 14); }, "truncated"},
  };
  // Each case damages a fresh copy of the good file, and the header read must throw a TIOError
  // whose message holds both the file's path and the case's phrase. In the no-pixel-format case,
  // TagValueAt - 8 is the entry's first tag byte, so the tag no longer matches.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string s = bytes;
    c.damage(s);
    const std::string file = dir.File("damaged.jxr");
    WriteFile(file, s);
    codec::TImageHeader h;
    TIOParams params;
    try {
      codec::ReadJXRHeader(file, h, params);
      // Reached only when no error is thrown; the size that was read is reported.
      ADD_FAILURE() << "read as " << h.Width << "x" << h.Height;
    } catch (const TIOError& e) {
      EXPECT_THAT(e.what(), HasSubstr(file));
      EXPECT_THAT(e.what(), HasSubstr(c.says));
    }
  }
}

// Every cut of the file: the header path fails cleanly until the coded
// header is whole, then tells the size of a file the reader refuses.
TEST(JxrHeader, CutFilesGiveTheirSizeOnceTheCodedHeaderIsWhole) {
  TempDir dir;
  TIEBitmap img;
  MakePhotoLike(img, 37, 23, 3);
  const std::string good = dir.File("good.jxr");
  codec::WriteJXR(good, img, TIOParams{});
  const std::string bytes = ReadFile(good);
  // whole is the offset just past the coded header's 16 bytes, counted from its signature.
  const std::size_t whole = bytes.find("WMPHOTO") + 16;
  std::vector<std::size_t> cuts;
  // Every cut up to 8 bytes past the coded header.
  for (std::size_t n = 0; n < whole + 8; ++n) cuts.push_back(n);
  // Four more cuts are spread over the rest; i = 4 gives bytes.size() - 1, so the whole file is
  // never among them.
  for (std::size_t i = 1; i <= 4; ++i) cuts.push_back(whole + 8 + (bytes.size() - whole - 9) * i / 4);
  for (const std::size_t n : cuts) {
    SCOPED_TRACE(n);
    const std::string file = dir.File("cut.jxr");
    WriteFile(file, bytes.substr(0, n));
    codec::TImageHeader h;
    TIOParams params;
    // Short of the whole coded header, only the error is checked.
    if (n < whole) {
      EXPECT_THROW(codec::ReadJXRHeader(file, h, params), TIOError);
      continue;
    }
    // From there on the header read succeeds and gives the writer's 37x23.
    codec::ReadJXRHeader(file, h, params);
    EXPECT_EQ(h.Width, 37);
    EXPECT_EQ(h.Height, 23);
    if (n >= whole + 8) {  // the reader runs the decoder in a process of its own: only a few
      TIEBitmap read;
      EXPECT_THROW(codec::ReadJXR(file, read, params), TIOError);
    }
  }
}

}  // namespace
}  // namespace silbrix::test
