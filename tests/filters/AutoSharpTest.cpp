#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "TestSupport.h"
#include "SharpenOracle.h"
#include "filters/Sharpen.h"
#include "filters/ShenCastan.h"

namespace silbrix {
namespace {

TEST(AutoSharp, ChannelArithmetic) {
  struct Case {
    int v, mean;
    double k;
    int out;
  };
  const Case cases[] = {
      // 120 + 10 * 6.8 is 187.99999999999999982 with k the double nearest 6.8.
      {120, 110, 6.8, 187}, {100, 100, 6.8, 100}, {255, 0, 6.8, 255}, {10, 200, 6.8, 0},
      {50, 60, 0.0, 50},    {200, 100, 0.5, 250}, {3, 4, 0.1, 2},     {0, 0, 100.0, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(SharpenByte(c.v, c.mean, c.k), c.out) << c.v << " " << c.mean << " " << c.k;
}

// The table agrees with the channel arithmetic everywhere: the factors the
// filter uses (whole tenths), factors near whole numbers and halves, and
// factors so large that everything clamps.
TEST(AutoSharp, TableMatchesChannelArithmetic) {
  std::vector<double> factors;
  for (int amount = 1; amount <= 120; ++amount) factors.push_back(amount / 10.0);
  for (double k : {0.5, 1.0, 3.0000000000000004, 2.9999999999999996, 1e-12, 1e6, 2147483647 / 10.0, 0.333333333333})
    factors.push_back(k);
  std::vector<std::uint8_t> table(256 * 256);
  for (const double k : factors) {
    SharpenTable(k, table.data());
    for (int v = 0; v < 256; ++v)
      for (int mean = 0; mean < 256; ++mean)
        ASSERT_EQ(table[static_cast<std::size_t>(v * 256 + mean)], SharpenByte(v, mean, k)) << v << " " << mean << " " << k;
  }
}

// The weight map built from the public parts: edge map, gray, blur.
TIEBitmap Weights(const TIEBitmap& src, double rate) {
  TIEBitmap edges;
  EdgeDetect_ShenCastan(src, edges, rate, 0.9, 7, 0, true);
  TIEBitmap E(src.Width(), src.Height(), ie8g);
  for (int y = 0; y < src.Height(); ++y)
    for (int x = 0; x < src.Width(); ++x)
      E.GetScanLine(y)[x] = ((edges.GetScanLine(y)[x >> 3] >> (7 - (x & 7))) & 1) ? 255 : 0;
  GaussianBlur16(E, 4.0);
  return E;
}

// The sharpening pass written straight from its definition: the 5x5 window
// without its centre row and column, clipped to the image.
TIEBitmap Reference(const TIEBitmap& src, int intensity, double rate) {
  const int w = src.Width(), h = src.Height();
  const TIEBitmap E = Weights(src, rate);
  TIEBitmap out(w, h, ie24RGB);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int e = E.GetScanLine(y)[x];
      const long amount = std::lrint(static_cast<long double>(255 - e) / 255 * intensity);
      const double k = amount / 10.0;
      int sum[3] = {0, 0, 0}, count = 0;
      for (int i = y - 2; i <= y + 2; ++i)
        for (int j = x - 2; j <= x + 2; ++j) {
          if (i == y || j == x || i < 0 || j < 0 || i >= h || j >= w) continue;
          const TRGB p = src.Row24(i)[j];
          sum[0] += p.b, sum[1] += p.g, sum[2] += p.r;
          ++count;
        }
      const TRGB v = src.Row24(y)[x];
      const int vs[3] = {v.b, v.g, v.r};
      std::uint8_t o[3];
      for (int c = 0; c < 3; ++c) o[c] = SharpenByte(vs[c], count ? sum[c] / count : 0, k);
      out.Row24(y)[x] = TRGB{o[0], o[1], o[2]};
    }
  return out;
}

TEST(AutoSharp, MatchesThePassWrittenFromItsDefinition) {
  struct Size {
    int w, h;
  };
  const Size sizes[] = {{64, 48}, {6, 6}, {2, 2}, {3, 7}, {7, 3}, {1, 30}, {30, 1}, {1, 1}};
  for (const auto& s : sizes) {
    TIEBitmap src;
    if (s.w >= 32)
      test::MakePhotoLike(src, s.w, s.h, 5);
    else
      test::Fill24(src, s.w, s.h, [](int x, int y) {
        const int v = ((x * 7 + y * 13) % 5) * 50;
        return test::RGB{v, 255 - v, (v * 3) % 256};
      });
    const TIEBitmap expected = Reference(src, 68, 0.035);
    TIEBitmap out;
    out.Assign(src);
    AutoSharpBitmap(out, 68, 0.035);
    EXPECT_TRUE(test::SamePixels(out, expected)) << s.w << "x" << s.h;
  }
}

// Far from every edge the weight is 255 and the pixel is copied; near edges
// it changes. A one-pixel-wide or -high image has no edges at all.
TEST(AutoSharp, CopiesPixelsOutOfReachOfEdgesAndThinImages) {
  const int w = 120, h = 80;
  TIEBitmap src;
  test::Fill24(src, w, h, [](int x, int y) {
    const bool square = x >= 10 && x < 30 && y >= 10 && y < 30;
    const int v = square ? 200 : 60 + (x + 2 * y) % 3;  // flat but not constant
    return test::RGB{v, v, v};
  });
  const TIEBitmap E = Weights(src, 0.035);
  TIEBitmap out;
  out.Assign(src);
  AutoSharpBitmap(out, 68, 0.035);
  int copied = 0, changed = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const auto a = test::Pixel(src, x, y), b = test::Pixel(out, x, y);
      const bool same = a.r == b.r && a.g == b.g && a.b == b.b;
      if (E.GetScanLine(y)[x] == 255) {
        ASSERT_TRUE(same) << x << "," << y;
        ++copied;
      } else {
        changed += !same;
      }
    }
  EXPECT_GT(copied, w * h / 2);
  EXPECT_GT(changed, 0);

  for (auto [tw, th] : {std::pair{1, 40}, std::pair{40, 1}}) {
    TIEBitmap thin;
    test::Fill24(thin, tw, th, [](int x, int y) { return test::RGB{(x + y) * 6, 255 - (x + y) * 6, (x + y) % 2 * 255}; });
    TIEBitmap o;
    o.Assign(thin);
    AutoSharpBitmap(o, 68, 0.035);
    EXPECT_TRUE(test::SamePixels(o, thin)) << tw << "x" << th;
  }
}

// The whole filter against the reference build over sizes, image kinds,
// intensities and rates, with and without workers.
TEST(AutoSharp, MatchesTheReference) {
  struct Setting {
    int intensity;
    double rate;
  };
  // Settings take turns; the detector and the blur are compared stage by
  // stage in their own tests.
  const Setting settings[] = {{68, 0.035}, {255, 0.3}, {7, 0.0}, {68, 0.1}};
  std::uint32_t seed = 3;
  for (const auto& size : oracle::kSizes)
    for (const auto kind : oracle::kKinds) {
      const Setting& st = settings[seed % 4];
      TIEBitmap src;
      oracle::MakeImage(src, size.w, size.h, kind, ++seed);
      TIEBitmap want, got;
      want.Assign(src);
      got.Assign(src);
      oracle::AutoSharpBitmap(want, st.intensity, st.rate, {}, 1);
      AutoSharpBitmap(got, st.intensity, st.rate, {}, 1 + static_cast<int>(seed % 3));
      ASSERT_TRUE(test::SamePixels(got, want)) << size.w << "x" << size.h << " kind " << static_cast<int>(kind)
                                               << " intensity " << st.intensity;
    }
}

// A fixed photo-like image through the filter as first built: the hash was
// taken from that build and pins the result independently of the reference
// code kept beside the tests.
TEST(AutoSharp, FixedImageKeepsItsResult) {
  TIEBitmap img;
  test::MakePhotoLike(img, 640, 480, 11);
  AutoSharpBitmap(img, 68, 0.035, {}, 2);
  EXPECT_EQ(oracle::Hash(img), 0xcafd4ef83acd1ec6ull);
}

TEST(AutoSharp, WorkersDoNotChangeTheResult) {
  TIEBitmap src;
  test::MakePhotoLike(src, 203, 151, 9);
  TIEBitmap a, b;
  a.Assign(src);
  b.Assign(src);
  AutoSharpBitmap(a, 68, 0.035, {}, 1);
  AutoSharpBitmap(b, 68, 0.035, {}, 3);
  EXPECT_TRUE(test::SamePixels(a, b));
  EXPECT_FALSE(test::SamePixels(a, src));
  // With a progress listener the rows go in blocks, each written in place
  // while the next still reads the rows above it as they were; the
  // percentages come in the same order as from one worker.
  std::vector<int> seenOne, seenMany;
  TIEBitmap c, d;
  c.Assign(src);
  d.Assign(src);
  AutoSharpBitmap(c, 68, 0.035, [&](int p) { seenOne.push_back(p); }, 1);
  AutoSharpBitmap(d, 68, 0.035, [&](int p) { seenMany.push_back(p); }, 3);
  EXPECT_TRUE(test::SamePixels(c, a));
  EXPECT_TRUE(test::SamePixels(d, a));
  EXPECT_EQ(seenMany, seenOne);
  EXPECT_EQ(seenOne.size(), 151u);
}

// Through the processor: the selection's rectangle is filtered alone (its own
// edges, wrapped at its own borders) and nothing outside changes; other
// formats become 24-bit; progress follows the rows.
TEST(AutoSharp, ProcessorSelectionFormatAndProgress) {
  TPlainImageHost host;
  test::MakePhotoLike(host.Bitmap(), 90, 70, 3);
  TIEBitmap before;
  before.Assign(host.Bitmap());
  host.Select(20, 15, 69, 54);
  TImageEnProc proc(&host);
  proc.AutoSharp(68, 0.035);

  TIEBitmap crop(50, 40, ie24RGB);
  crop.CopyRectFrom(before, 20, 15, 0, 0, 50, 40);
  AutoSharpBitmap(crop, 68, 0.035);
  for (int y = 0; y < 70; ++y)
    for (int x = 0; x < 90; ++x) {
      const bool inside = x >= 20 && x < 70 && y >= 15 && y < 55;
      const auto got = test::Pixel(host.Bitmap(), x, y);
      const auto want = inside ? test::Pixel(crop, x - 20, y - 15) : test::Pixel(before, x, y);
      ASSERT_TRUE(got.r == want.r && got.g == want.g && got.b == want.b) << x << "," << y;
    }

  TPlainImageHost gray;
  gray.Bitmap().Allocate(3, 3, ie8g);
  TImageEnProc gproc(&gray);
  std::vector<int> seen;
  gproc.OnProgress = [&](TImageEnProc&, int p) { seen.push_back(p); };
  gproc.AutoSharp(68, 0.035);
  EXPECT_EQ(gray.Bitmap().PixelFormat(), ie24RGB);
  EXPECT_EQ(seen, (std::vector<int>{0, 33, 66, 100}));
}

}  // namespace
}  // namespace silbrix
