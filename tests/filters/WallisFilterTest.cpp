/*
 * Checks WallisBitmap and the processor's WallisFilter against a serial reference. The reference
 * computes each new lightness from a sliding window over a padded image and writes results in scan
 * order, so later writes overwrite earlier ones where coordinates clamp onto the same edge pixel.
 * ToHsl, F and FromHsl convert pixels to and from hue, saturation and lightness, Reference walks
 * the padded image keeping running column and window sums, and Filtered runs the library filter
 * with the same fixed constants. The tests cover window sizes, flat images, keeping hue, exact
 * agreement with one and three workers, untouched margins, and a selection with its progress.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "TestSupport.h"
#include "filters/Sharpen.h"

namespace silbrix {
namespace {

// ---- the filter written straight from its definition, serial, every write
// in scan order ----

struct Hsl {
  double h, s, l;
};

// Hue, saturation and lightness all come out in 0..1 from the 8-bit channels; a pixel with equal
// channels returns at once with hue and saturation 0.
Hsl ToHsl(TRGB p) {
  const double r = p.r / 255.0, g = p.g / 255.0, b = p.b / 255.0;
  const double mx = std::max({r, g, b}), mn = std::min({r, g, b});
  Hsl o{0, 0, (mx + mn) / 2};
  if (mx == mn) return o;
  o.s = o.l < 0.5 ? (mx - mn) / (mx + mn) : (mx - mn) / (2 - mx - mn);
  const double t = mx == r ? (g - b) / (mx - mn) : mx == g ? (b - r) / (mx - mn) + 2 : (r - g) / (mx - mn) + 4;
  o.h = t / 6;
  if (o.h < 0) o.h += 1;
  return o;
}

// One channel of the HSL-to-RGB conversion. h is wrapped once into 0..1; the channel rises from m1
// to m2 over the first sixth, holds m2 up to one half, falls back until two thirds, then stays at
// m1.
double F(double m1, double m2, double h) {
  if (h < 0) h += 1;
  if (h > 1) h -= 1;
  if (6 * h < 1) return m1 + (m2 - m1) * h * 6;
  if (2 * h < 1) return m2;
  if (3 * h < 2) return m1 + (m2 - m1) * (2.0 / 3.0 - h) * 6;
  return m1;
}

// Rounds a 0..1 value to the nearest byte under the current rounding mode, clamped to 0..255.
std::uint8_t Byte(double v) { return static_cast<std::uint8_t>(std::clamp(std::nearbyint(v * 255), 0.0, 255.0)); }

TRGB FromHsl(double h, double s, double l) {
  if (h < 0) h += 1;
  if (h > 1) h -= 1;
  s = std::clamp(s, 0.0, 1.0);
  l = std::clamp(l, 0.0, 1.0);
  if (s == 0) return TRGB{Byte(l), Byte(l), Byte(l)};
  const double m2 = l <= 0.5 ? l * (1 + s) : l + s - l * s, m1 = 2 * l - m2;
  // The braces give blue, green, red, the order the tonal row tests fill TRGB in, so red takes the
  // hue shifted up by a third.
  return TRGB{Byte(F(m1, m2, h - 1.0 / 3.0)), Byte(F(m1, m2, h)), Byte(F(m1, m2, h + 1.0 / 3.0))};
}

// Percentages become constants: mean 50 gives target lightness 0.5, stdev 50 gives 1.5, ingain 50
// gives factor 50, edge 10 gives weight 0.1, and limit 50 caps the deviation at 3.
TIEBitmap Reference(const TIEBitmap& src, int ww, int wh, int mean, int stdev, int ingain, int edge, int limit, bool thr) {
  // Coordinates run over the image padded by 15 before and 14 after on each side; read and write
  // clamp back into the image, so the padding repeats edge pixels.
  const int W = src.Width(), H = src.Height(), xmax = W + 29, ymax = H + 29, base = std::min(xmax, ymax);
  // The window side is the truncated percentage of the smaller padded side, but at least 21; at 2
  // percent of 400x300 that is 0.02 × 329 = 6.58, so 21.
  const int winW = std::max(21, static_cast<int>(static_cast<long double>(ww) / 100 * base));
  const int winH = std::max(21, static_cast<int>(static_cast<long double>(wh) / 100 * base));
  const int halfW = (winW + 1) / 2, halfH = (winH + 1) / 2;
  const double invN = 1.0 / (winW * winH), md = mean / 100.0, sdt = stdev * 3 / 100.0, A = ingain * 100 / 100.0;
  const double alpha = edge / 100.0, lim = limit * 6 / 100.0;
  TIEBitmap T;
  T.Assign(src);
  auto read = [&](int x, int y) { return src.Row24(std::clamp(y - 15, 0, H - 1))[std::clamp(x - 15, 0, W - 1)]; };
  auto write = [&](int x, int y, TRGB p) { T.Row24(std::clamp(y - 15, 0, H - 1))[std::clamp(x - 15, 0, W - 1)] = p; };
  // One entry more than the padded width, or than the window when it is wider, so the sliding
  // window can read every column it adds; entries never filled stay zero.
  std::vector<long double> cl(static_cast<std::size_t>(std::max(xmax + 1, winW) + 1)), cl2(cl.size());
  for (int x = 0; x < xmax; ++x)
    for (int y = 0; y < winH; ++y) {
      const double l = ToHsl(read(x, y)).l;
      cl[x] += l;
      cl2[x] += l * l;
    }
  const TRGB white{255, 255, 255};
  for (int y = 0; y <= ymax; ++y) {
    // Rows without a full window are skipped together with the column update at the end, so
    // whenever a row is processed the column sums cover rows y - halfH through y - halfH + winH -
    // 1.
    if (y - halfH < 0 || y + halfH > ymax) continue;
    double s = 0, s2 = 0;
    for (int x = 0; x < winW; ++x) {
      // Each addition is rounded back to double, so the window sums keep double precision although
      // the column sums are long double.
      s = static_cast<double>(s + cl[x]);
      s2 = static_cast<double>(s2 + cl2[x]);
    }
    for (int x = 0; x < halfW; ++x) write(x, y, thr ? white : read(x, y));
    for (int x = halfW; x <= xmax - halfW; ++x) {
      const Hsl p = ToHsl(read(x, y));
      const double m = s * invN;
      // Adding 1 under the root keeps the deviation at least 1 on flat areas, which bounds the
      // gain; lim then caps it at 3.
      double sd = std::sqrt(s2 * invN - m * m + 1);
      if (sd > lim) sd = lim;
      // Flat gray L0 gives m = L0 and sd = 1, so the result is 0.9 L0 + 0.05; for 255 that is 0.95
      // × 255 = 242.25, written as 242.
      const double gain = A * sdt / (A * sd + sdt + 0.00001), offset = (1 - alpha) * m + alpha * md;
      const double l = std::clamp((p.l - m) * gain + offset, 0.0, 1.0);
      write(x, y, thr ? (l > 0.5 ? white : TRGB{0, 0, 0}) : FromHsl(p.h, p.s, l));
      // Slides the window one column right: add column x - halfW + winW and drop column x - halfW.
      s = static_cast<double>(s + (cl[x - halfW + winW] - cl[x - halfW]));
      s2 = static_cast<double>(s2 + (cl2[x - halfW + winW] - cl2[x - halfW]));
    }
    // The right margin is written last in each row; for small windows it all clamps onto the last
    // image column, which is why that column keeps the source.
    for (int x = xmax - halfW + 1; x <= xmax; ++x) write(x, y, thr ? white : read(x, y));
    for (int x = 0; x < xmax; ++x) {
      const double lo = ToHsl(read(x, y - halfH)).l, li = ToHsl(read(x, y - halfH + winH)).l;
      cl[x] -= lo;
      cl2[x] -= lo * lo;
      cl[x] += li;
      cl2[x] += li * li;
    }
  }
  return T;
}

TIEBitmap Filtered(const TIEBitmap& src, int ww = 2, int wh = 2, bool thr = false, int workers = 1) {
  TIEBitmap out;
  out.Assign(src);
  WallisBitmap(out, ww, wh, 50, 50, 50, 10, 50, thr, {}, workers);
  return out;
}

TEST(WallisFilter, WindowSizesFromTheSmallerSide) {
  struct Case {
    int w, h, pct, win, half;
  };
  // 4000x3000 gives 0.02 × 3029 = 60.58, so 60 with half 30; for 30x1 the smaller padded side is
  // 30, which gives 0.6, so the minimum of 21.
  const Case cases[] = {{400, 300, 2, 21, 11}, {4000, 3000, 2, 60, 30}, {30, 1, 2, 21, 11}, {200, 150, 34, 60, 30}};
  for (const auto& c : cases) {
    const TWallisWindow w = WallisWindow(c.w, c.h, c.pct, c.pct);
    EXPECT_EQ(w.winW, c.win) << c.w << "x" << c.h;
    EXPECT_EQ(w.winH, c.win);
    EXPECT_EQ(w.halfW, c.half);
    EXPECT_EQ(w.halfH, c.half);
  }
}

// Gray L0 becomes 0.9 L0 + 0.05 everywhere but in the last column, which
// keeps the source pixel.
TEST(WallisFilter, UniformGrayBlackAndWhite) {
  for (const auto& c : {std::pair{128, 128}, std::pair{0, 13}, std::pair{255, 242}}) {
    const int v = c.first, want = c.second;  // named copies: clang 14 lambdas cannot capture bindings
    TIEBitmap src;
    test::Fill24(src, 37, 23, [&](int, int) { return test::RGB{v, v, v}; });
    const TIEBitmap out = Filtered(src);
    for (int y = 0; y < 23; ++y)
      for (int x = 0; x < 37; ++x) {
        const auto p = test::Pixel(out, x, y);
        const int e = x == 36 ? v : want;
        ASSERT_TRUE(p.r == e && p.g == e && p.b == e) << v << " at " << x << "," << y << ": " << p.r;
      }
  }
}

// Only the lightness moves: a pure red on a dark ground is lifted and gains
// equal green and blue, so its hue stays 0; a gray stays gray.
TEST(WallisFilter, KeepsHue) {
  TIEBitmap src;
  test::Fill24(src, 41, 41, [](int x, int y) {
    if (x == 20 && y == 20) return test::RGB{255, 0, 0};
    if (x == 10 && y == 10) return test::RGB{90, 90, 90};
    return test::RGB{40, 40, 40};
  });
  const TIEBitmap out = Filtered(src);
  const auto red = test::Pixel(out, 20, 20);
  // Raising the lightness of red, whose saturation is 1, makes m2 equal 1 and m1 greater than 0,
  // so red stays 255 while green and blue rise together.
  EXPECT_EQ(red.r, 255);
  EXPECT_GT(red.g, 0);
  EXPECT_EQ(red.g, red.b);
  const auto gray = test::Pixel(out, 10, 10);
  EXPECT_NE(gray.r, 90);
  EXPECT_TRUE(gray.r == gray.g && gray.g == gray.b);
}

TEST(WallisFilter, MatchesTheScanOrderWrittenFromItsDefinition) {
  struct Case {
    int w, h, pct;
    bool thr;
  };
  const Case cases[] = {{50, 40, 2, false}, {1, 9, 2, false}, {9, 1, 2, false}, {1, 1, 2, false},
                        {23, 47, 2, true},  {64, 48, 60, false}, {120, 31, 25, false}};
  for (const auto& c : cases) {
    TIEBitmap src;
    test::MakePhotoLike(src, c.w, c.h, 11);
    // Single-row, single-column, single-pixel, thresholded and large-window cases, each compared
    // bit for bit with one worker and with three.
    const TIEBitmap want = Reference(src, c.pct, c.pct, 50, 50, 50, 10, 50, c.thr);
    EXPECT_TRUE(test::SamePixels(Filtered(src, c.pct, c.pct, c.thr, 1), want)) << c.w << "x" << c.h << " " << c.pct;
    EXPECT_TRUE(test::SamePixels(Filtered(src, c.pct, c.pct, c.thr, 3), want)) << c.w << "x" << c.h << " 3 workers";
  }
}

// Windows of 60 (halfH 30): rows 0-14 and the last 15 rows are reached by no
// write, the outer 15 columns get the source from the margins.
TEST(WallisFilter, LargeWindowsLeaveUnreachedRowsAndMarginColumns) {
  const int w = 200, h = 150;
  TIEBitmap src;
  test::MakePhotoLike(src, w, h, 2);
  const TIEBitmap out = Filtered(src, 34, 34);
  auto rowSame = [&](int y) {
    for (int x = 0; x < w; ++x) {
      const auto a = test::Pixel(src, x, y), b = test::Pixel(out, x, y);
      if (a.r != b.r || a.g != b.g || a.b != b.b) return false;
    }
    return true;
  };
  auto colSame = [&](int x) {
    for (int y = 0; y < h; ++y) {
      const auto a = test::Pixel(src, x, y), b = test::Pixel(out, x, y);
      if (a.r != b.r || a.g != b.g || a.b != b.b) return false;
    }
    return true;
  };
  // For 200x150 the padded height is 179; processed rows 30..149 land on image rows 15..134, so 15
  // rows at each end keep the source.
  for (int y = 0; y < 15; ++y) EXPECT_TRUE(rowSame(y)) << y;
  for (int y = h - 15; y < h; ++y) EXPECT_TRUE(rowSame(y)) << y;
  EXPECT_FALSE(rowSame(15));
  EXPECT_FALSE(rowSame(h - 16));
  // The left margin 0..29 lands on columns 0..14 and the right margin 200..229 on columns
  // 185..199, while filtered positions only reach columns 15..184.
  for (int x = 0; x < 15; ++x) EXPECT_TRUE(colSame(x)) << x;
  for (int x = w - 15; x < w; ++x) EXPECT_TRUE(colSame(x)) << x;
  EXPECT_FALSE(colSame(15));
  EXPECT_FALSE(colSame(w - 16));
}

TEST(WallisFilter, ProcessorSelectionAndProgress) {
  TPlainImageHost host;
  test::MakePhotoLike(host.Bitmap(), 60, 50, 6);
  TIEBitmap before;
  before.Assign(host.Bitmap());
  host.Select(10, 8, 49, 37);
  TImageEnProc proc(&host);
  std::vector<int> seen;
  proc.OnProgress = [&](TImageEnProc&, int p) { seen.push_back(p); };
  proc.WallisFilter(2, 2, 50, 50, 50, 10, 50, false);
  TIEBitmap crop(40, 30, ie24RGB);
  crop.CopyRectFrom(before, 10, 8, 0, 0, 40, 30);
  const TIEBitmap want = Filtered(crop);
  for (int y = 0; y < 50; ++y)
    for (int x = 0; x < 60; ++x) {
      const bool inside = x >= 10 && x < 50 && y >= 8 && y < 38;
      const auto got = test::Pixel(host.Bitmap(), x, y);
      const auto exp = inside ? test::Pixel(want, x - 10, y - 8) : test::Pixel(before, x, y);
      ASSERT_TRUE(got.r == exp.r && got.g == exp.g && got.b == exp.b) << x << "," << y;
    }
  // 60 padded rows: Trunc(y / 60 * 100) + 1, each value once, then 100.
  std::vector<int> expected;
  // The 30-row crop pads to 59, so y takes 60 values, 0..59.
  for (int y = 0; y < 60; ++y) {
    const int p = static_cast<int>(static_cast<long double>(y) / 60 * 100) + 1;
    if (expected.empty() || expected.back() != p) expected.push_back(p);
  }
  expected.push_back(100);
  EXPECT_EQ(seen, expected);
}

}  // namespace
}  // namespace silbrix
