#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/Parallel.h"
#include "core/Simd.h"
#include "core/TImageEnProc.h"
#include "filters/Sharpen.h"

namespace silbrix {

namespace {

constexpr int kMaxRadius = 100;

// Integer 16.16 weights q(-R..R) of a Gaussian with standard deviation sigma.
struct Kernel {
  int R = 0;
  std::array<std::int32_t, 2 * kMaxRadius + 1> q{};
  std::int32_t At(int k) const { return q[static_cast<std::size_t>(k + kMaxRadius)]; }
};

Kernel MakeKernel(double sigma) {
  std::array<double, 2 * kMaxRadius + 1> w{};
  double sum = 0;
  for (int k = -kMaxRadius; k <= kMaxRadius; ++k) {
    const long double t = static_cast<double>(k / sigma);
    const double v = static_cast<double>(std::exp(-(t * t) / 2));
    w[static_cast<std::size_t>(k + kMaxRadius)] = v;
    sum = static_cast<double>(static_cast<long double>(sum) + v);
  }
  Kernel K;
  for (std::size_t n = 0; n < w.size(); ++n)
    K.q[n] = static_cast<std::int32_t>(std::nearbyint(static_cast<long double>(w[n]) * 65536 / sum));
  K.R = kMaxRadius;
  while (K.R > 1 && K.At(K.R) == 0 && K.At(-K.R) == 0) --K.R;
  return K;
}

// Output samples of a line whose taps lie `step` bytes apart around c[t],
// with out[t] = (32768 + sum over k of q(k) * c[t + k * step]) >> 16 for
// t < len; the line already holds R repeated edge samples on either side.
// The kernel is symmetric (k / sigma and -k / sigma differ only in sign), so
// the two samples of a weight are added first; integer sums are exact in any
// order, so every way of adding them up below gives the same bytes.
class LineFilter {
 public:
  explicit LineFilter(const Kernel& K) : K_(K) {
    // Every weight fits 16 bits (always so from sigma 0.8 on): pairs of
    // taps go through one widening multiply-add each.
    int top = 0;
    for (int k = 0; k <= K.R; ++k) top = std::max(top, K.At(k));
    simd_ = SILBRIX_SSE2 && top <= 32767;
    // q(m - R) for m = 0..2R, padded: the weights in the order a dark
    // sample meets the outputs from the leftmost on. As 32-bit lanes they
    // are (q, 0) pairs of 16-bit values, since every q fits 16 bits here.
    rev_.assign(static_cast<std::size_t>(2 * K.R + 1 + 4), 0);
    for (int m = 0; m <= 2 * K.R; ++m) rev_[static_cast<std::size_t>(m)] = K.At(K.R - m);
    for (int k = 0; k <= K.R; k += 2) {
      const std::int32_t lo = K.At(k), hi = k + 1 <= K.R ? K.At(k + 1) : 0;
      pairs_.push_back(static_cast<std::int32_t>((static_cast<std::uint32_t>(hi) << 16) | static_cast<std::uint32_t>(lo)));
    }
  }

  // For gray lines (step 1) that are mostly white, as the sharpening
  // weight map is away from edges: the sum is rewritten as
  //   32768 + 255 * sum q(k) - sum q(k) * (255 - c[t + k]),
  // the same integer, where only samples below 255 add a term. `c` has its
  // R repeated samples on either side; `acc` (len values) and `dark` are the
  // caller's scratch space.
  // Returns false (and writes nothing) when the line has too many of them.
  bool SparseWhiteLine(const std::uint8_t* c, std::size_t len, std::int32_t* acc, std::vector<std::uint16_t>& darkBits,
                       std::uint8_t* out) const {
#if !SILBRIX_SSE2
    (void)c, (void)len, (void)acc, (void)darkBits, (void)out;
    return false;
#else
    if (!simd_) return false;
    const std::size_t R = static_cast<std::size_t>(K_.R), span = len + 2 * R;
    const std::uint8_t* e = c - R;
    // Where the samples below 255 are, sixteen at a time (bit set = dark);
    // past one in two the dense path is cheaper.
    const std::size_t blocks = (span + 15) / 16;
    darkBits.resize(blocks);
    std::size_t dark = 0;
    const __m128i full = _mm_set1_epi8(-1);
    for (std::size_t b = 0; b < blocks; ++b) {
      unsigned m;
      if (16 * b + 16 <= span) {
        m = ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(e + 16 * b)), full))) & 0xFFFFu;
      } else {
        m = 0;
        for (std::size_t n = 16 * b; n < span; ++n) m |= static_cast<unsigned>(e[n] != 255) << (n - 16 * b);
      }
      darkBits[b] = static_cast<std::uint16_t>(m);
      dark += static_cast<std::size_t>(__builtin_popcount(m));
    }
    if (2 * dark > len) return false;
    std::int32_t total = 0;
    for (int k = -K_.R; k <= K_.R; ++k) total += K_.At(k);
    const __m128i white = _mm_set1_epi32(32768 + 255 * total);
    std::size_t t0 = 0;
    for (; t0 + 4 <= len; t0 += 4) _mm_storeu_si128(reinterpret_cast<__m128i*>(acc + t0), white);
    for (; t0 < len; ++t0) acc[t0] = 32768 + 255 * total;
    // The sample at e[n] is tap k = n - R - t of output t, for the t in
    // [n - 2R, n] that exist.
    for (std::size_t b = 0; b < blocks; ++b) {
      for (unsigned m = darkBits[b]; m; m &= m - 1) {
        const std::size_t n = 16 * b + static_cast<std::size_t>(__builtin_ctz(m));
        const std::int32_t d = 255 - e[n];
        if (n >= 2 * R && n < len) {
          // All 2R + 1 outputs exist: four at a time, the products through a
          // widening multiply-add of (q, 0) against (d, 0).
          const std::size_t lo = n - 2 * R;
          const __m128i dd = _mm_set1_epi32(d);
          std::size_t j = 0;
          for (; j + 4 <= 2 * R + 1; j += 4) {
            auto* a = reinterpret_cast<__m128i*>(acc + lo + j);
            const __m128i q = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&rev_[j]));
            _mm_storeu_si128(a, _mm_sub_epi32(_mm_loadu_si128(a), _mm_madd_epi16(q, dd)));
          }
          for (; j <= 2 * R; ++j) acc[lo + j] -= rev_[j] * d;
        } else {
          const std::size_t lo = n >= 2 * R ? n - 2 * R : 0, hi = std::min(n, len - 1);
          for (std::size_t t = lo; t <= hi && t < len; ++t)
            acc[t] -= K_.At(static_cast<int>(n) - K_.R - static_cast<int>(t)) * d;
        }
      }
    }
    std::size_t t = 0;
    const __m128i mask = _mm_set1_epi32(0xFF);
    for (; t + 8 <= len; t += 8) {
      const __m128i a0 = _mm_and_si128(_mm_srai_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(acc + t)), 16), mask);
      const __m128i a1 =
          _mm_and_si128(_mm_srai_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(acc + t + 4)), 16), mask);
      const __m128i b = _mm_packs_epi32(a0, a1);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out + t), _mm_packus_epi16(b, b));
    }
    for (; t < len; ++t) out[t] = static_cast<std::uint8_t>(acc[t] >> 16);
    return true;
#endif
  }

  // out[t] for t < len.
  void Line(const std::uint8_t* c, std::size_t len, std::size_t step, std::uint8_t* out) const {
    std::size_t t = 0;
#if SILBRIX_SSE2
    if (simd_ && len >= 16) {
      for (; t + 16 <= len; t += 16) _mm_storeu_si128(reinterpret_cast<__m128i*>(out + t), Block(c + t, step));
      // The last, partial block overlaps the one before; the bytes both
      // write are the same.
      if (t < len) {
        t = len - 16;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + t), Block(c + t, step));
      }
      return;
    }
#endif
    for (; t < len; ++t) out[t] = One(c + t, step);
  }

 private:
  // One sample, exactly as the vector code adds it (in 32-bit integers; the
  // largest total, 32768 + 255 * 65637, fits easily).
  std::uint8_t One(const std::uint8_t* c, std::size_t step) const {
    std::int32_t acc = 32768 + K_.At(0) * c[0];
    for (int k = 1; k <= K_.R; ++k) {
      const std::size_t o = static_cast<std::size_t>(k) * step;
      acc += K_.At(k) * (c[o] + *(c - o));
    }
    return static_cast<std::uint8_t>(acc >> 16);
  }

#if SILBRIX_SSE2
  // Sixteen samples c[0..15]: 16-bit tap sums (at most 510), two taps
  // interleaved per 32-bit lane against their two weights.
  __m128i Block(const std::uint8_t* c, std::size_t step) const {
    const __m128i zero = _mm_setzero_si128();
    __m128i acc0 = _mm_set1_epi32(32768), acc1 = acc0, acc2 = acc0, acc3 = acc0;
    auto taps = [&](int k, __m128i& lo, __m128i& hi) {
      if (k > K_.R) {
        lo = hi = zero;
        return;
      }
      const std::size_t o = static_cast<std::size_t>(k) * step;
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + o));
      if (k == 0) {
        lo = _mm_unpacklo_epi8(a, zero), hi = _mm_unpackhi_epi8(a, zero);
        return;
      }
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c - o));
      lo = _mm_add_epi16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero));
      hi = _mm_add_epi16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero));
    };
    for (std::size_t n = 0; n < pairs_.size(); ++n) {
      const int k = 2 * static_cast<int>(n);
      __m128i aLo, aHi, bLo, bHi;
      taps(k, aLo, aHi);
      taps(k + 1, bLo, bHi);
      const __m128i w = _mm_set1_epi32(pairs_[n]);
      acc0 = _mm_add_epi32(acc0, _mm_madd_epi16(_mm_unpacklo_epi16(aLo, bLo), w));
      acc1 = _mm_add_epi32(acc1, _mm_madd_epi16(_mm_unpackhi_epi16(aLo, bLo), w));
      acc2 = _mm_add_epi32(acc2, _mm_madd_epi16(_mm_unpacklo_epi16(aHi, bHi), w));
      acc3 = _mm_add_epi32(acc3, _mm_madd_epi16(_mm_unpackhi_epi16(aHi, bHi), w));
    }
    // Low byte of each shifted total, as a cast to a byte takes it.
    const __m128i mask = _mm_set1_epi32(0xFF);
    acc0 = _mm_and_si128(_mm_srai_epi32(acc0, 16), mask);
    acc1 = _mm_and_si128(_mm_srai_epi32(acc1, 16), mask);
    acc2 = _mm_and_si128(_mm_srai_epi32(acc2, 16), mask);
    acc3 = _mm_and_si128(_mm_srai_epi32(acc3, 16), mask);
    return _mm_packus_epi16(_mm_packs_epi32(acc0, acc1), _mm_packs_epi32(acc2, acc3));
  }
#endif

  const Kernel& K_;
  bool simd_ = false;
  std::vector<std::int32_t> pairs_;  // (q(k + 1) << 16) | q(k) for even k
  std::vector<std::int32_t> rev_;
};

}  // namespace

void GaussianBlur16(TIEBitmap& bmp, double radius, int workers) {
  const int w = bmp.Width(), h = bmp.Height();
  const int C = bmp.PixelFormat() == ie24RGB ? 3 : (bmp.PixelFormat() == ie8g ? 1 : 0);
  // A deviation of 0 (or less, or not a number) has no kernel: the image
  // stays as it is rather than turning into divisions by zero.
  if (C == 0 || w <= 0 || h <= 0 || !(radius > 0)) return;
  const Kernel K = MakeKernel(radius);
  const LineFilter filter(K);
  const std::size_t R = static_cast<std::size_t>(K.R), uC = static_cast<std::size_t>(C);
  const std::size_t rowBytes = static_cast<std::size_t>(w) * uC;

  ParallelChunks(0, h, workers, 64, [&](int y0, int y1, int) {
    std::vector<std::uint8_t> ext((static_cast<std::size_t>(w) + 2 * R) * uC);
    std::vector<std::int32_t> acc(C == 1 ? rowBytes : 0);
    std::vector<std::uint16_t> dark;
    for (int y = y0; y < y1; ++y) {
      std::uint8_t* row = bmp.GetScanLine(y);
      for (std::size_t n = 0; n < R; ++n) {
        std::memcpy(&ext[n * uC], row, uC);
        std::memcpy(&ext[(R + static_cast<std::size_t>(w) + n) * uC], row + rowBytes - uC, uC);
      }
      std::memcpy(&ext[R * uC], row, rowBytes);
      if (C == 1 && filter.SparseWhiteLine(&ext[R], rowBytes, acc.data(), dark, row)) continue;
      filter.Line(&ext[R * uC], rowBytes, uC, row);
    }
  });

  // Columns in strips of bytes side by side, so that every tap reads a
  // contiguous run.
  constexpr std::size_t kStrip = 256;
  const int strips = static_cast<int>((rowBytes + kStrip - 1) / kStrip);
  const std::size_t H = static_cast<std::size_t>(h);
  std::vector<std::vector<std::uint8_t>> scratch(static_cast<std::size_t>(std::max(workers, 1)));
  ParallelChunks(0, strips, workers, 1, [&](int s0, int s1, int worker) {
    std::vector<std::uint8_t>& ext = scratch[static_cast<std::size_t>(worker)];
    ext.resize((H + 2 * R) * kStrip);
    for (int s = s0; s < s1; ++s) {
      const std::size_t b0 = static_cast<std::size_t>(s) * kStrip;
      const std::size_t n = std::min(kStrip, rowBytes - b0);
      for (std::size_t e = 0; e < H + 2 * R; ++e) {
        const long long y = std::clamp<long long>(static_cast<long long>(e) - static_cast<long long>(R), 0, h - 1);
        std::memcpy(&ext[e * kStrip], bmp.GetScanLine(static_cast<int>(y)) + b0, n);
      }
      // The strip holds the original samples, so each row of it is written
      // straight back.
      for (int y = 0; y < h; ++y)
        filter.Line(&ext[(static_cast<std::size_t>(y) + R) * kStrip], n, kStrip, bmp.GetScanLine(y) + b0);
    }
  });
}

void TImageEnProc::Blur(double radius) {
  int x1, y1, x2, y2;
  TIEBitmap* bmp = nullptr;
  const TIEMask* mask = nullptr;
  // Gray stays gray; everything else is blurred as 24-bit colour.
  if (!BeginImageProcessing({ie24RGB, ie8g}, x1, y1, x2, y2, "Blur", bmp, mask, -1, true)) return;
  GaussianBlur16(*bmp, radius, WorkerCount());
  EndImageProcessing(bmp, mask);
  DoFinishWork();
}

}  // namespace silbrix
