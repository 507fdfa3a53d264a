// Fast linear resampling: per axis, linear interpolation where the axis
// grows and averaging of the covered source run where it shrinks or stays.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>

#include "core/Numeric.h"
#include "core/ResampleImpl.h"

namespace silbrix {

namespace {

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
FastAxis BuildFastAxis(int N, int N2, bool rowPass) {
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

}  // namespace

void ResampleFastLinear(const TIEBitmap& src, TIEBitmap& dst, const ResampleProgress& progress) {
  switch (ResampleChannels(src.PixelFormat())) {
    case 1: return Run<1>(src, dst, progress);
    case 3: return Run<3>(src, dst, progress);
    case 4: return Run<4>(src, dst, progress);
    default: throw std::invalid_argument("fast linear resampling needs an 8-bit channel format");
  }
}

}  // namespace silbrix
