#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "TonalFixture.h"

namespace silbrix {
namespace {

struct NamedOp {
  const char* name;
  test::TonalOp op;
};

const NamedOp kOps[] = {
    {"gain-offset", [](TImageEnProc& p) { p.AdjustGainOffset(); }},
    {"gray-world", [](TImageEnProc& p) { p.WhiteBalance_GrayWorld(); }},
    {"contrast 0.37", [](TImageEnProc& p) { p.Contrast2(0.37); }},
    {"contrast 1", [](TImageEnProc& p) { p.Contrast2(1.0); }},
    {"equalize", [](TImageEnProc& p) { p.HistAutoEqualize(); }},
};

// An image whose frame differs wildly from its middle, so that statistics
// of the whole image would give the middle another result.
void MakeFramedImage(TIEBitmap& bmp) {
  test::MakePhotoLike(bmp, 40, 30, 3);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x)
      if (x < 5 || y < 4 || x > 24 || y > 19)
        bmp.Row24(y)[x] = ((x + y) % 3 == 0) ? TRGB{0, 0, 255} : (((x + y) % 3 == 1) ? TRGB{255, 255, 255} : TRGB{0, 0, 0});
}

// With a selection, the result inside equals the operation run on a copy of
// the selected rectangle alone, and nothing outside changes.
TEST(TonalFilters, SelectionUsesTheRectangleAloneAndChangesOnlyIt) {
  constexpr int x1 = 5, y1 = 4, x2 = 24, y2 = 19;
  for (const auto& o : kOps) {
    TPlainImageHost host;
    MakeFramedImage(host.Bitmap());
    TIEBitmap before;
    before.Assign(host.Bitmap());
    host.Select(x1, y1, x2, y2);
    const auto run = test::RunOn(host, o.op);
    EXPECT_EQ(run.finished, 1) << o.name;

    TPlainImageHost alone;
    alone.Bitmap().Allocate(x2 - x1 + 1, y2 - y1 + 1, ie24RGB);
    alone.Bitmap().CopyRectFrom(before, x1, y1, 0, 0, x2 - x1 + 1, y2 - y1 + 1);
    test::RunOn(alone, o.op);

    TPlainImageHost whole;
    whole.Bitmap().Assign(before);
    test::RunOn(whole, o.op);

    int outsideChanged = 0, insideWrong = 0, insideLikeWhole = 0;
    for (int y = 0; y < 30; ++y)
      for (int x = 0; x < 40; ++x) {
        const auto got = test::Pixel(host.Bitmap(), x, y);
        if (x < x1 || y < y1 || x > x2 || y > y2) {
          const auto was = test::Pixel(before, x, y);
          outsideChanged += got.r != was.r || got.g != was.g || got.b != was.b;
        } else {
          const auto want = test::Pixel(alone.Bitmap(), x - x1, y - y1);
          insideWrong += got.r != want.r || got.g != want.g || got.b != want.b;
          const auto w = test::Pixel(whole.Bitmap(), x, y);
          insideLikeWhole += got.r == w.r && got.g == w.g && got.b == w.b;
        }
      }
    EXPECT_EQ(outsideChanged, 0) << o.name;
    EXPECT_EQ(insideWrong, 0) << o.name;
    EXPECT_LT(insideLikeWhole, (x2 - x1 + 1) * (y2 - y1 + 1)) << o.name << ": the frame must matter";
  }
}

// Statistics and mappings are split over workers; every worker count, with
// and without a selection, in 24 and 48 bits, must give the same pixels and
// the same progress as one thread. More workers than rows is included.
TEST(TonalFilters, WorkerCountChangesNothing) {
  struct Case {
    const char* name;
    TIEPixelFormat format;
    bool select;
  };
  const Case cases[] = {{"24-bit", ie24RGB, false}, {"24-bit selection", ie24RGB, true}, {"48-bit", ie48RGB, false}};
  for (const auto& c : cases)
    for (const auto& o : kOps) {
      if (c.format == ie48RGB && std::string(o.name) != "gain-offset") continue;
      TIEBitmap source;
      test::MakePhotoLike(source, 67, 41, 11);
      if (c.format == ie48RGB) {
        source.ConvertTo(ie48RGB);
        // Low bytes that differ from the high ones, so both matter.
        for (int y = 0; y < source.Height(); ++y) {
          auto* p = reinterpret_cast<std::uint16_t*>(source.GetScanLine(y));
          for (int i = 0; i < 67 * 3; ++i) p[i] = static_cast<std::uint16_t>(p[i] ^ ((i * 37 + y * 11) & 0xff));
        }
      }
      auto runWith = [&](int threads, TIEBitmap& out) {
        TPlainImageHost host;
        host.Bitmap().Assign(source);
        if (c.select) host.Select(3, 2, 60, 38);
        TImageEnProc proc(&host);
        proc.Threads = threads;
        std::vector<int> progress;
        proc.OnProgress = [&](TImageEnProc&, int pc) { progress.push_back(pc); };
        o.op(proc);
        out.Assign(host.Bitmap());
        return progress;
      };
      TIEBitmap one;
      const std::vector<int> oneProgress = runWith(1, one);
      ASSERT_FALSE(test::SamePixels(one, source)) << o.name << " " << c.name << ": the operation must change the image";
      for (const int threads : {2, 3, 7, 64}) {
        TIEBitmap many;
        const std::vector<int> progress = runWith(threads, many);
        EXPECT_TRUE(test::SamePixels(many, one)) << o.name << " " << c.name << ", threads " << threads;
        EXPECT_EQ(progress, oneProgress) << o.name << " " << c.name << ", threads " << threads;
      }
    }
}

TEST(TonalFilters, GrayImagesStayGray) {
  for (const auto& o : kOps) {
    TPlainImageHost host;
    test::MakeGrayPhoto(host.Bitmap(), 45, 31, 5);
    test::RunOn(host, o.op);
    EXPECT_TRUE(test::AllGray(host.Bitmap())) << o.name;
  }
}

TEST(TonalFilters, NoImageIsAnError) {
  for (const auto& o : kOps) {
    TPlainImageHost host;
    host.RemoveBitmap();
    TImageEnProc proc(&host);
    EXPECT_THROW(o.op(proc), std::runtime_error) << o.name;
  }
}

}  // namespace
}  // namespace silbrix
