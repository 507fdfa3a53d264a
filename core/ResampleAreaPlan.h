#pragma once
// The plan of one area-coverage resampling: source and target pixel
// boundaries merged into segments along each axis, their weights, and the
// precision that computes them exactly or within a known bound. The fast
// path (ResampleArea.cpp) and the extended-precision definitions it falls
// back on (ResampleAreaExact.h) both work from it.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "core/Numeric.h"
#include "core/Simd.h"
#include "core/TIEBitmap.h"

namespace silbrix::area_detail {

// Ties to even in the default rounding mode, like nearbyint, without
// saving and restoring the floating-point environment on every pixel.
inline long long RoundFast(long double v) { return static_cast<long long>(std::rint(v)); }
// Ties to even for the doubles of the fast path, which lie well inside the
// range of a 64-bit integer; one instruction where SSE2 is there.
inline long long RoundFast(double v) {
#if SILBRIX_SSE2
  return _mm_cvtsd_si64(_mm_set_sd(v));
#else
  return static_cast<long long>(std::rint(v));
#endif
}

struct Segment {
  int src;             // source pixel
  int tgt;             // target pixel
  long double len;     // length in source pixels
  long double w[4];    // interpolation weights of src - 1 .. src + 2
};

// Cubic convolution with a = -1.
long double Cubic(long double t);

// The segments of an axis of N source and N2 target pixels.
std::vector<Segment> Segments(int N, int N2, double ratio, bool enlarge, bool bicubic);

inline long double Clamp255(long double v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

// The smallest g with v x 2^g a whole number, or 1000 when there is none up
// to 53 (more never fits a double).
int Granularity(long double v);

// A half-integer is where Round changes its mind; `margin` is how far a
// double may be from the extended-precision value it stands for.
inline bool NearHalf(double v, double margin) {
  return std::fabs(v - static_cast<double>(RoundFast(v))) >= 0.5 - margin;
}

constexpr double kUnit = 0x1p-53;  // unit roundoff of double

// How one call computes: the segments, their weights and lengths in the
// working precision T (double, or float where float is exact), and whether
// that precision is exact.
//
// Exact mode: when all weights and lengths are dyadic with few enough bits,
// every product and sum of the whole computation is a multiple of a fixed
// power of two small enough to fit the 53 bits of a double. Double and
// extended precision then both compute the exact real values (in any order
// of summation), so they agree bit for bit, ties included. Only the last
// division can round; when the area is a power of two it cannot, otherwise a
// quotient near a half-integer is redone from the (exact) sum in extended
// precision.
//
// Bounded mode: otherwise the double result differs from the extended one by
// less than `finalMargin` (a bound from the number of terms per target
// sample, with a wide safety factor), and a sample whose double value lies
// that close to a half-integer is recomputed entirely in extended precision,
// in the original order. Cubic row results that are rounded are handled the
// same way with `rowMargin`.
//
// Float: the same exactness argument with the 24 bits of a float (checked
// with kBits), used only when exact with a power-of-two area; it does four
// samples per instruction instead of two.
template <int C, class T>
struct Plan {
  static constexpr int kBits = std::numeric_limits<T>::digits;
  const TIEBitmap& src;
  TIEBitmap& dst;
  bool bicubic;
  int W, H, W2, H2;
  double xs, ys;
  bool ex, ey, roundRows;
  std::vector<Segment> segX, segY;
  long double area;
  std::vector<int> firstX, firstY;  // first segment of each target column / row, and the end
  // Per x sample j = segment x C + channel: byte offsets of source pixels
  // src - 1 .. src + 2 (clamped into the row), weights, segment length.
  std::vector<int> off[4];
  std::vector<T> wx[4];
  std::vector<T> lenX;
  std::vector<T> lenY, wy[4];
  // Per x segment: element offsets of its four source pixels, its weights,
  // and whether they are 0 0 1 0.
  std::vector<int> segOff;
  std::vector<float> segW;
  std::vector<std::uint8_t> segUnit;
  bool exact = false, areaPow2 = false;
  bool oneToOneX = false;  // one x segment per target column
  double inv = 0, rowMargin = 0, finalMargin = 0;
  T invT = 0;

  Plan(const TIEBitmap& s, TIEBitmap& d, bool cubic) : src(s), dst(d), bicubic(cubic) {
    W = s.Width(), H = s.Height(), W2 = d.Width(), H2 = d.Height();
    xs = static_cast<double>(W) / W2, ys = static_cast<double>(H) / H2;
    ex = xs < 1, ey = ys < 1;
    segX = Segments(W, W2, xs, ex, bicubic);
    segY = Segments(H, H2, ys, ey, bicubic);
    area = static_cast<long double>(xs) * ys;
    // With both axes enlarged, the cubic row results are whole numbers before
    // they are combined along the column.
    roundRows = bicubic && ex && ey;
    firstX = Firsts(segX, W2);
    firstY = Firsts(segY, H2);
    oneToOneX = segX.size() == static_cast<std::size_t>(W2);

    const std::size_t nx = segX.size() * C;
    for (int k = 0; k < 4; ++k) {
      off[k].resize(nx);
      wx[k].resize(nx);
    }
    lenX.resize(nx);
    for (std::size_t i = 0; i < segX.size(); ++i) {
      const Segment& g = segX[i];
      for (int c = 0; c < C; ++c) {
        const std::size_t j = i * C + c;
        for (int k = 0; k < 4; ++k) {
          off[k][j] = std::clamp(g.src - 1 + k, 0, W - 1) * C + c;
          wx[k][j] = static_cast<T>(g.w[k]);
        }
        lenX[j] = static_cast<T>(g.len);
      }
    }
    segOff.resize(4 * segX.size());
    segW.resize(4 * segX.size());
    segUnit.resize(segX.size());
    for (std::size_t i = 0; i < segX.size(); ++i) {
      const Segment& g = segX[i];
      for (int k = 0; k < 4; ++k) {
        segOff[4 * i + static_cast<std::size_t>(k)] = std::clamp(g.src - 1 + k, 0, W - 1) * C;
        segW[4 * i + static_cast<std::size_t>(k)] = static_cast<float>(g.w[k]);
      }
      segUnit[i] = g.w[0] == 0 && g.w[1] == 0 && g.w[2] == 1 && g.w[3] == 0;
    }
    for (int k = 0; k < 4; ++k) wy[k].resize(segY.size());
    lenY.resize(segY.size());
    for (std::size_t i = 0; i < segY.size(); ++i) {
      for (int k = 0; k < 4; ++k) wy[k][i] = static_cast<T>(segY[i].w[k]);
      lenY[i] = static_cast<T>(segY[i].len);
    }

    // Bits: granularity of the weights in use (gx, gy) and of the lengths
    // (lx, ly). Interpolated samples stay below 2^9 in magnitude (weights of
    // magnitude sum at most 1.5 on bytes), lengths below 2, a target sample's
    // weights sum to at most (xs + 1)(ys + 1).
    auto weightBits = [&](const std::vector<Segment>& segs, bool grows) {
      int g = 0;
      if (grows)
        for (const Segment& seg : segs) {
          for (int k = bicubic ? 0 : 2; k <= (bicubic ? 3 : 2); ++k) g = std::max(g, Granularity(seg.w[k]));
          if (g > kBits) break;  // too fine already
        }
      return g;
    };
    auto lengthBits = [](const std::vector<Segment>& segs) {
      int g = 0;
      for (const Segment& seg : segs) {
        g = std::max(g, Granularity(seg.len));
        if (g > kBits) break;
      }
      return g;
    };
    const int gx = weightBits(segX, ex), gy = weightBits(segY, ey), lx = lengthBits(segX), ly = lengthBits(segY);
    const int gRow = roundRows ? 0 : gx;
    const int gS = gRow + (ey ? gy : 0);
    const int accBits = static_cast<int>(std::ceil(std::log2(256.0 * (xs + 1) * (ys + 1))));
    exact = 10 + gx <= kBits && 11 + gS <= kBits && 2 + lx + ly <= kBits && 10 + gS + lx + ly <= kBits &&
            accBits + gS + lx + ly <= kBits;
    int e = 0;
    areaPow2 = std::frexp(area, &e) == 0.5L;
    inv = 1 / static_cast<double>(area);
    invT = static_cast<T>(inv);

    // Bounded mode: a double row result is within about 2000 units of the
    // extended one, a column result within about 5000; each term adds a few
    // units of 255 and each of the n additions one unit of the running sum.
    long long n = 0;
    for (int x = 0; x < W2; ++x) n = std::max<long long>(n, firstX[x + 1] - firstX[x]);
    long long m = 0;
    for (int y = 0; y < H2; ++y) m = std::max<long long>(m, firstY[y + 1] - firstY[y]);
    n *= m;
    rowMargin = 65536 * kUnit;
    finalMargin = (1 << 18) * kUnit + static_cast<double>(n) * 16384 * kUnit;
  }

  static std::vector<int> Firsts(const std::vector<Segment>& segs, int N2) {
    std::vector<int> f(static_cast<std::size_t>(N2) + 1, static_cast<int>(segs.size()));
    for (std::size_t i = segs.size(); i-- > 0;) f[static_cast<std::size_t>(segs[i].tgt)] = static_cast<int>(i);
    return f;
  }
  // The extended-precision definitions (ResampleAreaExact.h), for the
  // samples double precision cannot decide.
  long double ExactRow(std::size_t i, int r, int c) const;
  // ExactRow for every x sample of source row r (in 0 .. H - 1).
  void ExactRowAll(int r, long double* out) const;
  // Where the extended-precision x samples of one source row are: the fast
  // ring (whole numbers, exact there), a ring of extended rows, or neither
  // (computed one by one).
  struct ExactRowRef {
    const T* fast = nullptr;
    const long double* ext = nullptr;
    int r = 0;
  };
  long double At(const ExactRowRef& x, std::size_t j) const;
  // `rowRef(r)` locates the extended-precision x samples of source row r; the
  // rows of one y segment are located together and stay valid while it is
  // summed.
  template <class RowRef>
  std::uint8_t ExactSample(int tx, int ty, int c, const RowRef& rowRef) const;

  // The fast x samples of every x segment for source row r
  // (ResampleArea.cpp); rowT is room for the row converted to T.
  void Row(int r, T* out, std::vector<T>& rowT) const;
#if SILBRIX_SSE2
  void RowBySegment(const float* v, float* out) const;
#endif
};

}  // namespace silbrix::area_detail
