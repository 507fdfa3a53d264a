#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <functional>
#include <string>
#include <thread>
#include <vector>

// clang-format off
#include <jpeglib.h>
// clang-format on

#include "TestSupport.h"
#include "app/ConvertChain.h"
#include "app/ConvertSession.h"
#include "app/DecodeCount.h"
#include "core/BWConvert.h"
#include "io/TImageEnIO.h"

namespace silbrix {
namespace {

// A JPEG written straight through libjpeg, for the codings the program's
// own writer never makes (progressive, CMYK) and for a hand-made EXIF
// orientation. `sample(x, y, c)` gives component c of pixel (x, y).
struct JpegRecipe {
  int width, height;
  int components;  // 3 (RGB) or 4 (CMYK)
  bool progressive;
  int orientation;  // EXIF orientation tag, 0 for no EXIF block
  std::function<int(int, int, int)> sample;
};

void WriteJpeg(const std::string& path, const JpegRecipe& s) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  jpeg_stdio_dest(&c, f);
  c.image_width = static_cast<JDIMENSION>(s.width);
  c.image_height = static_cast<JDIMENSION>(s.height);
  c.input_components = s.components;
  c.in_color_space = s.components == 4 ? JCS_CMYK : JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 90, TRUE);
  if (s.progressive) jpeg_simple_progression(&c);
  jpeg_start_compress(&c, TRUE);
  if (s.orientation) {
    // "Exif\0\0", a big-endian TIFF header and one IFD with the orientation.
    const unsigned char exif[] = {'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0, 0,
                                  0, 1, 0, static_cast<unsigned char>(s.orientation), 0, 0, 0, 0, 0, 0};
    jpeg_write_marker(&c, JPEG_APP0 + 1, exif, sizeof exif);
  }
  std::vector<JSAMPLE> row(static_cast<std::size_t>(s.width * s.components));
  while (c.next_scanline < c.image_height) {
    const int y = static_cast<int>(c.next_scanline);
    for (int x = 0; x < s.width; ++x)
      for (int k = 0; k < s.components; ++k)
        row[static_cast<std::size_t>(x * s.components + k)] = static_cast<JSAMPLE>(s.sample(x, y, k));
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&c, rows, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::fclose(f);
}

int Busy(int x, int y, int k) { return (x * 37 + y * 11 + k * 85 + (x * y) % 23) % 256; }

struct DecodeCase {
  const char* name;
  // Writes the input into the folder and gives its path.
  std::function<std::string(const test::TempDir&)> make;
  bool counted;  // whether the rows are counted as they are decoded
};

std::string Jpeg(const test::TempDir& dir, const char* name, const JpegRecipe& recipe) {
  const std::string path = dir.File(name);
  WriteJpeg(path, recipe);
  return path;
}

const std::vector<DecodeCase>& Cases() {
  static const std::vector<DecodeCase> cases = {
      {"photo", [](const test::TempDir&) { return std::string(SILBRIX_TEST_DATA) + "/data/ladybird.jpg"; }, true},
      {"busy, odd width", [](const test::TempDir& d) { return Jpeg(d, "busy.jpg", {61, 45, 3, false, 0, Busy}); }, true},
      {"flat", [](const test::TempDir& d) {
         return Jpeg(d, "flat.jpg", {40, 24, 3, false, 0, [](int, int, int k) { return 60 + 50 * k; }});
       }, true},
      {"one pixel", [](const test::TempDir& d) {
         return Jpeg(d, "one.jpg", {1, 1, 3, false, 0, [](int, int, int k) { return 200 - 70 * k; }});
       }, true},
      {"progressive", [](const test::TempDir& d) { return Jpeg(d, "prog.jpg", {70, 53, 3, true, 0, Busy}); }, true},
      {"CMYK", [](const test::TempDir& d) { return Jpeg(d, "cmyk.jpg", {33, 19, 4, false, 0, Busy}); }, true},
      {"turned by EXIF", [](const test::TempDir& d) { return Jpeg(d, "turned.jpg", {29, 17, 3, false, 6, Busy}); }, true},
      {"PNG", [](const test::TempDir& d) {
         TPlainImageHost host;
         test::MakePhotoLike(host.Bitmap(), 45, 31, 3);
         TImageEnIO io(&host);
         const std::string path = d.File("photo.png");
         io.SaveToFile(path);
         return path;
       }, false},
  };
  return cases;
}

// The chain's combined steps from a loaded image, the first count given or
// left to the chain.
void Chain(TImageEnProc& proc, const tonal::ChannelHistograms* counted) {
  ASSERT_TRUE(ChainStepsApply(proc));
  StretchAndBalance(proc, counted);
  EnhanceBlended(proc, 20);
  BalanceGrayContrast(proc, 20, 0.37, {}, 1);
}

TEST(DecodeCount, ChainGivesTheSamePixelsWithTheHistogramCountedOnDecode) {
  const test::TempDir dir;
  for (const DecodeCase& c : Cases()) {
    const std::string path = c.make(dir);
    TPlainImageHost watched, plain;
    TImageEnIO watchedIO(&watched), plainIO(&plain);
    const tonal::ChannelHistograms* hist = nullptr;
    TDecodeCount count;
    ASSERT_TRUE(watchedIO.LoadFromFileAuto(path)) << c.name;
    hist = count.For(watched.Bitmap());
    ASSERT_TRUE(plainIO.LoadFromFileAuto(path)) << c.name;
    ASSERT_EQ(hist != nullptr, c.counted) << c.name;
    if (hist) {
      EXPECT_EQ(*hist, tonal::ChannelHistograms24(watched.Bitmap(), 1)) << c.name;
    }
    TImageEnProc withCount(&watched), without(&plain);
    Chain(withCount, hist);
    Chain(without, nullptr);
    EXPECT_TRUE(test::SamePixels(watched.Bitmap(), plain.Bitmap())) << c.name;
  }
}

// A count stands only for the image it was counted on: not for an image of
// another size, nor when the last read was of another format.
TEST(DecodeCount, GivesNoHistogramForAnotherImage) {
  const test::TempDir dir;
  const std::string jpeg = Jpeg(dir, "a.jpg", {20, 10, 3, false, 0, Busy});
  TPlainImageHost host;
  TImageEnIO io(&host);
  const TDecodeCount count;
  ASSERT_TRUE(io.LoadFromFileAuto(jpeg));
  ASSERT_NE(count.For(host.Bitmap()), nullptr);
  TIEBitmap other;
  test::MakePhotoLike(other, 20, 11);
  EXPECT_EQ(count.For(other), nullptr);
  other.Allocate(20, 10, ie1g);
  EXPECT_EQ(count.For(other), nullptr);
}

// A read that fails part way leaves no histogram, and an EXIF thumbnail or
// a read on another thread never reaches the count.
TEST(DecodeCount, CountsOnlyWholeImagesReadOnItsThread) {
  const test::TempDir dir;
  const std::string good = Jpeg(dir, "good.jpg", {64, 64, 3, false, 0, Busy});
  std::string bytes = test::ReadFile(good);
  const std::string cut = dir.File("cut.jpg");
  test::WriteFile(cut, bytes.substr(0, bytes.size() * 2 / 3));
  {
    TPlainImageHost host;
    TImageEnIO io(&host);
    const TDecodeCount count;
    EXPECT_ANY_THROW(io.LoadFromFileAuto(cut));
    TIEBitmap same;
    test::MakePhotoLike(same, 64, 64);
    EXPECT_EQ(count.For(same), nullptr);
  }
  {
    const TDecodeCount count;
    std::thread other([&] {
      TPlainImageHost host;
      TImageEnIO io(&host);
      EXPECT_TRUE(io.LoadFromFileAuto(good));
    });
    other.join();
    TIEBitmap same;
    test::MakePhotoLike(same, 64, 64);
    EXPECT_EQ(count.For(same), nullptr);
  }
}

// The count beside: another thread counts the rows while this one decodes,
// and asks for other work while none are waiting. A read that fails part
// way, or a file of another format, ends it with no histogram.
TEST(DecodeCount, CountsBesideTheReadingThread) {
  const test::TempDir dir;
  std::vector<DecodeCase> cases = Cases();
  cases.push_back({"cut", [](const test::TempDir& d) {
                     const std::string good = Jpeg(d, "whole.jpg", {300, 200, 3, false, 0, Busy});
                     const std::string bytes = test::ReadFile(good);
                     const std::string cut = d.File("cut.jpg");
                     test::WriteFile(cut, bytes.substr(0, bytes.size() / 2));
                     return cut;
                   }, false});
  cases.push_back({"large", [](const test::TempDir& d) { return Jpeg(d, "large.jpg", {517, 700, 3, false, 0, Busy}); },
                   true});
  for (const DecodeCase& c : cases)
    for (int idlePieces : {0, 3, 1000}) {
      const std::string path = c.make(dir);
      TPlainImageHost host;
      TImageEnIO io(&host);
      TDecodeCount count(TDecodeCount::Beside);
      int idleCalls = 0;
      std::thread side([&] { count.CountBeside([&] { return ++idleCalls < idlePieces; }); });
      bool loaded = false;
      try {
        loaded = io.LoadFromFileAuto(path);
      } catch (const std::exception&) {
      }
      count.ReadEnded();
      side.join();
      EXPECT_LE(idleCalls, std::max(idlePieces, 1)) << c.name;
      const tonal::ChannelHistograms* hist = count.For(host.Bitmap());
      ASSERT_EQ(hist != nullptr, c.counted) << c.name << ", " << idlePieces;
      if (hist) {
        ASSERT_TRUE(loaded);
        EXPECT_EQ(*hist, tonal::ChannelHistograms24(host.Bitmap(), 1)) << c.name << ", " << idlePieces;
      }
    }
}

// The whole open-and-convert, which counts a JPEG on decode (on one thread
// or two), against the same chain on the image read without counting.
TEST(DecodeCount, SessionConvertsAsTheChainOnAnUncountedRead) {
  const test::TempDir dir;
  for (const DecodeCase& c : Cases())
    for (int threads : {1, 2}) {
      const std::string path = c.make(dir);
      TPlainImageHost view, plain;
      TConvertSession session(view);
      session.Threads = threads;
      session.LoadAndConvert(path);
      TImageEnIO io(&plain);
      ASSERT_TRUE(io.LoadFromFileAuto(path)) << c.name;
      TImageEnProc proc(&plain);
      Chain(proc, nullptr);
      EXPECT_TRUE(test::SamePixels(view.Bitmap(), plain.Bitmap())) << c.name << ", " << threads << " threads";
    }
}

}  // namespace
}  // namespace silbrix
