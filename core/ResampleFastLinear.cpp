// Fast linear resampling: per axis, linear interpolation where the axis
// grows and averaging of the covered source run where it shrinks or stays.
//
// Every value of both passes lies in 0..255 (an interpolation between two
// bytes, or the mean of bytes), so the intermediate image is stored as bytes.
// The interpolation Round(a + frac x (b - a)) is defined in extended
// precision; it is evaluated four samples at a time in single precision and
// redone in extended precision wherever single precision could round the
// other way (see Lerp below).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "core/Numeric.h"
#include "core/ResampleImpl.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define SILBRIX_LERP_SSE2 1
#endif

namespace silbrix {

namespace {

// Ties to even in the default rounding mode, like nearbyint, without
// saving and restoring the floating-point environment on every pixel.
inline long long RoundFast(long double v) { return static_cast<long long>(std::rint(v)); }

// The defining formula, used for the samples the fast path cannot decide.
inline std::uint8_t LerpExact(int a, int b, long double frac) {
  return static_cast<std::uint8_t>(RoundFast(a + frac * (b - a)));
}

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

// Whether a + f x (b - a) is computed without any rounding both in single
// and in extended precision for all bytes a and b: then both give the same
// real number and round it alike, exact .5 ties included. That holds when f
// is a multiple of 2^-15 in [0, 1): f x (b - a) is a multiple of 2^-15 below
// 2^8 in magnitude and the sum one in [0, 255], both within the 24 bits of a
// float.
bool ExactInFloat(long double f) {
  const long double scaled = f * 32768.0L;  // exact: a power of two
  return f >= 0 && f < 1 && scaled == std::floor(scaled);
}

// Single precision reaches the extended result to within 2^-15: frac is off
// by at most 2^-25 (x 255 < 2^-17), the product and the sum add at most 2^-17
// each, and the extended evaluation itself at most 2^-55. A single-precision
// value farther than kTieMargin from every half-integer therefore rounds to
// the same integer as the extended one; nearer ones are redone exactly.
constexpr float kTieMargin = 1.0f / 4096;

// The fracs of a run of samples: one per sample (perSample set) or one
// shared by all.
struct LerpFracs {
  const float* perSample = nullptr;
  const long double* perSampleExact = nullptr;
  const std::uint8_t* perSampleDecided = nullptr;  // 1 where single precision is exact
  float shared = 0;
  long double sharedExact = 0;
  bool sharedDecided = false;
};

// out[k] = Round(a[k] + frac x (b[k] - a[k])) for k < n.
void Lerp(const std::uint8_t* a, const std::uint8_t* b, std::uint8_t* out, std::size_t n, const LerpFracs& fr) {
  std::size_t k = 0;
#ifdef SILBRIX_LERP_SSE2
  const __m128i zero = _mm_setzero_si128();
  const __m128 margin = _mm_set1_ps(0.5f - kTieMargin);
  const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
  for (; k + 16 <= n; k += 16) {
    const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + k));
    const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + k));
    const __m128i a16[2] = {_mm_unpacklo_epi8(va, zero), _mm_unpackhi_epi8(va, zero)};
    const __m128i b16[2] = {_mm_unpacklo_epi8(vb, zero), _mm_unpackhi_epi8(vb, zero)};
    __m128i r32[4];
    int near = 0;
    for (int q = 0; q < 4; ++q) {
      const __m128i a32 = (q & 1) ? _mm_unpackhi_epi16(a16[q >> 1], zero) : _mm_unpacklo_epi16(a16[q >> 1], zero);
      const __m128i b32 = (q & 1) ? _mm_unpackhi_epi16(b16[q >> 1], zero) : _mm_unpacklo_epi16(b16[q >> 1], zero);
      const __m128 fa = _mm_cvtepi32_ps(a32);
      const __m128 d = _mm_cvtepi32_ps(_mm_sub_epi32(b32, a32));
      const __m128 f = fr.perSample ? _mm_loadu_ps(fr.perSample + k + 4 * q) : _mm_set1_ps(fr.shared);
      const __m128 x = _mm_add_ps(fa, _mm_mul_ps(f, d));
      r32[q] = _mm_cvtps_epi32(x);  // nearest, ties to even (default MXCSR)
      const __m128 off = _mm_and_ps(_mm_sub_ps(x, _mm_cvtepi32_ps(r32[q])), absMask);
      near |= _mm_movemask_ps(_mm_cmpge_ps(off, margin)) << (4 * q);
    }
    const __m128i r = _mm_packus_epi16(_mm_packs_epi32(r32[0], r32[1]), _mm_packs_epi32(r32[2], r32[3]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), r);
    if (near) {
      for (int j = 0; j < 16; ++j) {
        const std::size_t s = k + static_cast<std::size_t>(j);
        const bool decided = fr.perSample ? fr.perSampleDecided[s] != 0 : fr.sharedDecided;
        if (((near >> j) & 1) && !decided)
          out[s] = LerpExact(a[s], b[s], fr.perSample ? fr.perSampleExact[s] : fr.sharedExact);
      }
    }
  }
#endif
  for (; k < n; ++k) out[k] = LerpExact(a[k], b[k], fr.perSample ? fr.perSampleExact[k] : fr.sharedExact);
}

template <int C>
void Run(const TIEBitmap& src, TIEBitmap& dst, const ResampleProgress& progress) {
  const int W = src.Width(), H = src.Height(), W2 = dst.Width(), H2 = dst.Height();
  const FastAxis ax = BuildFastAxis(W, W2, true), ay = BuildFastAxis(H, H2, false);
  const std::size_t stride = static_cast<std::size_t>(W2) * C;
  std::vector<std::uint8_t> inter(stride * static_cast<std::size_t>(H));
  const long long total = static_cast<long long>(H) + H2;

  // Row pass. Per target sample: the byte offsets of its source samples and,
  // for an enlargement, its frac in both precisions.
  std::vector<std::uint32_t> offLo(stride), offHi(stride);
  std::vector<float> fracF;
  std::vector<long double> fracL;
  std::vector<std::uint8_t> decided;
  if (ax.enlarge) {
    fracF.resize(stride);
    fracL.resize(stride);
    decided.resize(stride);
  }
  for (int i = 0; i < W2; ++i) {
    const FastTap& t = ax.taps[static_cast<std::size_t>(i)];
    for (int c = 0; c < C; ++c) {
      const std::size_t k = static_cast<std::size_t>(i) * C + c;
      offLo[k] = static_cast<std::uint32_t>(t.lo * C + c);
      offHi[k] = static_cast<std::uint32_t>(t.hi * C + c);
      if (ax.enlarge) {
        fracF[k] = static_cast<float>(t.frac);
        fracL[k] = t.frac;
        decided[k] = ExactInFloat(t.frac);
      }
    }
  }
  LerpFracs rowFracs;
  rowFracs.perSample = fracF.data();
  rowFracs.perSampleExact = fracL.data();
  rowFracs.perSampleDecided = decided.data();
  // The two source pixels of every target pixel are gathered first; 3- and
  // 4-byte pixels move as one 4-byte word each, from a copy of the row with
  // slack at its end (so that a word may reach past the last pixel) into
  // buffers with the same slack (a word's fourth byte is replaced by the
  // next pixel, moved after it).
  std::vector<std::uint8_t> ga(ax.enlarge ? stride + 4 : 0), gb(ax.enlarge ? stride + 4 : 0);
  std::vector<std::uint8_t> padded(static_cast<std::size_t>(W) * C + 4);
  for (int y = 0; y < H; ++y) {
    const std::uint8_t* row = src.GetScanLine(y);
    std::uint8_t* out = inter.data() + static_cast<std::size_t>(y) * stride;
    if (ax.enlarge) {
      if constexpr (C >= 3) {
        std::memcpy(padded.data(), row, static_cast<std::size_t>(W) * C);
        for (std::size_t k = 0; k < stride; k += C) {
          std::uint32_t wa, wb;
          std::memcpy(&wa, padded.data() + offLo[k], 4);
          std::memcpy(&wb, padded.data() + offHi[k], 4);
          std::memcpy(ga.data() + k, &wa, 4);
          std::memcpy(gb.data() + k, &wb, 4);
        }
      } else {
        for (std::size_t k = 0; k < stride; ++k) {
          ga[k] = row[offLo[k]];
          gb[k] = row[offHi[k]];
        }
      }
      Lerp(ga.data(), gb.data(), out, stride, rowFracs);
    } else {
      for (int i = 0; i < W2; ++i) {
        const FastTap& t = ax.taps[static_cast<std::size_t>(i)];
        const int n = t.hi - t.lo + 1;
        for (int c = 0; c < C; ++c) {
          int sum = 0;
          for (int j = t.lo; j <= t.hi; ++j) sum += row[static_cast<std::size_t>(j) * C + c];
          out[static_cast<std::size_t>(i) * C + c] = static_cast<std::uint8_t>(sum / n);
        }
      }
    }
    if (progress) progress(static_cast<int>((y + 1) * 100LL / total));
  }

  // Column pass: one frac or one run per target row, shared by the row.
  std::vector<int> sums(ay.enlarge ? 0 : stride);
  for (int y = 0; y < H2; ++y) {
    const FastTap& t = ay.taps[static_cast<std::size_t>(y)];
    std::uint8_t* out = dst.GetScanLine(y);
    const std::uint8_t* lo = inter.data() + static_cast<std::size_t>(t.lo) * stride;
    if (ay.enlarge && t.frac == 0) {
      std::memcpy(out, lo, stride);  // a + 0 x (b - a) is a
    } else if (ay.enlarge) {
      LerpFracs fr;
      fr.shared = static_cast<float>(t.frac);
      fr.sharedExact = t.frac;
      fr.sharedDecided = ExactInFloat(t.frac);
      Lerp(lo, inter.data() + static_cast<std::size_t>(t.hi) * stride, out, stride, fr);
    } else {
      std::fill(sums.begin(), sums.end(), 0);
      for (int j = t.lo; j <= t.hi; ++j) {
        const std::uint8_t* r = inter.data() + static_cast<std::size_t>(j) * stride;
        for (std::size_t k = 0; k < stride; ++k) sums[k] += r[k];
      }
      const int n = t.hi - t.lo + 1;
      for (std::size_t k = 0; k < stride; ++k) out[k] = static_cast<std::uint8_t>(sums[k] / n);
    }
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
