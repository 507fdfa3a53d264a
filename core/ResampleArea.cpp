// Area-coverage resampling: source and target pixel boundaries are merged
// into segments along each axis, and every pair of an x and a y segment adds
// one sample of its source pixel to its target pixel, weighted by the
// segment's area. Where an axis grows, the sample is interpolated at the
// segment's end.
//
// The result is defined by extended-precision arithmetic. The work is done
// in double precision (single where that is provably exact), two or four
// samples per SSE2 instruction, and every value that is rounded to an
// integer (the cubic row results when both axes grow, and each target
// sample) is either provably equal to its extended-precision counterpart or
// redone in extended precision (see Plan below). Each source row's x samples
// are computed once and kept in a small ring while the target rows that use
// them are made.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <stdexcept>
#include <vector>

#include "core/Numeric.h"
#include "core/ResampleImpl.h"
#include "core/Simd.h"

namespace silbrix {

namespace {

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
long double Cubic(long double t) {
  if (t < 1) return 1 - 2 * t * t + t * t * t;
  if (t < 2) return 4 - 8 * t + 5 * t * t - t * t * t;
  return 0;
}

std::vector<Segment> Segments(int N, int N2, double ratio, bool enlarge, bool bicubic) {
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

long double Clamp255(long double v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

// The smallest g with v x 2^g a whole number, or 1000 when there is none up
// to 53 (more never fits a double).
int Granularity(long double v) {
  for (int g = 0; g <= 53; ++g) {
    const long double s = std::ldexp(v, g);  // exact: a power of two
    if (s == std::floor(s)) return g;
  }
  return 1000;
}

// A half-integer is where Round changes its mind; `margin` is how far a
// double may be from the extended-precision value it stands for.
inline bool NearHalf(double v, double margin) {
  return std::fabs(v - static_cast<double>(RoundFast(v))) >= 0.5 - margin;
}

constexpr double kUnit = 0x1p-53;  // unit roundoff of double

#if SILBRIX_SSE2
// The few SSE2 operations the fast paths use, for 2 doubles or 4 floats.
template <class T>
struct Simd;

template <>
struct Simd<double> {
  using V = __m128d;
  static constexpr std::size_t N = 2;
  static V Load(const double* p) { return _mm_loadu_pd(p); }
  static void Store(double* p, V v) { _mm_storeu_pd(p, v); }
  static V Set1(double x) { return _mm_set1_pd(x); }
  static V Add(V a, V b) { return _mm_add_pd(a, b); }
  static V Mul(V a, V b) { return _mm_mul_pd(a, b); }
  // max(min(v, 255), 0) is v < 0 ? 0 : (v > 255 ? 255 : v), but for the
  // sign of a zero, which no later step can tell.
  static V Clamp(V v) { return _mm_max_pd(_mm_min_pd(v, _mm_set1_pd(255)), _mm_setzero_pd()); }
  static V Gather(const double* v, const int* o) { return _mm_loadh_pd(_mm_load_sd(v + o[0]), v + o[1]); }
  // Rounded to whole numbers (ties to even) as 32-bit integers in the low
  // N lanes.
  static __m128i RoundI(V v) { return _mm_cvtpd_epi32(v); }
  static V Round(V v) { return _mm_cvtepi32_pd(_mm_cvtpd_epi32(v)); }
  // clamp(Round(v[j] x f), 0, 255) of 8 values.
  static __m128i Bytes8(const double* v, V f) {
    __m128i q[4];
    for (int m = 0; m < 4; ++m) q[m] = RoundI(Mul(Load(v + 2 * m), f));
    const __m128i lo = _mm_unpacklo_epi64(q[0], q[1]), hi = _mm_unpacklo_epi64(q[2], q[3]);
    return _mm_packus_epi16(_mm_packs_epi32(lo, hi), _mm_setzero_si128());
  }
};

template <>
struct Simd<float> {
  using V = __m128;
  static constexpr std::size_t N = 4;
  static V Load(const float* p) { return _mm_loadu_ps(p); }
  static void Store(float* p, V v) { _mm_storeu_ps(p, v); }
  static V Set1(float x) { return _mm_set1_ps(x); }
  static V Add(V a, V b) { return _mm_add_ps(a, b); }
  static V Mul(V a, V b) { return _mm_mul_ps(a, b); }
  static V Clamp(V v) { return _mm_max_ps(_mm_min_ps(v, _mm_set1_ps(255)), _mm_setzero_ps()); }
  static V Gather(const float* v, const int* o) { return _mm_setr_ps(v[o[0]], v[o[1]], v[o[2]], v[o[3]]); }
  static V Round(V v) { return _mm_cvtepi32_ps(_mm_cvtps_epi32(v)); }
  static __m128i Bytes8(const float* v, V f) {
    const __m128i lo = _mm_cvtps_epi32(Mul(Load(v), f)), hi = _mm_cvtps_epi32(Mul(Load(v + 4), f));
    return _mm_packus_epi16(_mm_packs_epi32(lo, hi), _mm_setzero_si128());
  }
};
#endif

// out[j] = clamp(Round(v[j] x f), 0, 255), for products below 2^31.
template <class T>
void RoundAll(const T* v, T f, std::uint8_t* out, std::size_t n) {
  std::size_t j = 0;
#if SILBRIX_SSE2
  using S = Simd<T>;
  const typename S::V vf = S::Set1(f);
  for (; j + 8 <= n; j += 8) _mm_storel_epi64(reinterpret_cast<__m128i*>(out + j), S::Bytes8(v + j, vf));
#endif
  for (; j < n; ++j) out[j] = ClampByte(RoundFast(static_cast<double>(v[j] * f)));
}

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

  // The extended-precision definitions, for the samples double precision
  // cannot decide.
  long double ExactRow(std::size_t i, int r, int c) const {
    const std::uint8_t* row = src.GetScanLine(std::clamp(r, 0, H - 1));
    auto v = [&](int x) { return static_cast<long double>(row[static_cast<std::size_t>(std::clamp(x, 0, W - 1)) * C + c]); };
    const Segment& g = segX[i];
    if (!ex) return v(g.src);
    if (!bicubic) {
      const long double a = v(g.src), b = v(g.src + 1);
      return a + g.w[2] * (b - a);
    }
    long double s = g.w[0] * v(g.src - 1) + g.w[1] * v(g.src) + g.w[2] * v(g.src + 1) + g.w[3] * v(g.src + 2);
    s = Clamp255(s);
    if (roundRows) s = static_cast<long double>(RoundFast(s));
    return s;
  }

  // ExactRow for every x sample of source row r (in 0 .. H - 1).
  void ExactRowAll(int r, long double* out) const {
    const std::uint8_t* row = src.GetScanLine(r);
    const std::size_t nx = segX.size() * C;
    for (std::size_t j = 0; j < nx; ++j) {
      const Segment& g = segX[j / C];
      auto v = [&](int k) { return static_cast<long double>(row[off[k][j]]); };
      if (!ex) {
        out[j] = v(1);
      } else if (!bicubic) {
        const long double a = v(1), b = v(2);
        out[j] = a + g.w[2] * (b - a);
      } else {
        long double s = g.w[0] * v(0) + g.w[1] * v(1) + g.w[2] * v(2) + g.w[3] * v(3);
        s = Clamp255(s);
        out[j] = roundRows ? static_cast<long double>(RoundFast(s)) : s;
      }
    }
  }

  // Where the extended-precision x samples of one source row are: the fast
  // ring (whole numbers, exact there), a ring of extended rows, or neither
  // (computed one by one).
  struct ExactRowRef {
    const T* fast = nullptr;
    const long double* ext = nullptr;
    int r = 0;
  };
  long double At(const ExactRowRef& x, std::size_t j) const {
    if (x.fast) return x.fast[j];
    if (x.ext) return x.ext[j];
    return ExactRow(j / C, x.r, static_cast<int>(j % C));
  }

  // `rowRef(r)` locates the extended-precision x samples of source row r; the
  // rows of one y segment are located together and stay valid while it is
  // summed.
  template <class RowRef>
  std::uint8_t ExactSample(int tx, int ty, int c, const RowRef& rowRef) const {
    long double acc = 0;
    for (int k = firstY[static_cast<std::size_t>(ty)]; k < firstY[static_cast<std::size_t>(ty) + 1]; ++k) {
      const Segment& gy = segY[static_cast<std::size_t>(k)];
      const ExactRowRef r0 = rowRef(gy.src);
      const ExactRowRef r1 = ey ? rowRef(gy.src + 1) : ExactRowRef{};
      const ExactRowRef rm = ey && bicubic ? rowRef(gy.src - 1) : ExactRowRef{};
      const ExactRowRef r2 = ey && bicubic ? rowRef(gy.src + 2) : ExactRowRef{};
      for (int i = firstX[static_cast<std::size_t>(tx)]; i < firstX[static_cast<std::size_t>(tx) + 1]; ++i) {
        const Segment& gx = segX[static_cast<std::size_t>(i)];
        const long double weight = gx.len * gy.len;
        const std::size_t j = static_cast<std::size_t>(i) * C + c;
        long double s;
        if (!ey)
          s = At(r0, j);
        else if (!bicubic)
          s = At(r0, j) + gy.w[2] * (At(r1, j) - At(r0, j));
        else
          s = Clamp255(gy.w[0] * At(rm, j) + gy.w[1] * At(r0, j) + gy.w[2] * At(r1, j) + gy.w[3] * At(r2, j));
        acc += s * weight;
      }
    }
    return ClampByte(RoundFast(acc / area));
  }

#if SILBRIX_SSE2
  // Cubic x samples in single precision (exact mode only), one segment at a
  // time: the C channels of each of its four source pixels are one 4-wide
  // load from the converted row v (which has slack after its last pixel),
  // and the segment's C results one 4-wide store (the fourth lane of a
  // 3-channel pixel lands on the next segment's first sample, stored after
  // it, or in the ring row's slack). A segment that ends on a source boundary
  // (weights 0 0 1 0) gives that pixel exactly, needing no clamp or rounding.
  void RowBySegment(const float* v, float* out) const {
    for (std::size_t i = 0; i < segX.size(); ++i) {
      const int* o = segOff.data() + 4 * i;
      __m128 x;
      if (segUnit[i]) {
        x = _mm_loadu_ps(v + o[2]);
      } else {
        const __m128 w = _mm_loadu_ps(segW.data() + 4 * i);
        x = _mm_mul_ps(_mm_shuffle_ps(w, w, 0x00), _mm_loadu_ps(v + o[0]));
        x = _mm_add_ps(x, _mm_mul_ps(_mm_shuffle_ps(w, w, 0x55), _mm_loadu_ps(v + o[1])));
        x = _mm_add_ps(x, _mm_mul_ps(_mm_shuffle_ps(w, w, 0xaa), _mm_loadu_ps(v + o[2])));
        x = Simd<float>::Clamp(_mm_add_ps(x, _mm_mul_ps(_mm_shuffle_ps(w, w, 0xff), _mm_loadu_ps(v + o[3]))));
        if (roundRows) x = Simd<float>::Round(x);
      }
      _mm_storeu_ps(out + C * i, x);
    }
  }
#endif

  // The x samples of every x segment for source row r.
  void Row(int r, T* out, std::vector<T>& rowT) const {
    const std::uint8_t* row = src.GetScanLine(r);
    const std::size_t nx = segX.size() * C;
    if (!ex) {
      for (std::size_t j = 0; j < nx; ++j) out[j] = row[off[1][j]];
    } else if (!bicubic) {
      for (std::size_t j = 0; j < nx; ++j) {
        const T a = row[off[1][j]], b = row[off[2][j]];
        out[j] = a + wx[2][j] * (b - a);
      }
    } else {
      // The row's bytes converted once, for the four gathers per sample.
      T* v = rowT.data();
      for (std::size_t i = 0; i < static_cast<std::size_t>(W) * C; ++i) v[i] = row[i];
#if SILBRIX_SSE2
      if constexpr (std::is_same_v<T, float> && C >= 3) return RowBySegment(v, out);
#endif
      std::size_t j = 0;
#if SILBRIX_SSE2
      using S = Simd<T>;
      for (; j + S::N <= nx; j += S::N) {
        typename S::V t[4];
        for (int k = 0; k < 4; ++k) t[k] = S::Mul(S::Load(wx[k].data() + j), S::Gather(v, off[k].data() + j));
        // Same order as below: ((t0 + t1) + t2) + t3, then the clamp.
        typename S::V sum = S::Clamp(S::Add(S::Add(S::Add(t[0], t[1]), t[2]), t[3]));
        if (roundRows && exact) sum = S::Round(sum);
        S::Store(out + j, sum);
      }
#endif
      for (; j < nx; ++j) {
        const T s = wx[0][j] * v[off[0][j]] + wx[1][j] * v[off[1][j]] + wx[2][j] * v[off[2][j]] + wx[3][j] * v[off[3][j]];
        out[j] = s < 0 ? 0 : (s > 255 ? 255 : s);
        if (roundRows && exact) out[j] = static_cast<T>(RoundFast(static_cast<double>(out[j])));
      }
      if (roundRows && !exact) {
        for (std::size_t i = 0; i < nx; ++i) {
          const double s = out[i];
          out[i] = static_cast<T>(RoundFast(s));
          if (NearHalf(s, rowMargin)) out[i] = static_cast<T>(ExactRow(i / C, r, static_cast<int>(i % C)));
        }
      }
    }
  }

  // Target rows y0 .. y1 - 1. Each target row is computed the same way
  // whatever the band, so bands may run in any order or side by side.
  void Band(int y0, int y1, const std::function<void(int)>& rowDone) const {
    const std::size_t nx = segX.size() * C;
    // Rows of the ring have slack for the 4-wide stores of RowBySegment.
    const std::size_t pitch = nx + 4;
    std::vector<T> ring(8 * pitch), rowT(static_cast<std::size_t>(W) * C + 4);
    int tag[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
    auto rowX = [&](int r) -> const T* {
      r = std::clamp(r, 0, H - 1);
      T* out = ring.data() + static_cast<std::size_t>(r & 7) * pitch;
      if (tag[r & 7] != r) {
        tag[r & 7] = r;
        Row(r, out, rowT);
      }
      return out;
    };
    // For the samples redone in extended precision: whole-number x samples
    // (source values, or rounded cubic rows) are exact in the fast ring;
    // others come from a second ring of extended-precision rows, each filled
    // once when first needed.
    const bool wholeRows = roundRows || !ex;
    std::vector<long double> ringL;
    int tagL[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
    auto rowRef = [&](int r) -> ExactRowRef {
      r = std::clamp(r, 0, H - 1);
      ExactRowRef x;
      x.r = r;
      if (wholeRows) {
        if (tag[r & 7] == r) x.fast = ring.data() + static_cast<std::size_t>(r & 7) * pitch;
        return x;
      }
      if (ringL.empty()) ringL.resize(8 * nx);
      long double* row = ringL.data() + static_cast<std::size_t>(r & 7) * nx;
      if (tagL[r & 7] != r) {
        tagL[r & 7] = r;
        ExactRowAll(r, row);
      }
      x.ext = row;
      return x;
    };
    std::vector<T> terms(nx), acc(static_cast<std::size_t>(W2) * C);
    for (int ty = y0; ty < y1; ++ty) {
      if (!oneToOneX) std::fill(acc.begin(), acc.end(), T(0));
      for (int k = firstY[static_cast<std::size_t>(ty)]; k < firstY[static_cast<std::size_t>(ty) + 1]; ++k) {
        const Segment& gy = segY[static_cast<std::size_t>(k)];
        const T ly = lenY[static_cast<std::size_t>(k)];
        const T* r0 = rowX(gy.src);
        // With one x segment per target column, the first y segment's terms
        // are the sums themselves (0 + t is t).
        const bool direct = oneToOneX && k == firstY[static_cast<std::size_t>(ty)];
        T* t = direct ? acc.data() : terms.data();
        if (!ey) {
          for (std::size_t j = 0; j < nx; ++j) t[j] = r0[j] * (lenX[j] * ly);
        } else if (!bicubic) {
          const T* r1 = rowX(gy.src + 1);
          const T w2 = wy[2][static_cast<std::size_t>(k)];
          for (std::size_t j = 0; j < nx; ++j) t[j] = (r0[j] + w2 * (r1[j] - r0[j])) * (lenX[j] * ly);
        } else {
          const T* rm = rowX(gy.src - 1);
          const T* r1 = rowX(gy.src + 1);
          const T* r2 = rowX(gy.src + 2);
          const T w0 = wy[0][static_cast<std::size_t>(k)], w1 = wy[1][static_cast<std::size_t>(k)],
                  w2 = wy[2][static_cast<std::size_t>(k)], w3 = wy[3][static_cast<std::size_t>(k)];
          std::size_t j = 0;
          // A segment that ends on a source boundary has the weights 0 0 1 0:
          // 0 x a + 0 x b + 1 x c + 0 x d is c exactly (rows are at least 0),
          // and c needs no clamp.
          if (w0 == 0 && w1 == 0 && w2 == 1 && w3 == 0) {
            for (; j < nx; ++j) t[j] = r1[j] * (lenX[j] * ly);
          }
#if SILBRIX_SSE2
          using S = Simd<T>;
          const typename S::V vly = S::Set1(ly), v0 = S::Set1(w0), v1 = S::Set1(w1), v2 = S::Set1(w2), v3 = S::Set1(w3);
          for (; j + S::N <= nx; j += S::N) {
            typename S::V sum = S::Add(S::Mul(v0, S::Load(rm + j)), S::Mul(v1, S::Load(r0 + j)));
            sum = S::Add(sum, S::Mul(v2, S::Load(r1 + j)));
            sum = S::Clamp(S::Add(sum, S::Mul(v3, S::Load(r2 + j))));
            S::Store(t + j, S::Mul(sum, S::Mul(S::Load(lenX.data() + j), vly)));
          }
#endif
          for (; j < nx; ++j) {
            T s = w0 * rm[j] + w1 * r0[j] + w2 * r1[j] + w3 * r2[j];
            s = s < 0 ? 0 : (s > 255 ? 255 : s);
            t[j] = s * (lenX[j] * ly);
          }
        }
        if (direct) continue;
        if (oneToOneX) {
          for (std::size_t j = 0; j < nx; ++j) acc[j] += terms[j];
          continue;
        }
        for (int tx = 0; tx < W2; ++tx) {
          T* a = acc.data() + static_cast<std::size_t>(tx) * C;
          for (int i = firstX[static_cast<std::size_t>(tx)]; i < firstX[static_cast<std::size_t>(tx) + 1]; ++i)
            for (int c = 0; c < C; ++c) a[c] += terms[static_cast<std::size_t>(i) * C + c];
        }
      }
      std::uint8_t* out = dst.GetScanLine(ty);
      if (exact && areaPow2) {
        RoundAll(acc.data(), invT, out, acc.size());
      } else {
        for (std::size_t j = 0; j < acc.size(); ++j) {
          const double q = static_cast<double>(acc[j]) * inv;
          if (!NearHalf(q, exact ? 0x1p-40 : finalMargin))
            out[j] = ClampByte(RoundFast(q));
          else if (exact)
            out[j] = ClampByte(RoundFast(static_cast<long double>(acc[j]) / area));
          else
            out[j] = ExactSample(static_cast<int>(j / C), ty, static_cast<int>(j % C), rowRef);
        }
      }
      if (rowDone) rowDone(ty);
    }
  }
};

template <class P>
void RunPlan(const P& plan, const ResampleOptions& options, const ResampleProgress& progress) {
  const int H2 = plan.H2;
  ResampleRowBands(
      H2, static_cast<long long>(plan.W) * plan.H, options,
      [&](int y0, int y1, const std::function<void()>& rowDone) { plan.Band(y0, y1, [&](int) { rowDone(); }); },
      [&](int done) {
        if (progress) progress(static_cast<int>(done * 100LL / H2));
      });
}

template <int C>
void Run(const TIEBitmap& src, TIEBitmap& dst, bool bicubic, const ResampleOptions& options,
         const ResampleProgress& progress) {
  const Plan<C, float> single(src, dst, bicubic);
  if (single.exact && single.areaPow2) return RunPlan(single, options, progress);
  const Plan<C, double> plan(src, dst, bicubic);
  RunPlan(plan, options, progress);
}

}  // namespace

void ResampleArea(const TIEBitmap& src, TIEBitmap& dst, bool bicubic, const ResampleProgress& progress) {
  // The processor's resampling keeps to one thread here: only the kernel
  // resampler's row pass is split over worker threads.
  ResampleArea(src, dst, bicubic, ResampleOptions{1, 0}, progress);
}

void ResampleArea(const TIEBitmap& src, TIEBitmap& dst, bool bicubic, const ResampleOptions& options,
                  const ResampleProgress& progress) {
  switch (ResampleChannels(src.PixelFormat())) {
    case 1: return Run<1>(src, dst, bicubic, options, progress);
    case 3: return Run<3>(src, dst, bicubic, options, progress);
    case 4: return Run<4>(src, dst, bicubic, options, progress);
    default: throw std::invalid_argument("area resampling needs an 8-bit channel format");
  }
}

}  // namespace silbrix
