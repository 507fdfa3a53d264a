/*
 * Tests of TConvertSession: the default save name, loading and converting a file to 24-bit gray
 * along with the state the session keeps, failed loads, thumbnail sizes, EXIF carried through a
 * save, and identical files from one or two threads. The input files are written by WritePhoto,
 * and the EXIF checks run the external exiv2 tool through test::Run, so exiv2 must be on the path.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "TestSupport.h"
#include "app/ConvertSession.h"
#include "io/IOError.h"

namespace silbrix {
namespace {

namespace fs = std::filesystem;

// Writes a photo-like image in the format the name's extension picks.
void WritePhoto(const std::string& path, int quality = 80, int w = 64, int h = 48) {
  TPlainImageHost host;
  test::MakePhotoLike(host.Bitmap(), w, h);
  TImageEnIO io(&host);
  io.Params.JPEG_Quality = quality;
  // ImageFormat 0 lets the extension choose the writer, so the same helper makes the JPEG, PNG and
  // JFIF inputs.
  io.SaveToFile(path, 0);
}

bool IsGray(const TIEBitmap& b) {
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) {
      const TRGB p = b.Row24(y)[x];
      // Any pixel with unequal channels fails the check, and an image with no pixels counts as
      // gray.
      if (p.r != p.g || p.g != p.b) return false;
    }
  return true;
}

TEST(DefaultSaveName, TakesNameWithoutFolderAndExtension) {
  // Only the last extension is dropped, a dot in a folder name does not count, a backslash also
  // separates folders, and the result is always the base name plus _bw.jpg.
  const std::pair<const char*, const char*> cases[] = {
      {"/photos/2024/Urlaub.JPG", "Urlaub_bw.jpg"},
      {"archiv.tar.gz", "archiv.tar_bw.jpg"},
      {"/a/b/README", "README_bw.jpg"},
      {"C:\\Bilder\\Familie.jpeg", "Familie_bw.jpg"},
      {"/a.b/noext", "noext_bw.jpg"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(TConvertSession::DefaultSaveName(in), out) << in;
}

TEST(ConvertSession, ChainProducesGrayAndSetsState) {
  test::TempDir dir;
  const std::string src = dir.File("Foto.JPG");
  WritePhoto(src, 75);
  TPlainImageHost view;
  TConvertSession s(view);
  std::vector<int> bar;
  s.SetProgress = [&](int p) { bar.push_back(p); };
  s.LoadAndConvert(src);
  EXPECT_TRUE(s.ImageLoaded);
  EXPECT_EQ(s.FileName, src);
  // OpenDir holds the folder of the loaded file with a trailing slash, and SaveDir starts out
  // equal to it.
  EXPECT_EQ(s.OpenDir, dir.Path() + "/");
  EXPECT_EQ(s.SaveDir, s.OpenDir);
  EXPECT_EQ(s.IO.Params.JPEG_Quality, 75);  // upper-case .JPG counts
  EXPECT_TRUE(s.IO.Params.RAW_UseCameraWB);
  EXPECT_EQ(s.MainImageEnProc.UndoCount(), 0);
  EXPECT_EQ(s.DeckkraftPosition, 2);
  ASSERT_EQ(view.Bitmap().PixelFormat(), ie24RGB);
  EXPECT_TRUE(IsGray(view.Bitmap()));
  ASSERT_FALSE(bar.empty());
  // The last progress value is 0, so the bar is reset once the chain has finished.
  EXPECT_EQ(bar.back(), 0);
  for (int p : bar) EXPECT_TRUE(p >= 0 && p <= 100);

  // A PNG next keeps the JPEG's quality; .jfif is a JPEG but does not set it.
  const std::string png = dir.File("next.png");
  WritePhoto(png);
  s.LoadAndConvert(png);
  // The PNG load leaves JPEG_Quality unchanged, and so does the .jfif load at quality 30.
  EXPECT_EQ(s.IO.Params.JPEG_Quality, 75);
  const std::string jfif = dir.File("other.jfif");
  WritePhoto(jfif, 30);
  s.LoadAndConvert(jfif);
  EXPECT_EQ(s.IO.Params.JPEG_Quality, 75);
  EXPECT_TRUE(s.ImageLoaded);
}

TEST(ConvertSession, OneBitImageEndsAsGray24Bit) {
  test::TempDir dir;
  const std::string path = dir.File("bilevel.pbm");
  test::WriteFile(path, std::string("P4\n16 2\n") + std::string("\xF0\x0F\x0F\xF0", 4));
  TPlainImageHost view;
  TConvertSession s(view);
  s.LoadAndConvert(path);
  ASSERT_EQ(view.Bitmap().PixelFormat(), ie24RGB);
  EXPECT_TRUE(IsGray(view.Bitmap()));
  // Black (bit 1 in PBM) stays darker than white after the chain.
  EXPECT_LT(test::Pixel(view.Bitmap(), 0, 0).r, test::Pixel(view.Bitmap(), 4, 0).r);
}

TEST(ConvertSession, FailuresLeaveImageLoadedFalse) {
  test::TempDir dir;
  const std::string good = dir.File("good.png");
  WritePhoto(good);
  const std::string jpg = dir.File("cut.jpg");
  WritePhoto(jpg, 90, 200, 150);
  std::string bytes = test::ReadFile(jpg);
  // Keeping only the first half of the bytes gives a JPEG whose data is cut off part way.
  test::WriteFile(jpg, bytes.substr(0, bytes.size() / 2));
  const std::string text = dir.File("notes.png");
  test::WriteFile(text, "just some text, not a picture");
  const std::string unknown = dir.File("notes.xyz");
  test::WriteFile(unknown, "just some text, not a picture");

  // The cases are a cut JPEG, text under a .png name, text under an unknown extension, and a path
  // that does not exist; each must throw.
  for (const std::string& bad : {jpg, text, unknown, dir.File("missing.jpg")}) {
    TPlainImageHost view;
    TConvertSession s(view);
    bool lock = false, busy = false;
    s.SetPaintLock = [&](bool on) { lock = on; };
    s.SetBusy = [&](bool on) { busy = on; };
    // A good load and a recorded undo come first, so the test shows that a failure clears
    // ImageLoaded and the undo list and turns the paint lock and busy state back off.
    s.LoadAndConvert(good);
    s.MainImageEnProc.SaveUndo();
    EXPECT_THROW(s.LoadAndConvert(bad), std::exception) << bad;
    EXPECT_FALSE(s.ImageLoaded) << bad;
    EXPECT_EQ(s.FileName, bad);
    EXPECT_EQ(s.MainImageEnProc.UndoCount(), 0);
    EXPECT_FALSE(lock);
    EXPECT_FALSE(busy);
  }
}

TEST(ConvertSession, ThumbnailSizes) {
  struct Case {
    int w, h, tw, th;
  };
  // The image is fitted into 160 by 160 keeping its aspect: 100x300 gives 160*100/300 = 53.3 ->
  // 53, 3x2 is enlarged to 160 by 106.7 -> 107, and 2000x5 still keeps 1 row.
  const Case cases[] = {{4000, 3000, 160, 120}, {100, 300, 53, 160}, {160, 160, 160, 160},
                        {50, 50, 160, 160},     {2000, 5, 160, 1},   {3, 2, 160, 107}};
  for (const auto& c : cases) {
    TPlainImageHost view;
    view.Bitmap().Allocate(c.w, c.h, ie24RGB);
    TImageEnIO io(&view);
    io.UpdateEXIFThumbnail(160, 160, rfTriangle, true);
    ASSERT_TRUE(io.Params.EXIF_Bitmap);
    EXPECT_EQ(io.Params.EXIF_Bitmap->Width(), c.tw) << c.w << "x" << c.h;
    EXPECT_EQ(io.Params.EXIF_Bitmap->Height(), c.th) << c.w << "x" << c.h;
    EXPECT_EQ(view.Bitmap().Width(), c.w);  // the image itself is untouched
  }
}

std::string ExivValue(const std::string& file, const std::string& key) {
  // With -Pv exiv2 prints only the value; the trailing newline and spaces are stripped below.
  auto r = test::Run("exiv2 -q -K " + key + " -Pv " + test::Quote(file));
  std::string v = r.out;
  while (!v.empty() && (v.back() == '\n' || v.back() == ' ')) v.pop_back();
  return v;
}

TEST(ConvertSession, SaveCarriesExifOverAndReplacesSoftwareAndThumbnail) {
  test::TempDir dir;
  const std::string src = dir.File("camera.jpg");
  WritePhoto(src, 85, 400, 300);
  // exiv2 writes these tags into the source before it is loaded, so the save has to carry them
  // over.
  ASSERT_EQ(test::Run("exiv2 -M'set Exif.Image.Make Silbrix Test Cam' -M'set Exif.Image.Model TC-1' "
                      "-M'set Exif.Photo.DateTimeOriginal 2024:05:01 10:11:12' -M'set Exif.Image.Software Old' " +
                      test::Quote(src))
                .status,
            0);
  TPlainImageHost view;
  TConvertSession s(view);
  s.MakerHost = "example.org";
  s.LoadAndConvert(src);
  const std::string out = dir.File("out/" + TConvertSession::DefaultSaveName(src));
  // The target folder is created first, since the save itself is not expected to create folders.
  fs::create_directories(dir.File("out"));
  s.SaveImage(out);
  EXPECT_EQ(s.SaveDir, dir.File("out") + "/");
  EXPECT_EQ(ExivValue(out, "Exif.Image.Make"), "Silbrix Test Cam");
  EXPECT_EQ(ExivValue(out, "Exif.Image.Model"), "TC-1");
  EXPECT_EQ(ExivValue(out, "Exif.Photo.DateTimeOriginal"), "2024:05:01 10:11:12");
  // The old Software value is replaced by text built from MakerHost.
  EXPECT_EQ(ExivValue(out, "Exif.Image.Software"), "Silbrix Freeware Convert by example.org");
  auto thumb = test::Run("exiv2 -q -pp " + test::Quote(out));
  // exiv2 -pp lists the embedded preview, and a 400x300 image gives a 160x120 thumbnail.
  EXPECT_NE(thumb.out.find("160x120"), std::string::npos) << thumb.out;
  // The saved file's estimated quality matches the 85 read from the source.
  EXPECT_EQ(EstimateJpegQuality(out), 85);

  // Failed save: SaveDir stays.
  EXPECT_THROW(s.SaveImage(dir.File("no/such/folder/x.jpg")), std::exception);
  // A save that throws leaves SaveDir at the last folder that succeeded.
  EXPECT_EQ(s.SaveDir, dir.File("out") + "/");
}

TEST(ConvertSession, SaveGivesTheSameFileOnOneAndTwoThreads) {
  // On two threads the thumbnail and EXIF block are made while the pixels
  // are encoded, and spliced in; the file must not show it.
  test::TempDir dir;
  const std::string src = dir.File("photo.jpg");
  WritePhoto(src, 88, 333, 222);
  std::string saved[2];
  for (int threads : {1, 2}) {
    TPlainImageHost view;
    TConvertSession s(view);
    s.Threads = threads;
    s.MakerHost = "example.org";
    s.LoadAndConvert(src);
    const std::string out = dir.File("out" + std::to_string(threads) + ".jpg");
    s.SaveImage(out);
    saved[threads - 1] = test::ReadFile(out);
    ASSERT_TRUE(s.IO.Params.EXIF_Bitmap);
    EXPECT_EQ(s.IO.Params.EXIF_Bitmap->Width(), 160);
    // Example: 333x222 fitted into 160 gives a height of 160*222/333 = 106.7 -> 107.
    EXPECT_EQ(s.IO.Params.EXIF_Bitmap->Height(), 107);
    EXPECT_EQ(s.SaveDir, dir.Path() + "/");
  }
  EXPECT_FALSE(saved[0].empty());
  // The files are compared byte for byte, not only by their pixels.
  EXPECT_TRUE(saved[0] == saved[1]);
}

}  // namespace
}  // namespace silbrix
