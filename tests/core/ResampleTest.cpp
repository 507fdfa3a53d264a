#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

#include "ResampleOracle.h"
#include "TestSupport.h"
#include "core/Numeric.h"
#include "core/ResampleImpl.h"
#include "core/ResampleSize.h"

namespace silbrix {
namespace {

// One row of gray values as a 24-bit image (all channels equal).
TIEBitmap GrayRow(const std::vector<int>& v) {
  TIEBitmap b;
  test::Fill24(b, static_cast<int>(v.size()), 1, [&](int x, int) {
    const int g = v[static_cast<std::size_t>(x)];
    return test::RGB{g, g, g};
  });
  return b;
}

TIEBitmap GrayColumn(const std::vector<int>& v) {
  TIEBitmap b;
  test::Fill24(b, 1, static_cast<int>(v.size()), [&](int, int y) {
    const int g = v[static_cast<std::size_t>(y)];
    return test::RGB{g, g, g};
  });
  return b;
}

std::vector<int> RowOf(const TIEBitmap& b) {
  std::vector<int> out;
  for (int x = 0; x < b.Width(); ++x) out.push_back(test::Pixel(b, x, 0).g);
  return out;
}

std::vector<int> ColumnOf(const TIEBitmap& b) {
  std::vector<int> out;
  for (int y = 0; y < b.Height(); ++y) out.push_back(test::Pixel(b, 0, y).g);
  return out;
}

TIEBitmap Resampled(const TIEBitmap& src, int w, int h, TResampleFilter f, ResampleOptions o = {}) {
  TIEBitmap dst;
  ResampleBitmap(src, dst, w, h, f, o, {});
  return dst;
}

TEST(ResampleSize, RuleS) {
  struct Case {
    int W, H, w, h;
    bool keep;
    int ew, eh;
  };
  const Case cases[] = {
      {3000, 2000, 400, 266, false, 400, 266}, {3000, 2000, 0, 500, false, 3000, 500},
      {3000, 2000, 600, 0, false, 600, 2000},  {3000, 2000, -1, 500, false, 750, 500},
      {3000, 2000, 600, -1, false, 600, 400},  {3000, 2000, -300, -200, false, 300, 200},
      {3000, 2000, -1, 0, false, 1, 2000},     {3000, 2000, -1, -1, false, 1, 1},
      {3000, 2000, 0, 0, false, 3000, 2000},   {3000, 2000, 400, 400, true, 400, 267},
      {3000, 2000, 400, 0, true, 400, 2000},   {2000, 3000, 400, 400, true, 267, 400},
  };
  for (const auto& c : cases) {
    const TIESize s = SettleResampleSize(c.W, c.H, c.w, c.h, c.keep);
    EXPECT_EQ(s, (TIESize{c.ew, c.eh})) << c.W << "x" << c.H << " asked " << c.w << "x" << c.h << " keep " << c.keep;
  }
}

TEST(ResampleSize, DialogCouplingAndFilterNames) {
  EXPECT_EQ(AspectCoupledSide(1500, 3000, 2000), 1000);
  EXPECT_EQ(AspectCoupledSide(1001, 3000, 2000), 667);
  EXPECT_EQ(AspectCoupledSide(1500, 3000, 2001), 1000);  // 1000.5, ties to even
  EXPECT_EQ(AspectCoupledSide(1502, 3000, 2001), 1002);  // 1001.83
  EXPECT_EQ(ResampleFilterFromName("lanczos3"), rfLanczos3);
  EXPECT_EQ(ResampleFilterFromName("FASTLINEAR"), rfFastLinear);
  EXPECT_EQ(ResampleFilterFromName("None"), rfNone);
  EXPECT_EQ(ResampleFilterFromName("lanczos"), std::nullopt);
  for (int i = 0; i < kResampleFilterCount; ++i)
    EXPECT_EQ(ResampleFilterFromName(ResampleFilterName(static_cast<TResampleFilter>(i))), static_cast<TResampleFilter>(i));
}

// Hand-computed results of each resampler family on one row or column.
TEST(Resample, HandCheckedRows) {
  struct Case {
    const char* what;
    TResampleFilter filter;
    std::vector<int> in;
    int n;
    bool column;
    std::vector<int> out;
  };
  const Case cases[] = {
      {"point 4->2 takes columns 0 and 2", rfNone, {10, 20, 30, 40}, 2, false, {10, 30}},
      {"point 2->4 takes 0, 0, 1, 1", rfNone, {10, 20}, 4, false, {10, 10, 20, 20}},
      {"point 3->5", rfNone, {10, 20, 30}, 5, true, {10, 10, 20, 20, 30}},
      {"point 5->3", rfNone, {10, 20, 30, 40, 50}, 3, false, {10, 20, 40}},
      // scale 2: weights 256 | 128 128 | 256, truncating mean.
      {"triangle 2->3", rfTriangle, {10, 15}, 3, false, {10, 12, 15}},
      // scale 1/3: kernel widened to 3, weights 28 57 85 57 28 mirrored at
      // both ends: 6780 div 255 and 18720 div 255.
      {"triangle 4->2 widened and mirrored", rfTriangle, {0, 30, 60, 90}, 2, false, {26, 73}},
      {"triangle 4->2 along a column", rfTriangle, {0, 30, 60, 90}, 2, true, {26, 73}},
      // Box weights of 0 are left out: no neighbour mixes in.
      {"nearest enlargement copies", rfNearest, {10, 200, 30}, 7, false, {10, 10, 200, 200, 200, 30, 30}},
      // Averages 0..3 and 2..3 in the row pass (1e-10 lifts 2.5 to 3),
      // 0..2 and 2..2 in the column pass (2.5 rounds to 2).
      {"fast linear rows 5->2", rfFastLinear, {0, 10, 20, 40, 80}, 2, false, {17, 30}},
      {"fast linear columns 5->2", rfFastLinear, {0, 10, 20, 40, 80}, 2, true, {10, 20}},
      {"fast linear 2->4 interpolates", rfFastLinear, {10, 21}, 4, false, {10, 16, 21, 21}},  // 15.5 -> 16
      {"fast linear 2->4 column", rfFastLinear, {10, 21}, 4, true, {10, 16, 21, 21}},
      // Fractions 0.5 and 1 alternate: a + 0.5 (b - a), then b.
      {"bilinear 2->4", rfBilinear, {0, 100}, 4, false, {50, 100, 100, 100}},
      // Cubic weights -0.125 0.625 0.625 -0.125 at fraction 0.5; 37.5,
      // 162.5 and 87.5 round to even.
      {"bicubic 4->8", rfBicubic, {0, 100, 200, 100}, 8, false, {38, 100, 175, 200, 162, 100, 88, 100}},
      {"bicubic 4->8 column", rfBicubic, {0, 100, 200, 100}, 8, true, {38, 100, 175, 200, 162, 100, 88, 100}},
      // Coverage 1 + 0.5 and 0.5 + 1 of 1.5 source pixels.
      {"bilinear 3->2 averages areas", rfBilinear, {0, 30, 61}, 2, false, {10, 51}},
      {"bicubic 3->2 averages areas", rfBicubic, {0, 30, 61}, 2, true, {10, 51}},
  };
  for (const auto& c : cases) {
    if (c.column) {
      const TIEBitmap out = Resampled(GrayColumn(c.in), 1, c.n, c.filter);
      EXPECT_EQ(ColumnOf(out), c.out) << c.what;
    } else {
      const TIEBitmap out = Resampled(GrayRow(c.in), c.n, 1, c.filter);
      EXPECT_EQ(RowOf(out), c.out) << c.what;
    }
  }
}

// The 400x266 preview of a 3000x2000 photo: scales 399/2999 and 265/1999,
// the kernel widened to 3 / scale source pixels, weights summing to about
// 256 and both ends of the image reached.
TEST(Resample, PreviewKernelIsWidened) {
  struct Case {
    int N, N2;
    long double width;
  };
  const Case cases[] = {{3000, 400, 3.0L * 2999 / 399}, {2000, 266, 3.0L * 1999 / 265}};
  for (const auto& c : cases) {
    const auto taps = KernelContributions(c.N, c.N2, rfLanczos3);
    ASSERT_EQ(taps.size(), static_cast<std::size_t>(c.N2));
    const int mid = c.N2 / 2;
    const long double center = mid * static_cast<long double>(c.N - 1) / (c.N2 - 1);
    int lo = c.N, hi = 0, sum = 0;
    for (const auto& t : taps[static_cast<std::size_t>(mid)]) {
      lo = std::min(lo, t.pos);
      hi = std::max(hi, t.pos);
      sum += t.weight;
    }
    // The third lobe's weights reach past 2 / scale before they round to 0
    // (and are left out) toward its end at 3 / scale.
    for (long double reach : {center - lo, hi - center}) {
      EXPECT_GT(reach, c.width * 2 / 3) << c.N;
      EXPECT_LE(reach, c.width) << c.N;
    }
    EXPECT_NEAR(sum, 256, 8) << c.N;
    // The last target sits on the last source pixel, whose weight is the
    // largest of its taps.
    const auto& last = taps.back();
    const auto top = std::max_element(last.begin(), last.end(), [](auto a, auto b) { return a.weight < b.weight; });
    EXPECT_EQ(top->pos, c.N - 1);
  }
  TIEBitmap photo;
  test::MakePhotoLike(photo, 3000, 2000);
  const TIEBitmap preview = Resampled(photo, 400, 266, rfLanczos3);
  EXPECT_EQ(preview.Width(), 400);
  EXPECT_EQ(preview.Height(), 266);
  EXPECT_EQ(preview.PixelFormat(), ie24RGB);
}

// The vectorised passes against the plain definition: row pass into bytes,
// then column pass, each sum div its weight sum, clamped.
TEST(Resample, KernelPassesMatchTheirDefinition) {
  TIEBitmap src;
  test::MakePhotoLike(src, 157, 93, 3);
  // Hard edges make the negative lobes overshoot, so the clamps matter.
  // Every third row is gray, with hard gray edges: such rows are summed
  // once for all three channels.
  for (int y = 0; y < 93; ++y)
    for (int x = 0; x < 157; ++x) {
      TRGB& p = src.Row24(y)[x];
      if (y % 3 == 0)
        p.b = p.r = p.g = x % 9 == 0 ? static_cast<std::uint8_t>(255 * (x / 9 % 2)) : p.g;
      else if (x % 9 == 0)
        p = TRGB{255, 0, 255};
    }
  const std::pair<int, int> sizes[] = {{61, 40}, {400, 250}, {157, 31}, {1, 1}, {2, 200}};
  for (int f = rfTriangle; f <= rfLinear; ++f) {
    const auto filter = static_cast<TResampleFilter>(f);
    for (const auto& [w2, h2] : sizes) {
      const auto tx = KernelContributions(157, w2, filter), ty = KernelContributions(93, h2, filter);
      auto finish = [](long long s, long long d) { return ClampByte(d == 0 ? s / 256 : s / d); };
      std::vector<std::uint8_t> inter(static_cast<std::size_t>(w2) * 3 * 93);
      for (int y = 0; y < 93; ++y)
        for (int x = 0; x < w2; ++x)
          for (int c = 0; c < 3; ++c) {
            long long s = 0, d = 0;
            for (const auto& t : tx[static_cast<std::size_t>(x)]) {
              s += static_cast<long long>(t.weight) * src.GetScanLine(y)[t.pos * 3 + c];
              d += t.weight;
            }
            inter[(static_cast<std::size_t>(y) * w2 + x) * 3 + c] = finish(s, d);
          }
      const TIEBitmap out = Resampled(src, w2, h2, filter);
      int bad = 0;
      for (int y = 0; y < h2; ++y)
        for (int x = 0; x < w2; ++x)
          for (int c = 0; c < 3; ++c) {
            long long s = 0, d = 0;
            for (const auto& t : ty[static_cast<std::size_t>(y)]) {
              s += static_cast<long long>(t.weight) * inter[(static_cast<std::size_t>(t.pos) * w2 + x) * 3 + c];
              d += t.weight;
            }
            if (out.GetScanLine(y)[x * 3 + c] != finish(s, d)) ++bad;
          }
      EXPECT_EQ(bad, 0) << ResampleFilterName(filter) << " " << w2 << "x" << h2;
    }
  }
}

// The table, integer and SIMD paths of the fast linear and area resamplers
// against the frozen plain versions, bit for bit: noise (every difference
// between neighbours), photo-like pictures and hard 0/255 edges (cubic
// overshoot, clamps), in every channel layout, over enlargements,
// reductions, mixed axes, single rows and columns, unchanged axes and
// ratios whose fractions land exactly on .5 and on thirds, whose areas
// (3/4, 9/16, 49/64, 75/64) put exact ties in the last division, and whose
// fractions of 1/128 are exact in double but too fine for single precision.
TEST(Resample, FastLinearAndAreaMatchThePlainVersions) {
  struct Size {
    int W, H, W2, H2;
  };
  std::vector<Size> sizes = {
      {37, 23, 74, 46},  {75, 50, 150, 100}, {97, 61, 31, 20},  {120, 80, 8, 5},    {60, 45, 4, 3},
      {53, 41, 120, 17}, {41, 53, 17, 120},  {1, 37, 5, 80},    {1, 37, 1, 12},     {37, 1, 80, 5},
      {37, 1, 12, 1},    {45, 33, 1, 1},     {1, 1, 7, 5},      {64, 40, 64, 77},   {64, 40, 13, 40},
      {64, 40, 64, 40},  {33, 17, 35, 19},   {35, 19, 33, 17},  {101, 67, 150, 100}, {7, 5, 301, 3},
      {60, 40, 90, 60},  {90, 60, 60, 40},   {30, 30, 10, 10},  {10, 10, 30, 30},   {16, 9, 80, 45},
      {3, 2, 500, 7},    {400, 3, 7, 2},     {6, 5, 8, 5},      {12, 9, 16, 12},    {30, 20, 40, 15},
      {21, 14, 24, 16},  {15, 5, 8, 8},      {3, 50, 384, 100}, {7, 60, 896, 120},
  };
  std::mt19937 rng(20261214);
  auto side = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  for (int i = 0; i < 40; ++i) sizes.push_back({side(1, 90), side(1, 90), side(1, 180), side(1, 180)});

  enum Kind { kNoise, kPhoto, kEdges };
  auto make = [&](int W, int H, Kind kind, TIEPixelFormat pf) {
    TIEBitmap rgb;
    if (kind == kPhoto) {
      test::MakePhotoLike(rgb, W, H, static_cast<std::uint32_t>(W * 131 + H));
    } else {
      test::Fill24(rgb, W, H, [&](int x, int y) {
        if (kind == kNoise) return test::RGB{side(0, 255), side(0, 255), side(0, 255)};
        const int v = ((x / 3 + y / 2) & 1) ? 255 : 0;
        return test::RGB{v, 255 - v, (x & 1) ? 255 : v};
      });
    }
    if (pf == ie24RGB) return rgb;
    TIEBitmap out(W, H, pf);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const TRGB p = rgb.Row24(y)[x];
        std::uint8_t* q = out.GetScanLine(y) + x * (pf == ie8g ? 1 : 4);
        if (pf == ie8g) {
          q[0] = static_cast<std::uint8_t>((p.r + 3 * p.g) / 4);
        } else {
          q[0] = p.b, q[1] = p.g, q[2] = p.r, q[3] = static_cast<std::uint8_t>(p.r ^ p.b);
        }
      }
    return out;
  };
  auto same = [](const TIEBitmap& a, const TIEBitmap& b, std::string& where) {
    const std::size_t n = static_cast<std::size_t>(a.Width()) * (BitsPerPixel(a.PixelFormat()) / 8);
    for (int y = 0; y < a.Height(); ++y)
      for (std::size_t k = 0; k < n; ++k)
        if (a.GetScanLine(y)[k] != b.GetScanLine(y)[k]) {
          std::ostringstream s;
          s << "byte " << k << " of row " << y << ": " << int(a.GetScanLine(y)[k]) << " vs " << int(b.GetScanLine(y)[k]);
          where = s.str();
          return false;
        }
    return true;
  };

  int n = 0;
  for (const Size& z : sizes)
    for (Kind kind : {kNoise, kPhoto, kEdges}) {
      const TIEPixelFormat pf = std::array{ie24RGB, ie8g, ie32RGB}[static_cast<std::size_t>(n++ % 3)];
      const TIEBitmap src = make(z.W, z.H, kind, pf);
      for (int f = 0; f < 3; ++f) {
        TIEBitmap got(z.W2, z.H2, pf), want(z.W2, z.H2, pf);
        if (f == 0) {
          ResampleFastLinear(src, got, {});
          oracle::FastLinear(src, want);
        } else {
          ResampleArea(src, got, f == 2, {});
          oracle::Area(src, want, f == 2);
        }
        std::string where;
        EXPECT_TRUE(same(got, want, where)) << std::array{"fast linear", "bilinear", "bicubic"}[static_cast<std::size_t>(f)]
                                            << " " << z.W << "x" << z.H << " -> " << z.W2 << "x" << z.H2 << " kind "
                                            << kind << " format " << PixelFormatName(pf) << ": " << where;
      }
    }
}

// Larger pictures at the ratios the program meets (the enlargement by 2, the
// 400-pixel preview, a ratio near but not at 2), on one thread and split
// into bands of rows on worker threads in several ways, with progress
// reported in order on the calling thread only.
TEST(Resample, FastLinearAndAreaMatchThePlainVersionsOnLargeImages) {
  struct Size {
    int W, H, W2, H2;
  };
  const Size sizes[] = {{600, 400, 1200, 800}, {1500, 1000, 200, 133}, {640, 427, 1279, 851}, {700, 500, 699, 1001}};
  const ResampleOptions splits[] = {{1, 0}, {2, 1}, {3, 7}, {0, 0}};
  for (const Size& z : sizes) {
    TIEBitmap src;
    test::MakePhotoLike(src, z.W, z.H, 77);
    for (int f = 0; f < 3; ++f) {
      TIEBitmap want(z.W2, z.H2, ie24RGB);
      if (f == 0)
        oracle::FastLinear(src, want);
      else
        oracle::Area(src, want, f == 2);
      for (const ResampleOptions& o : splits) {
        TIEBitmap got(z.W2, z.H2, ie24RGB);
        std::vector<int> progress;
        bool otherThread = false;
        const std::thread::id caller = std::this_thread::get_id();
        auto report = [&](int p) {
          progress.push_back(p);
          otherThread |= std::this_thread::get_id() != caller;
        };
        if (f == 0)
          ResampleFastLinear(src, got, o, report);
        else
          ResampleArea(src, got, f == 2, o, report);
        EXPECT_TRUE(test::SamePixels(got, want))
            << f << " " << z.W << "x" << z.H << " -> " << z.W2 << "x" << z.H2 << " threads " << o.threads << " band " << o.bandRows;
        EXPECT_FALSE(otherThread);
        ASSERT_FALSE(progress.empty());
        EXPECT_EQ(progress.back(), 100);
        EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
      }
    }
  }
}

TEST(Resample, BandSplitGivesTheSameImage) {
  TIEBitmap src;
  test::MakePhotoLike(src, 1800, 1200, 5);
  const TIEBitmap one = Resampled(src, 611, 409, rfLanczos3, {1, 0});
  for (const ResampleOptions o : {ResampleOptions{2, 1}, ResampleOptions{2, 7}, ResampleOptions{5, 64},
                                  ResampleOptions{0, 0}, ResampleOptions{3, 5000}})
    EXPECT_TRUE(test::SamePixels(one, Resampled(src, 611, 409, rfLanczos3, o))) << o.threads << " " << o.bandRows;
  const TIEBitmap up1 = Resampled(src, 2500, 1300, rfMitchell, {1, 0});
  EXPECT_TRUE(test::SamePixels(up1, Resampled(src, 2500, 1300, rfMitchell, {2, 3})));
}

// 8-bit gray and the alpha of 32-bit images are resampled like any channel.
TEST(Resample, GrayAndAlphaFormats) {
  TIEBitmap rgb;
  test::MakePhotoLike(rgb, 83, 57, 9);
  TIEBitmap gray(83, 57, ie8g), rgba(83, 57, ie32RGB);
  for (int y = 0; y < 57; ++y)
    for (int x = 0; x < 83; ++x) {
      const TRGB p = rgb.Row24(y)[x];
      gray.GetScanLine(y)[x] = p.g;
      std::uint8_t* q = rgba.GetScanLine(y) + 4 * x;
      q[0] = p.b, q[1] = p.g, q[2] = p.r, q[3] = p.g;
    }
  for (int f = rfNone; f <= rfBicubic; ++f) {
    const auto filter = static_cast<TResampleFilter>(f);
    for (const auto& [w2, h2] : {std::pair{40, 29}, std::pair{170, 101}}) {
      const TIEBitmap a = Resampled(rgb, w2, h2, filter), g = Resampled(gray, w2, h2, filter),
                      c = Resampled(rgba, w2, h2, filter);
      ASSERT_EQ(g.PixelFormat(), ie8g);
      ASSERT_EQ(c.PixelFormat(), ie32RGB);
      int bad = 0;
      for (int y = 0; y < h2; ++y)
        for (int x = 0; x < w2; ++x) {
          const TRGB p = a.Row24(y)[x];
          const std::uint8_t* q = c.GetScanLine(y) + 4 * x;
          bad += g.GetScanLine(y)[x] != p.g;
          bad += q[0] != p.b || q[1] != p.g || q[2] != p.r || q[3] != p.g;
        }
      EXPECT_EQ(bad, 0) << ResampleFilterName(filter) << " " << w2 << "x" << h2;
    }
  }
}

TEST(Resample, ExtremeReductionKeepsTheColour) {
  TIEBitmap src;
  test::Fill24(src, 1100, 3, [](int, int) { return test::RGB{200, 120, 40}; });
  for (TResampleFilter f : {rfTriangle, rfLanczos3, rfNearest}) {
    const TIEBitmap out = Resampled(src, 2, 1, f);
    const auto p = test::Pixel(out, 1, 0);
    EXPECT_EQ(p.r, 200) << ResampleFilterName(f);
    EXPECT_EQ(p.g, 120) << ResampleFilterName(f);
    EXPECT_EQ(p.b, 40) << ResampleFilterName(f);
  }
}

TEST(Resample, ProcessorOperations) {
  TPlainImageHost host;
  test::MakePhotoLike(host.Bitmap(), 640, 480, 2);
  TIEBitmap original;
  original.Assign(host.Bitmap());
  TImageEnProc proc(&host);
  std::vector<int> progress;
  std::vector<std::thread::id> threads;
  int finished = 0;
  proc.OnProgress = [&](TImageEnProc&, int p) {
    progress.push_back(p);
    threads.push_back(std::this_thread::get_id());
  };
  proc.OnFinishWork = [&](TImageEnProc&) { ++finished; };

  // Every filter at the current size: an exact copy, and Resample does
  // nothing at all.
  for (int f = rfNone; f <= rfBicubic; ++f) {
    TIEBitmap copy;
    proc.ResampleTo(copy, 0, 0, static_cast<TResampleFilter>(f), false);
    EXPECT_TRUE(test::SamePixels(copy, original)) << f;
  }
  progress.clear();
  finished = 0;
  proc.Resample(640, 0, rfLanczos3, false);
  EXPECT_TRUE(progress.empty());
  EXPECT_EQ(finished, 0);
  EXPECT_EQ(host.Updates(), 0);

  // ResampleTo leaves the image alone.
  TIEBitmap small;
  proc.ResampleTo(small, 320, 0, rfLanczos3, false);
  EXPECT_EQ(small.Width(), 320);
  EXPECT_EQ(small.Height(), 480);
  EXPECT_TRUE(test::SamePixels(host.Bitmap(), original));

  // In place, with progress on the calling thread, rising to 100, and no
  // snapshot while automatic undo is off; a selection plays no part.
  host.Select(10, 10, 100, 100);
  progress.clear();
  threads.clear();
  proc.Resample(320, 0, rfLanczos3, false);
  EXPECT_TRUE(test::SamePixels(host.Bitmap(), small));
  EXPECT_EQ(proc.UndoCount(), 0);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), 100);
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  for (auto id : threads) EXPECT_EQ(id, std::this_thread::get_id());
  EXPECT_GE(host.Updates(), 1);

  proc.AutoUndo = true;
  proc.Resample(100, 75, rfBicubic, false);
  EXPECT_EQ(host.Bitmap().Width(), 100);
  proc.Undo();
  EXPECT_TRUE(test::SamePixels(host.Bitmap(), small));

  host.RemoveBitmap();
  EXPECT_THROW(proc.Resample(10, 10, rfNone, false), std::runtime_error);
}

}  // namespace
}  // namespace silbrix
