/*
 * Tests how a format number is chosen for reading and for writing. FormatTable and
 * FormatFromExtension map extensions to numbers, and DetectContent names a format from the file's
 * first and last bytes and, optionally, its length. ChooseReadFormat weighs that content result
 * against the extension's format. The LoadSave cases drive the same rules end to end through Doc's
 * LoadFromFileAuto and SaveToFile, including how failures and formats without a writer are
 * reported.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <set>

#include "IoFixtures.h"
#include "io/Detect.h"
#include "io/FormatTable.h"
#include "io/IOError.h"

namespace silbrix {
namespace {

using test::Doc;

// No two formats may claim one extension, and lookup must ignore case and a leading dot.
TEST(FormatTable, EveryExtensionNamesOneFormatAnyCase) {
  std::set<std::string> seen;
  for (const auto& f : FormatTable())
    for (const auto& e : f.extensions) {
      EXPECT_TRUE(seen.insert(e).second) << e << " claimed twice";
      std::string lower = e;
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      EXPECT_EQ(FormatFromExtension(lower), f.number) << e;
      EXPECT_EQ(FormatFromExtension("." + e), f.number) << e;
    }
  // Only the text after the last dot of the file name counts, with its case kept; "/a.b/photo" has
  // no dot in its name, so it has no extension.
  EXPECT_EQ(ExtensionOf("/a.b/photo"), "");
  EXPECT_EQ(ExtensionOf("dir/photo.final.JpG"), "JpG");
  EXPECT_EQ(FormatFromExtension("xyz"), 0);
}

// One detection case: the leading bytes, the format number expected, and whether the bytes should
// read as TIFF-structured.
struct Signature {
  const char* what;
  std::string head;
  int format;
  bool tiff;
};

// Needed because a std::string built from a bare char pointer stops at the first NUL byte.
std::string Bytes(const char* s, std::size_t n) { return std::string(s, n); }

TEST(DetectContent, SignaturesNameTheirFormat) {
  std::string dicom(128, '\0');
  dicom += "DICM";
  // bmp and badBmp differ only in the 4-byte field at offset 14; 0x28 is accepted, and 7 must be
  // refused.
  std::string bmp = "BM" + std::string(12, '\0') + Bytes("\x28\0\0\0", 4);
  std::string badBmp = "BM" + std::string(12, '\0') + Bytes("\x07\0\0\0", 4);
  std::string emf = Bytes("\x01\0\0\0", 4) + std::string(36, '\0') + " EMF";
  const Signature cases[] = {
      {"TIFF little-endian", Bytes("II*\0\x08\0\0\0", 8), 1, true},
      {"TIFF big-endian", Bytes("MM\0*\0\0\0\x08", 8), 1, true},
      {"BigTIFF", Bytes("II+\0\x08\0\0\0", 8), 1, true},
      {"GIF", "GIF89a\x01\0", 2, false},
      {"JPEG", Bytes("\xFF\xD8\xFF\xE0\0\x10JFIF", 10), 3, false},
      {"PCX", Bytes("\x0A\x05\x01\x08", 4), 4, false},
      {"BMP", bmp, 5, false},
      {"icon", Bytes("\0\0\1\0\1\0", 6), 6, false},
      {"cursor", Bytes("\0\0\2\0\1\0", 6), 7, false},
      {"PNG", Bytes("\x89PNG\r\n\x1A\n", 8), 8, false},
      {"placeable WMF", Bytes("\xD7\xCD\xC6\x9A", 4), 9, false},
      {"EMF", emf, 10, false},
      {"PPM", "P6\n3 2\n255\n", 12, false},
      {"PBM", "P1 3 2", 12, false},
      {"JP2", Bytes("\0\0\0\x0CjP  \r\n\x87\n", 12), 13, false},
      {"J2K", Bytes("\xFF\x4F\xFF\x51", 4), 14, false},
      {"PostScript", "%!PS-Adobe-3.0", 17, false},
      {"PDF", "%PDF-1.7", 18, false},
      {"DCX", Bytes("\xB1\x68\xDE\x3A", 4), 19, false},
      {"Canon CRW", Bytes("II\x1A\0\0\0HEAPCCDR", 14), 20, false},
      {"Canon CR3", Bytes("\0\0\0\x18" "ftypcrx ", 12), 20, false},
      {"Fujifilm RAF", "FUJIFILMCCD-RAW 0201", 20, false},
      {"Olympus ORF", Bytes("IIRO\x08\0\0\0", 8), 20, false},
      {"Panasonic RW2", Bytes("IIU\0\x08\0\0\0", 8), 20, false},
      {"PSD", "8BPS", 24, false},
      {"DICOM", dicom, 28, false},
      {"HD Photo", Bytes("II\xBC\x01", 4), 29, false},
      {"SVG", "\xEF\xBB\xBF  <?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\"/>", 31, false},
      {"DDS", "DDS |", 32, false},
      {"HEIC", Bytes("\0\0\0\x18" "ftypheic", 12), 33, false},
      {"AVIF", Bytes("\0\0\0\x1C" "ftypavif", 12), 33, false},
      {"WebP", Bytes("RIFF\x10\0\0\0WEBPVP8 ", 16), 34, false},
      {"BM with an impossible header size", badBmp, 0, false},
      {"MP4 video", Bytes("\0\0\0\x18" "ftypisom", 12), 0, false},
      {"XML that is not SVG", "<?xml version=\"1.0\"?><html/>", 0, false},
      {"text", "hello, world", 0, false},
      {"empty", "", 0, false},
  };
  for (const auto& c : cases) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(c.head.data());
    // The same buffer serves as both the head and the tail of the file.
    const TContentFormat r = DetectContent(p, c.head.size(), p, c.head.size());
    EXPECT_EQ(r.format, c.format) << c.what;
    EXPECT_EQ(r.looksTiff, c.tiff) << c.what;
  }
  // Wireless bitmaps are known by their exact length alone.
  const std::string wbmp = Bytes("\0\0\x03\x02\xE0\xA0", 6);
  const auto* wb = reinterpret_cast<const std::uint8_t*>(wbmp.data());
  // The fifth argument is the whole file's length; these six bytes count as a wireless bitmap only
  // when the length is exactly 6.
  EXPECT_EQ(DetectContent(wb, 6, wb, 6, 6).format, 16);
  EXPECT_EQ(DetectContent(wb, 6, wb, 6, 7).format, 0) << "one byte too many";
  EXPECT_EQ(DetectContent(wb, 6, wb, 6).format, 0) << "length unknown";
  // Targa signs at its end only.
  const std::string tga = std::string(18, '\0') + "TRUEVISION-XFILE." + std::string(1, '\0');
  const auto* t = reinterpret_cast<const std::uint8_t*>(tga.data());
  // Only 8 zero bytes are passed as the head, so the footer in the tail alone must name format 11.
  EXPECT_EQ(DetectContent(t, 8, t, tga.size()).format, 11);
}

// Chooses raw for a TIFF-structured file with a raw extension; otherwise a content signature beats
// the extension, and the extension decides only when there is no signature.
TEST(ChooseReadFormat, RawRuleThenContentThenExtension) {
  struct Case {
    const char* what;
    int content;
    bool tiff;
    int ext;
    int chosen;
  } const cases[] = {
      {"TIFF-structured raw (DNG, NEF...)", 1, true, 20, 20},
      {"TIFF named .tif", 1, true, 1, 1},
      {"TIFF with an unknown extension", 1, true, 0, 1},
      {"TIFF named .png: content wins", 1, true, 8, 1},
      {"JPEG preview named .nef: content wins", 3, false, 20, 3},
      {"PNG named .jpg", 8, false, 3, 8},
      {"no signature, known extension", 0, false, 11, 11},
      {"no signature, unknown extension", 0, false, 0, 0},
  };
  for (const auto& c : cases) {
    TContentFormat content;
    // Marks the file as opened, as a successful read would, so only the format fields decide the
    // choice.
    content.opened = true;
    content.format = c.content;
    content.looksTiff = c.tiff;
    EXPECT_EQ(ChooseReadFormat(content, c.ext), c.chosen) << c.what;
  }
}

class LoadSave : public ::testing::Test {
 protected:
  test::TempDir dir;
  TIEBitmap photo;
  void SetUp() override { test::MakePhotoLike(photo, 40, 30); }
  // The first 4 bytes of the file; JPEG is checked on 3 of them, since its prefix here is 3 bytes
  // long.
  std::string Magic(const std::string& path) { return test::ReadFile(path).substr(0, 4); }
};

TEST_F(LoadSave, ContentDecidesOverTheName) {
  test::Save(photo, dir.File("png.png"));
  // A byte-for-byte PNG under a .jpg name.
  std::filesystem::copy_file(dir.File("png.png"), dir.File("really-png.jpg"));
  Doc d;
  ASSERT_TRUE(d.io.LoadFromFileAuto(dir.File("really-png.jpg")));
  EXPECT_EQ(d.io.Params.FileType, 8);
  EXPECT_TRUE(test::SamePixels(d.Bmp(), photo));  // PNG is lossless
}

TEST_F(LoadSave, UnknownFormatReadsNothingAndKeepsTheImage) {
  test::WriteFile(dir.File("notes.xyz"), "just some text");
  Doc d;
  // Sets a 3x2 image and FileType 8 first, so the test can see that a failed load changes neither.
  test::Fill24(d.host.Bitmap(), 3, 2, [](int, int) { return test::RGB{1, 2, 3}; });
  d.io.Params.FileType = 8;
  EXPECT_FALSE(d.io.LoadFromFileAuto(dir.File("notes.xyz")));
  EXPECT_EQ(d.Bmp().Width(), 3);
  EXPECT_EQ(d.io.Params.FileType, 8);
}

TEST_F(LoadSave, FileThatCannotBeOpenedIsAnErrorNamingIt) {
  // A folder that exists under a .jpg name but cannot be read as a file.
  std::filesystem::create_directory(dir.File("folder.jpg"));
  // Even the unknown extension throws here, whereas unknown content only returns false, so a file
  // that cannot be opened is an error whatever its name.
  for (const std::string name : {"missing.jpg", "missing.xyz", "folder.jpg"}) {
    Doc d;
    try {
      d.io.LoadFromFileAuto(dir.File(name));
      ADD_FAILURE() << name << " did not throw";
    } catch (const TIOError& e) {
      EXPECT_THAT(e.what(), ::testing::HasSubstr(dir.File(name)));
    }
  }
}

TEST_F(LoadSave, SaveChoosesByExtensionThenLastReadThenJpeg) {
  test::Save(photo, dir.File("src.png"));
  const std::string png = "\x89PNG", jpeg = "\xFF\xD8\xFF";
  {
    Doc d;  // nothing read yet: JPEG
    d.host.Bitmap().Assign(photo);
    d.io.SaveToFile(dir.File("a.unknown"));
    EXPECT_EQ(Magic(dir.File("a.unknown")).substr(0, 3), jpeg);
    d.io.SaveToFile(dir.File("b.PNG"));  // extension, any case
    EXPECT_EQ(Magic(dir.File("b.PNG")), png);
    // An explicit format number, 8, beats the .jpg name.
    d.io.SaveToFile(dir.File("c.jpg"), 8);  // an explicit format beats the name
    EXPECT_EQ(Magic(dir.File("c.jpg")), png);
  }
  {
    Doc d;  // after reading a PNG, a name no format claims gets PNG
    ASSERT_TRUE(d.io.LoadFromFileAuto(dir.File("src.png")));
    // After loading the PNG, FileType is 8, so a name no format claims, even one with no
    // extension, is saved as PNG.
    d.io.SaveToFile(dir.File("d.out"));
    EXPECT_EQ(Magic(dir.File("d.out")), png);
    d.io.SaveToFile(dir.File("e"));
    EXPECT_EQ(Magic(dir.File("e")), png);
  }
}

TEST_F(LoadSave, FormatsWithoutAWriterSayWhich) {
  Doc d;
  d.host.Bitmap().Assign(photo);
  struct Case {
    const char* name;
    const char* says;
  } const cases[] = {{"x.iev", "\"Vector Objects\" (format 25) is not supported"},
                     {"x.cr2", "\"Camera Raw Image\" (format 20) cannot be written"},
                     {"x.cur", "\"Windows Cursor\" (format 7) cannot be written"}};
  for (const auto& c : cases) {
    try {
      d.io.SaveToFile(dir.File(c.name));
      ADD_FAILURE() << c.name;
    } catch (const TIOError& e) {
      EXPECT_THAT(e.what(), ::testing::HasSubstr(c.says));
      EXPECT_THAT(e.what(), ::testing::HasSubstr(dir.File(c.name)));
    }
    // A refused save must not leave a file behind.
    EXPECT_FALSE(test::Exists(dir.File(c.name)));
  }
  // A PSD signature over a body that does not parse is an error, not the false returned for
  // unknown content.
  test::WriteFile(dir.File("y.psd"), "8BPS and more");
  EXPECT_THROW(d.io.LoadFromFileAuto(dir.File("y.psd")), TIOError);
}

}  // namespace
}  // namespace silbrix
