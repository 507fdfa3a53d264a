/*
 * Checks three things. Loading damaged JPEG and PNG files must fail with a TIOError naming the
 * file, while the document keeps its earlier bitmap and parameters. A pixel limit read from
 * SILBRIX_MAX_PIXELS must refuse larger images. Failed saves must leave the target folder's
 * listing unchanged. The fixture saves one 64x48 picture as good.jpg and good.png and keeps their
 * bytes, and each damaged case is cut or patched from those bytes. The helpers write big-endian
 * values in place, since both formats store sizes that way.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "IoFixtures.h"
#include "io/IOError.h"

namespace silbrix {
namespace {

using ::testing::HasSubstr;
using test::Doc;

// Writes v high byte first, at positions at and at + 1; the caller keeps both inside s.
void Put16BE(std::string& s, std::size_t at, int v) {
  s[at] = static_cast<char>(v >> 8);
  s[at + 1] = static_cast<char>(v & 0xFF);
}
void Put32BE(std::string& s, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (24 - 8 * i));
}
// Sets the PNG header's size and mends its checksum, so that only the size
// is wrong.
std::string PngWithSize(std::string png, std::uint32_t w, std::uint32_t h) {
  // In a PNG the 8-byte signature is followed by the IHDR length at 8, its type at 12, the width
  // at 16 and the height at 20. The CRC covers the type and the 13 data bytes, 17 bytes starting
  // at 12, and sits at 12 + 4 + 13 = 29.
  Put32BE(png, 16, w);
  Put32BE(png, 20, h);
  const auto crc = crc32(0, reinterpret_cast<const Bytef*>(png.data() + 12), 17);
  Put32BE(png, 29, static_cast<std::uint32_t>(crc));
  return png;
}
// Takes an explicit length so the pattern is matched byte for byte, whatever bytes it holds.
std::size_t Find(const std::string& s, const char* what, std::size_t n) { return s.find(std::string(what, n)); }

class BadInput : public ::testing::Test {
 protected:
  test::TempDir dir;
  std::string jpeg, png;
  void SetUp() override {
    TIEBitmap img;
    test::MakePhotoLike(img, 64, 48);
    test::Save(img, dir.File("good.jpg"));
    test::Save(img, dir.File("good.png"));
    jpeg = test::ReadFile(dir.File("good.jpg"));
    png = test::ReadFile(dir.File("good.png"));
  }
};

TEST_F(BadInput, DamagedFilesAreClearErrorsAndKeepTheImage) {
  // In a baseline JPEG the SOF0 segment holds the marker (2 bytes), the length (2) and the
  // precision (1), so the height sits at sof + 5 and the width at sof + 7.
  const std::size_t sof = Find(jpeg, "\xFF\xC0", 2), sos = Find(jpeg, "\xFF\xDA", 2);
  ASSERT_NE(sof, std::string::npos);
  std::string jZero = jpeg, jHuge = jpeg, jGarbage = jpeg;
  Put16BE(jZero, sof + 5, 0);   // height 0 (a DNL-less zero height)
  Put16BE(jZero, sof + 7, 0);   // width 0
  Put16BE(jHuge, sof + 5, 65000);
  Put16BE(jHuge, sof + 7, 65000);
  // Every seventh byte of the scan becomes 0xFF; the 40 bytes after SOS and the 40 before the end
  // are spared, so the headers and EOI stay intact.
  for (std::size_t i = sos + 40; i < jGarbage.size() - 40; i += 7) jGarbage[i] = static_cast<char>(0xFF);
  std::string pGarbage = png;
  const std::size_t idat = Find(png, "IDAT", 4);
  // Overwrites thirty bytes of compressed data, starting 10 bytes past the IDAT type.
  for (std::size_t i = idat + 10; i < idat + 40; ++i) pGarbage[i] = static_cast<char>(i * 37);
  // The IEND chunk has no data, so its length, type and CRC are exactly the last 12 bytes.
  std::string pNoIend = png.substr(0, png.size() - 12);

  struct Case {
    const char* name;
    std::string bytes;
    const char* says;  // part of the message, besides the file name
  } const cases[] = {
      {"empty.jpg", "", ""},
      {"soi-only.jpg", jpeg.substr(0, 2), ""},
      {"header-only.jpg", jpeg.substr(0, sos + 20), ""},
      {"half.jpg", jpeg.substr(0, jpeg.size() / 2), "Premature end"},
      {"no-eoi.jpg", jpeg.substr(0, jpeg.size() - 2), ""},
      {"garbage-scan.jpg", jGarbage, "Corrupt JPEG data"},
      {"zero.jpg", jZero, ""},
      {"huge.jpg", jHuge, "exceeds the limit"},
      {"signature-only.png", png.substr(0, 8), ""},
      {"half.png", png.substr(0, png.size() / 2), "truncated"},
      {"no-iend.png", pNoIend, "truncated"},
      {"bad-idat.png", pGarbage, ""},
      {"zero.png", PngWithSize(png, 0, 48), ""},
      {"huge.png", PngWithSize(png, 100000, 100000), "100000x100000"},
      {"png-named.tif-content-jpeg.png", jpeg.substr(0, jpeg.size() / 3), ""},
  };
  // An empty says matches any message, so those cases check only the path.
  for (const auto& c : cases) {
    const std::string path = dir.File(c.name);
    test::WriteFile(path, c.bytes);
    Doc d;
    // The 2x2 bitmap and FileType 8 are set before loading, so the checks after the try show that
    // a failed load changed neither.
    test::Fill24(d.host.Bitmap(), 2, 2, [](int, int) { return test::RGB{9, 9, 9}; });
    d.io.Params.FileType = 8;
    try {
      d.io.LoadFromFileAuto(path);
      ADD_FAILURE() << c.name << " was read";
    } catch (const TIOError& e) {
      EXPECT_THAT(e.what(), HasSubstr(path)) << c.name;
      EXPECT_THAT(e.what(), HasSubstr(c.says)) << c.name;
    }
    EXPECT_EQ(d.Bmp().Width(), 2) << c.name;
    EXPECT_EQ(d.io.Params.FileType, 8) << c.name;
  }
}

TEST_F(BadInput, PixelLimitComesFromTheEnvironment) {
  ::setenv("SILBRIX_MAX_PIXELS", "3000", 1);  // 64x48 = 3072 pixels
  Doc d;
  // Both readers refuse 3072 pixels under a limit of 3000; at 3072 the PNG loads, so a size equal
  // to the limit passes.
  EXPECT_THROW(d.io.LoadFromFileAuto(dir.File("good.jpg")), TIOError);
  EXPECT_THROW(d.io.LoadFromFileAuto(dir.File("good.png")), TIOError);
  ::setenv("SILBRIX_MAX_PIXELS", "3072", 1);
  EXPECT_TRUE(d.io.LoadFromFileAuto(dir.File("good.png")));
  ::unsetenv("SILBRIX_MAX_PIXELS");
  // With the variable unset, the default limit applies again.
  EXPECT_EQ(MaxPixels(), 512LL * 1000 * 1000);
}

TEST_F(BadInput, FailedWritesLeaveTheOldFileAndNoTemporaryFile) {
  namespace fs = std::filesystem;
  Doc d;
  ASSERT_TRUE(d.io.LoadFromFileAuto(dir.File("good.png")));
  // A directory named taken.jpg makes saving to that name fail.
  fs::create_directory(dir.File("taken.jpg"));
  fs::create_directory(dir.File("locked"));
  test::WriteFile(dir.File("locked/old.jpg"), "OLD");
  // The owner keeps read and search but loses write, so creating any file inside should fail.
  fs::permissions(dir.File("locked"), fs::perms::owner_read | fs::perms::owner_exec);
  // Permissions do not stop the superuser; that row proves nothing then.
  const bool locked = !std::ofstream(dir.File("locked/probe"));
  struct Case {
    std::string target;
    std::string folder;
  } cases[] = {{dir.File("taken.jpg"), dir.Path()}, {dir.File("no-such-folder/x.png"), dir.Path()}};
  std::vector<Case> all(std::begin(cases), std::end(cases));
  // The locked row runs only where the probe file could not be created.
  if (locked) all.push_back({dir.File("locked/old.jpg"), dir.File("locked")});
  for (const auto& c : all) {
    const auto before = test::FilesIn(c.folder);
    EXPECT_THROW(d.io.SaveToFile(c.target), TIOError) << c.target;
    // An unchanged listing shows that no temporary file was left behind.
    EXPECT_EQ(test::FilesIn(c.folder), before) << c.target;
  }
  EXPECT_TRUE(fs::is_directory(dir.File("taken.jpg")));
  EXPECT_EQ(test::ReadFile(dir.File("locked/old.jpg")), "OLD");
  // Restores write permission so the temporary directory can be removed.
  fs::permissions(dir.File("locked"), fs::perms::owner_all);
}

}  // namespace
}  // namespace silbrix
