#pragma once
// Frozen copies of the straightforward fast linear and area-coverage
// resamplers, in plain extended-precision arithmetic. The tests hold the
// optimised versions to these bit for bit: any table, integer or SIMD path
// there must give exactly what this code gives.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "core/Numeric.h"
#include "core/ResampleImpl.h"

namespace silbrix::oracle {

namespace fastlinear {
// Ties to even in the default rounding mode, like nearbyint, without
// saving and restoring the floating-point environment on every pixel.
inline long long RoundFast(long double v) { return static_cast<long long>(std::rint(v)); }

// How target position i of an axis is made from source positions. For an
// enlargement: a + frac x (b - a) rounded; otherwise the truncating mean of
// the run lo..hi.
struct FastTap {
  int lo, hi;
  long double frac;
};

struct FastAxis {
  bool enlarge;
  std::vector<FastTap> taps;
};

// The ratio stays in extended precision: on exact .5 positions it decides
// the rounding. `rowPass` adds the 1e-10 to the upper bound of a run, which
// only the row pass does.
inline FastAxis BuildFastAxis(int N, int N2, bool rowPass) {
  FastAxis ax;
  const long double ratio = static_cast<long double>(N2) / N;
  ax.enlarge = ratio > 1;
  ax.taps.resize(static_cast<std::size_t>(N2));
  for (int i = 0; i < N2; ++i) {
    FastTap& t = ax.taps[static_cast<std::size_t>(i)];
    if (ax.enlarge) {
      const long double d = i / ratio;
      t.lo = static_cast<int>(std::min<long long>(static_cast<long long>(d), N - 1));
      t.frac = d - t.lo;
      t.hi = std::min(t.lo + 1, N - 1);
    } else {
      t.lo = static_cast<int>(std::min<long long>(RoundFast(i / ratio), N - 1));
      const long double upper = std::min(i + 1, N2 - 1) / ratio + (rowPass ? 1e-10L : 0.0L);
      t.hi = static_cast<int>(RoundFast(upper));
      t.frac = 0;
      // A run never reaches past the last source position; guard anyway.
      t.hi = std::clamp(t.hi, t.lo, N - 1);
    }
  }
  return ax;
}

template <class Get>
int Sample(const FastAxis& ax, const FastTap& t, Get v) {
  if (ax.enlarge) {
    const long long a = v(t.lo), b = v(t.hi);
    return static_cast<int>(RoundFast(a + t.frac * (b - a)));
  }
  long long sum = 0;
  for (int j = t.lo; j <= t.hi; ++j) sum += v(j);
  return static_cast<int>(sum / (t.hi - t.lo + 1));
}

template <int C>
void Run(const TIEBitmap& src, TIEBitmap& dst, const ResampleProgress& progress) {
  const int W = src.Width(), H = src.Height(), W2 = dst.Width(), H2 = dst.Height();
  const FastAxis ax = BuildFastAxis(W, W2, true), ay = BuildFastAxis(H, H2, false);
  const std::size_t stride = static_cast<std::size_t>(W2) * C;
  std::vector<int> inter(stride * static_cast<std::size_t>(H));
  const long long total = static_cast<long long>(H) + H2;
  for (int y = 0; y < H; ++y) {
    const std::uint8_t* row = src.GetScanLine(y);
    int* out = inter.data() + static_cast<std::size_t>(y) * stride;
    for (int i = 0; i < W2; ++i)
      for (int c = 0; c < C; ++c)
        out[static_cast<std::size_t>(i) * C + c] =
            Sample(ax, ax.taps[static_cast<std::size_t>(i)], [&](int j) { return row[static_cast<std::size_t>(j) * C + c]; });
    if (progress) progress(static_cast<int>((y + 1) * 100LL / total));
  }
  for (int y = 0; y < H2; ++y) {
    const FastTap& t = ay.taps[static_cast<std::size_t>(y)];
    std::uint8_t* out = dst.GetScanLine(y);
    for (std::size_t k = 0; k < stride; ++k)
      out[k] = ClampByte(Sample(ay, t, [&](int j) { return inter[static_cast<std::size_t>(j) * stride + k]; }));
    if (progress) progress(static_cast<int>((H + y + 1) * 100LL / total));
  }
}

}  // namespace fastlinear

namespace area {
// Ties to even in the default rounding mode, like nearbyint, without
// saving and restoring the floating-point environment on every pixel.
inline long long RoundFast(long double v) { return static_cast<long long>(std::rint(v)); }

struct Segment {
  int src;             // source pixel
  int tgt;             // target pixel
  long double len;     // length in source pixels
  long double w[4];    // interpolation weights of src - 1 .. src + 2
};

// Cubic convolution with a = -1.
inline long double Cubic(long double t) {
  if (t < 1) return 1 - 2 * t * t + t * t * t;
  if (t < 2) return 4 - 8 * t + 5 * t * t - t * t * t;
  return 0;
}

inline std::vector<Segment> Segments(int N, int N2, double ratio, bool enlarge, bool bicubic) {
  std::vector<Segment> segs;
  long double pos = 0;
  int s = 0;
  for (int t = 0; t < N2;) {
    const long double nextSrc = s + 1;
    const long double nextTgt = static_cast<long double>(t + 1) * ratio;
    Segment g{};
    g.src = std::min(s, N - 1);
    g.tgt = t;
    long double end;
    if (nextTgt - nextSrc > 0.0001L) {
      end = nextSrc;
      ++s;
    } else {
      end = nextTgt;
      // A source boundary within 0.0001 before the target boundary is
      // passed together with it.
      if (nextSrc <= nextTgt) ++s;
      ++t;
    }
    g.len = end - pos;
    pos = end;
    // The fraction where the segment ends inside its source pixel; a
    // segment that reaches the pixel's far boundary (or passes it by less
    // than 0.0001) counts as 1.
    const long double frac = std::min<long double>(end - g.src, 1);
    if (!enlarge) {
      g.w[1] = 1;
    } else if (!bicubic) {
      g.w[1] = 1 - frac;
      g.w[2] = frac;
    } else {
      g.w[0] = Cubic(1 + frac);
      g.w[1] = Cubic(frac);
      g.w[2] = Cubic(1 - frac);
      g.w[3] = Cubic(2 - frac);
    }
    segs.push_back(g);
  }
  return segs;
}

inline long double Clamp255(long double v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

template <int C>
void Run(const TIEBitmap& src, TIEBitmap& dst, bool bicubic, const ResampleProgress& progress) {
  const int W = src.Width(), H = src.Height(), W2 = dst.Width(), H2 = dst.Height();
  const double xs = static_cast<double>(W) / W2, ys = static_cast<double>(H) / H2;
  const bool ex = xs < 1, ey = ys < 1;
  const auto segX = Segments(W, W2, xs, ex, bicubic);
  const auto segY = Segments(H, H2, ys, ey, bicubic);
  const std::size_t nx = segX.size();
  const long double area = static_cast<long double>(xs) * ys;
  // With both axes enlarged, the cubic row results are whole numbers before
  // they are combined along the column.
  const bool roundRows = bicubic && ex && ey;

  // The x samples of every x segment for one source row; rows sy - 1 ..
  // sy + 2 are needed together, and sy only grows, so a ring of 8 rows keeps
  // each computed once.
  std::vector<long double> ring(8 * nx * C);
  int tag[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
  auto rowX = [&](int r) -> const long double* {
    r = std::clamp(r, 0, H - 1);
    long double* out = ring.data() + static_cast<std::size_t>(r & 7) * nx * C;
    if (tag[r & 7] == r) return out;
    tag[r & 7] = r;
    const std::uint8_t* row = src.GetScanLine(r);
    auto v = [&](int x, int c) { return static_cast<long double>(row[static_cast<std::size_t>(std::clamp(x, 0, W - 1)) * C + c]); };
    for (std::size_t i = 0; i < nx; ++i) {
      const Segment& g = segX[i];
      for (int c = 0; c < C; ++c) {
        long double s;
        if (!ex) {
          s = v(g.src, c);
        } else if (!bicubic) {
          const long double a = v(g.src, c), b = v(g.src + 1, c);
          s = a + g.w[2] * (b - a);
        } else {
          s = g.w[0] * v(g.src - 1, c) + g.w[1] * v(g.src, c) + g.w[2] * v(g.src + 1, c) + g.w[3] * v(g.src + 2, c);
          s = Clamp255(s);
          if (roundRows) s = static_cast<long double>(RoundFast(s));
        }
        out[i * C + c] = s;
      }
    }
    return out;
  };

  std::vector<long double> acc(static_cast<std::size_t>(W2) * C, 0.0L);
  for (std::size_t k = 0; k < segY.size(); ++k) {
    const Segment& gy = segY[k];
    const long double* r0 = rowX(gy.src);
    const long double* rm = ey && bicubic ? rowX(gy.src - 1) : nullptr;
    const long double* r1 = ey ? rowX(gy.src + 1) : nullptr;
    const long double* r2 = ey && bicubic ? rowX(gy.src + 2) : nullptr;
    for (std::size_t i = 0; i < nx; ++i) {
      const Segment& gx = segX[i];
      const long double weight = gx.len * gy.len;
      long double* a = acc.data() + static_cast<std::size_t>(gx.tgt) * C;
      for (int c = 0; c < C; ++c) {
        const std::size_t j = i * C + c;
        long double s;
        if (!ey)
          s = r0[j];
        else if (!bicubic)
          s = r0[j] + gy.w[2] * (r1[j] - r0[j]);
        else
          s = Clamp255(gy.w[0] * rm[j] + gy.w[1] * r0[j] + gy.w[2] * r1[j] + gy.w[3] * r2[j]);
        a[c] += s * weight;
      }
    }
    if (k + 1 == segY.size() || segY[k + 1].tgt != gy.tgt) {
      std::uint8_t* out = dst.GetScanLine(gy.tgt);
      for (std::size_t j = 0; j < acc.size(); ++j) {
        out[j] = ClampByte(RoundFast(acc[j] / area));
        acc[j] = 0;
      }
      if (progress) progress(static_cast<int>((gy.tgt + 1) * 100LL / H2));
    }
  }
}

}  // namespace area

inline void FastLinear(const TIEBitmap& src, TIEBitmap& dst) {
  switch (ResampleChannels(src.PixelFormat())) {
    case 1: return fastlinear::Run<1>(src, dst, {});
    case 3: return fastlinear::Run<3>(src, dst, {});
    default: return fastlinear::Run<4>(src, dst, {});
  }
}

inline void Area(const TIEBitmap& src, TIEBitmap& dst, bool bicubic) {
  switch (ResampleChannels(src.PixelFormat())) {
    case 1: return area::Run<1>(src, dst, bicubic, {});
    case 3: return area::Run<3>(src, dst, bicubic, {});
    default: return area::Run<4>(src, dst, bicubic, {});
  }
}

}  // namespace silbrix::oracle
