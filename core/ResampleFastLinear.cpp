// Fast linear resampling: per axis, linear interpolation where the axis
// grows and averaging of the covered source run where it shrinks or stays.
//
// Every value of both passes lies in 0..255 (an interpolation between two
// bytes, or the mean of bytes), so row-pass results are kept as bytes: two
// cached rows where the columns grow, an intermediate image where they are
// averaged. The interpolation Round(a + frac x (b - a)) is defined in
// extended precision; it is evaluated in 16-bit integers where every frac is
// a multiple of 1/128 (exact), else four samples at a time in single
// precision, redone in extended precision wherever single precision could
// round the other way (see Lerp below).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "core/Numeric.h"
#include "core/Parallel.h"
#include "core/ResampleImpl.h"
#include "core/Simd.h"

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
// shared by all. A sample whose single-precision value is at least `margin`
// away from its nearest integer is redone exactly; the margin is
// 0.5 - kTieMargin, or 1 (never) where single precision is exact.
// Where every frac is a multiple of 2^-shift with shift <= 7, `shift` is
// set and the fracs are also given as integers m = frac x 2^shift.
struct LerpFracs {
  const float* perSample = nullptr;
  const long double* perSampleExact = nullptr;
  const float* perSampleMargin = nullptr;
  const std::int16_t* perSampleM = nullptr;
  float shared = 0;
  long double sharedExact = 0;
  float sharedMargin = 0;
  std::int16_t sharedM = 0;
  int shift = -1;
};

// The smallest k <= 7 with frac x 2^k whole, or -1.
int DyadicShift(long double frac) {
  for (int k = 0; k <= 7; ++k) {
    const long double s = std::ldexp(frac, k);  // exact: a power of two
    if (s == std::floor(s)) return k;
  }
  return -1;
}

// Integer interpolation for fracs m / 2^K (K = shift, 1..7). With frac that
// coarse, a + frac x (b - a) is computed without rounding in extended
// precision, so its Round is the ties-to-even rounding of the exact value
// x / 2^K with x = a 2^K + m (b - a), a whole number in 0 .. 255 x 2^K
// (at most 32640; m (b - a) lies within +-32385, so 16-bit lanes hold every
// step). That rounding is q = x >> K, plus one where the remainder r exceeds
// half of 2^K, or equals it and q is odd: exactly when r + half - 1 + (q & 1)
// reaches 2^K, so it is (x + half - 1 + (q & 1)) >> K (below 2^15 still).
void LerpInt(const std::uint8_t* a, const std::uint8_t* b, std::uint8_t* out, std::size_t n, const LerpFracs& fr) {
  const int K = fr.shift;
  const int half = 1 << (K - 1);
  std::size_t k = 0;
#if SILBRIX_SSE2
  const __m128i zero = _mm_setzero_si128(), vhalf1 = _mm_set1_epi16(static_cast<short>(half - 1)),
                one = _mm_set1_epi16(1), sm = _mm_set1_epi16(fr.sharedM), sh = _mm_cvtsi32_si128(K);
  for (; k + 16 <= n; k += 16) {
    const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + k));
    const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + k));
    __m128i res[2];
    for (int h = 0; h < 2; ++h) {
      const __m128i a16 = h ? _mm_unpackhi_epi8(va, zero) : _mm_unpacklo_epi8(va, zero);
      const __m128i b16 = h ? _mm_unpackhi_epi8(vb, zero) : _mm_unpacklo_epi8(vb, zero);
      const __m128i m =
          fr.perSampleM ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(fr.perSampleM + k + 8 * h)) : sm;
      const __m128i x = _mm_add_epi16(_mm_sll_epi16(a16, sh), _mm_mullo_epi16(m, _mm_sub_epi16(b16, a16)));
      const __m128i odd = _mm_and_si128(_mm_srl_epi16(x, sh), one);
      res[h] = _mm_srl_epi16(_mm_add_epi16(_mm_add_epi16(x, vhalf1), odd), sh);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), _mm_packus_epi16(res[0], res[1]));
  }
#endif
  for (; k < n; ++k) {
    const int m = fr.perSampleM ? fr.perSampleM[k] : fr.sharedM;
    const int x = (a[k] << K) + m * (b[k] - a[k]);
    out[k] = static_cast<std::uint8_t>((x + half - 1 + ((x >> K) & 1)) >> K);
  }
}

float Margin(long double frac) { return ExactInFloat(frac) ? 1.0f : 0.5f - kTieMargin; }

// out[k] = Round(a[k] + frac x (b[k] - a[k])) for k < n.
void Lerp(const std::uint8_t* a, const std::uint8_t* b, std::uint8_t* out, std::size_t n, const LerpFracs& fr) {
  if (fr.shift == 0) {  // every frac is 0: a + 0 x (b - a) is a
    std::memcpy(out, a, n);
    return;
  }
  if (fr.shift > 0) return LerpInt(a, b, out, n, fr);
  std::size_t k = 0;
#if SILBRIX_SSE2
  const __m128i zero = _mm_setzero_si128();
  const __m128 sharedMargin = _mm_set1_ps(fr.sharedMargin);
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
      const __m128 margin = fr.perSample ? _mm_loadu_ps(fr.perSampleMargin + k + 4 * q) : sharedMargin;
      near |= _mm_movemask_ps(_mm_cmpge_ps(off, margin)) << (4 * q);
    }
    const __m128i r = _mm_packus_epi16(_mm_packs_epi32(r32[0], r32[1]), _mm_packs_epi32(r32[2], r32[3]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), r);
    for (std::size_t s = k; near; ++s, near >>= 1)
      if (near & 1) out[s] = LerpExact(a[s], b[s], fr.perSample ? fr.perSampleExact[s] : fr.sharedExact);
  }
#endif
  for (; k < n; ++k) out[k] = LerpExact(a[k], b[k], fr.perSample ? fr.perSampleExact[k] : fr.sharedExact);
}

// The row pass of one source row into `out` (W2 x C bytes).
template <int C>
class RowPass {
 public:
  RowPass(const FastAxis& ax, int W) : ax_(ax), W_(W) {
    const std::size_t stride = ax.taps.size() * C;
    if (!ax.enlarge) return;
    offLo_.resize(stride);
    offHi_.resize(stride);
    fracF_.resize(stride);
    fracL_.resize(stride);
    margin_.resize(stride);
    for (std::size_t i = 0; i < ax.taps.size(); ++i) {
      const FastTap& t = ax.taps[i];
      for (int c = 0; c < C; ++c) {
        const std::size_t k = i * C + c;
        offLo_[k] = static_cast<std::uint32_t>(t.lo * C + c);
        offHi_[k] = static_cast<std::uint32_t>(t.hi * C + c);
        fracF_[k] = static_cast<float>(t.frac);
        fracL_[k] = t.frac;
        margin_[k] = Margin(t.frac);
      }
    }
    fracs_.perSample = fracF_.data();
    fracs_.perSampleExact = fracL_.data();
    fracs_.perSampleMargin = margin_.data();
    int shift = 0;
    for (const FastTap& t : ax.taps) {
      const int k = DyadicShift(t.frac);
      if (k < 0) {
        shift = -1;
        break;
      }
      shift = std::max(shift, k);
    }
    if (shift >= 0) {
      m_.resize(stride);
      for (std::size_t k = 0; k < stride; ++k) m_[k] = static_cast<std::int16_t>(std::ldexp(fracL_[k], shift));
      fracs_.perSampleM = m_.data();
      fracs_.shift = shift;
    }
  }

  // The two source pixels of every target pixel are gathered first; 3- and
  // 4-byte pixels move as one 4-byte word each, from a copy of the row with
  // slack at its end (so that a word may reach past the last pixel) into
  // buffers with the same slack (a word's fourth byte is replaced by the
  // next pixel, moved after it). One scratch per thread.
  struct Scratch {
    std::vector<std::uint8_t> ga_, gb_, padded_;
  };
  Scratch NewScratch() const {
    Scratch s;
    if (ax_.enlarge) {
      s.ga_.resize(ax_.taps.size() * C + 4);
      s.gb_.resize(ax_.taps.size() * C + 4);
      s.padded_.resize(static_cast<std::size_t>(W_) * C + 4);
    }
    return s;
  }

  void operator()(const std::uint8_t* row, std::uint8_t* out, Scratch& scratch) const {
    const std::size_t stride = ax_.taps.size() * C;
    auto& ga_ = scratch.ga_;
    auto& gb_ = scratch.gb_;
    auto& padded_ = scratch.padded_;
    if (ax_.enlarge) {
      if constexpr (C >= 3) {
        std::memcpy(padded_.data(), row, static_cast<std::size_t>(W_) * C);
        for (std::size_t k = 0; k < stride; k += C) {
          std::uint32_t wa, wb;
          std::memcpy(&wa, padded_.data() + offLo_[k], 4);
          std::memcpy(&wb, padded_.data() + offHi_[k], 4);
          std::memcpy(ga_.data() + k, &wa, 4);
          std::memcpy(gb_.data() + k, &wb, 4);
        }
      } else {
        for (std::size_t k = 0; k < stride; ++k) {
          ga_[k] = row[offLo_[k]];
          gb_[k] = row[offHi_[k]];
        }
      }
      Lerp(ga_.data(), gb_.data(), out, stride, fracs_);
      return;
    }
    for (std::size_t i = 0; i < ax_.taps.size(); ++i) {
      const FastTap& t = ax_.taps[i];
      const int n = t.hi - t.lo + 1;
      for (int c = 0; c < C; ++c) {
        int sum = 0;
        for (int j = t.lo; j <= t.hi; ++j) sum += row[static_cast<std::size_t>(j) * C + c];
        out[i * C + c] = static_cast<std::uint8_t>(sum / n);
      }
    }
  }

 private:
  const FastAxis& ax_;
  int W_;
  std::vector<std::uint32_t> offLo_, offHi_;
  std::vector<float> fracF_, margin_;
  std::vector<long double> fracL_;
  std::vector<std::int16_t> m_;
  LerpFracs fracs_;
};

// Target row y reads row-pass rows lo and lo + 1 (or lo alone at the end),
// and lo never decreases: two cached rows give every row pass once per band,
// without an intermediate image.
template <int C>
void RunEnlarging(const TIEBitmap& src, TIEBitmap& dst, const FastAxis& ay, const RowPass<C>& rowPass,
                  const ResampleOptions& options, const ResampleProgress& progress) {
  const int H2 = dst.Height();
  const std::size_t stride = static_cast<std::size_t>(dst.Width()) * C;
  const long long pixels = static_cast<long long>(src.Width()) * src.Height();
  auto band = [&](int y0, int y1, const std::function<void()>& rowDone) {
    auto scratch = rowPass.NewScratch();
    std::vector<std::uint8_t> cache(2 * stride);
    int tag[2] = {-1, -1};
    auto rowOf = [&](int r) -> const std::uint8_t* {
      std::uint8_t* p = cache.data() + static_cast<std::size_t>(r & 1) * stride;
      if (tag[r & 1] != r) {
        tag[r & 1] = r;
        rowPass(src.GetScanLine(r), p, scratch);
      }
      return p;
    };
    for (int y = y0; y < y1; ++y) {
      const FastTap& t = ay.taps[static_cast<std::size_t>(y)];
      std::uint8_t* out = dst.GetScanLine(y);
      const std::uint8_t* lo = rowOf(t.lo);
      if (t.frac == 0) {
        std::memcpy(out, lo, stride);  // a + 0 x (b - a) is a
      } else {
        LerpFracs fr;
        fr.shared = static_cast<float>(t.frac);
        fr.sharedExact = t.frac;
        fr.sharedMargin = Margin(t.frac);
        fr.shift = DyadicShift(t.frac);
        if (fr.shift > 0) fr.sharedM = static_cast<std::int16_t>(std::ldexp(t.frac, fr.shift));
        Lerp(lo, rowOf(t.hi), out, stride, fr);
      }
      rowDone();
    }
  };
  ResampleRowBands(H2, pixels, options, band, [&](int done) {
    if (progress) progress(static_cast<int>(done * 100LL / H2));
  });
}

// Averaging along the columns: runs overlap, so the row pass goes into an
// intermediate image (of the reduced or unchanged height's source rows).
template <int C>
void RunReducing(const TIEBitmap& src, TIEBitmap& dst, const FastAxis& ay, const RowPass<C>& rowPass,
                 const ResampleOptions& options, const ResampleProgress& progress) {
  const int H = src.Height(), H2 = dst.Height();
  const std::size_t stride = static_cast<std::size_t>(dst.Width()) * C;
  const long long pixels = static_cast<long long>(src.Width()) * H;
  std::vector<std::uint8_t> inter(stride * static_cast<std::size_t>(H));
  const long long total = static_cast<long long>(H) + H2;
  ResampleRowBands(
      H, pixels, options,
      [&](int y0, int y1, const std::function<void()>& rowDone) {
        auto scratch = rowPass.NewScratch();
        for (int y = y0; y < y1; ++y) {
          rowPass(src.GetScanLine(y), inter.data() + static_cast<std::size_t>(y) * stride, scratch);
          rowDone();
        }
      },
      [&](int done) {
        if (progress) progress(static_cast<int>(done * 100LL / total));
      });
  ResampleRowBands(
      H2, pixels, options,
      [&](int y0, int y1, const std::function<void()>& rowDone) {
        std::vector<int> sums(stride);
        for (int y = y0; y < y1; ++y) {
          const FastTap& t = ay.taps[static_cast<std::size_t>(y)];
          std::fill(sums.begin(), sums.end(), 0);
          for (int j = t.lo; j <= t.hi; ++j) {
            const std::uint8_t* r = inter.data() + static_cast<std::size_t>(j) * stride;
            for (std::size_t k = 0; k < stride; ++k) sums[k] += r[k];
          }
          const int n = t.hi - t.lo + 1;
          std::uint8_t* out = dst.GetScanLine(y);
          for (std::size_t k = 0; k < stride; ++k) out[k] = static_cast<std::uint8_t>(sums[k] / n);
          rowDone();
        }
      },
      [&](int done) {
        if (progress) progress(static_cast<int>((H + done) * 100LL / total));
      });
}

template <int C>
void Run(const TIEBitmap& src, TIEBitmap& dst, const ResampleOptions& options, const ResampleProgress& progress) {
  const FastAxis ax = BuildFastAxis(src.Width(), dst.Width(), true), ay = BuildFastAxis(src.Height(), dst.Height(), false);
  const RowPass<C> rowPass(ax, src.Width());
  if (ay.enlarge)
    RunEnlarging(src, dst, ay, rowPass, options, progress);
  else
    RunReducing(src, dst, ay, rowPass, options, progress);
}

}  // namespace

void ResampleRowBands(int rows, long long pixels, const ResampleOptions& options, const ResampleBand& body,
                      const std::function<void(int rowsDone)>& report) {
  const int threads = ResampleThreads(options, pixels);
  if (threads <= 1 || rows < 2) {
    int done = 0;
    body(0, rows, [&] { report(++done); });
    return;
  }
  // Rows are counted as whole bands finish; a band is at most 1/64 of the
  // rows, so the count still moves a percent or two at a time.
  const int band = options.bandRows > 0 ? options.bandRows
                                        : std::max(16, std::min((rows + threads * 4 - 1) / (threads * 4), (rows + 63) / 64));
  const std::function<void()> none = [] {};
  ParallelChunks(0, rows, threads, band, [&](int y0, int y1, int) { body(y0, y1, none); }, report);
}

int ResampleThreads(const ResampleOptions& options, long long pixels) {
  if (options.threads > 0) return options.threads;
  return pixels >= kResampleThreadThreshold ? DefaultWorkers() : 1;
}

void ResampleFastLinear(const TIEBitmap& src, TIEBitmap& dst, const ResampleProgress& progress) {
  // The processor's resampling keeps to one thread here: only the kernel
  // resampler's row pass is split over worker threads.
  ResampleFastLinear(src, dst, ResampleOptions{1, 0}, progress);
}

void ResampleFastLinear(const TIEBitmap& src, TIEBitmap& dst, const ResampleOptions& options,
                        const ResampleProgress& progress) {
  switch (ResampleChannels(src.PixelFormat())) {
    case 1: return Run<1>(src, dst, options, progress);
    case 3: return Run<3>(src, dst, options, progress);
    case 4: return Run<4>(src, dst, options, progress);
    default: throw std::invalid_argument("fast linear resampling needs an 8-bit channel format");
  }
}

}  // namespace silbrix
