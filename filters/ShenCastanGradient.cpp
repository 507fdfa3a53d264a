#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/Parallel.h"
#include "core/Simd.h"
#include "filters/ShenCastan.h"
#include "filters/ShenCastanStages.h"

namespace silbrix::shencastan {

namespace {

// Mean of a window sum, a double; a sum of exactly 0 (which covers an empty
// part of the window) gives 0 without dividing.
double WindowMean(double sum, int count) {
  if (sum == 0) return 0;
  return static_cast<double>(static_cast<long double>(sum) / count);
}

// The same mean for an exact window sum, divided in double. The quotient of
// a double by a whole number n is a/n scaled; below the last kept bit its
// fraction is r/n for some 0 <= r < n, so for n < 2048 it lies at least
// 1/(2n) > 2^-12 units away from a half unless it is one. The extended
// division keeps 11 more bits (an error of at most 2^-12 units), so it never
// moves the value across the half way point, and rounding that result to a
// double gives the correctly rounded quotient, which is what the double
// division gives directly. The sums are at least 2^-45 and the count at most
// 2601, so the quotient is never subnormal.
double FastWindowMean(double sum, int count) {
  if (sum == 0) return 0;
  if (count >= 2048) return static_cast<double>(static_cast<long double>(sum) / count);
  return sum / count;
}

// float(m0 - m1) with the difference taken in extended precision. The
// double difference is the exact one rounded once; the extended one is
// within 2^-11 of a double's last unit of it. A float keeps 29 bits fewer,
// and rounding to float depends only on which side of the midpoint between
// two floats a value lies, so where the double's low 29 bits are more than
// 8 units from the midpoint pattern (1 and 28 zeros) both round alike. Zero
// is exact on both sides; results in the subnormal float range, huge ones
// and those near a midpoint take the extended route.
float Difference(double m0, double m1) {
  const double d = m0 - m1;
  std::uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  const auto low = static_cast<std::uint32_t>(bits) & 0x1FFFFFFFu;
  const double a = std::fabs(d);
  if ((d == 0 || (a >= 0x1p-126 && a < 0x1p100)) && low - (0x10000000u - 8u) > 16u) return static_cast<float>(d);
  return static_cast<float>(static_cast<long double>(m0) - m1);
}

// The gradient over the window, G = mean(S where L = 0) - mean(S where L != 0).
//
// The sums are doubles gathered position by position in extended precision.
// For the values a smoothed byte image holds, every partial sum is exact:
// each value is a multiple of 2^-f and the window total stays below
// 2^(53-f). Then the sums, in any order, are those exact sums, so column
// sums slide down the rows in doubles at O(1) per pixel and a window sum is
// the sum of its column sums. A window holding any other value (tiny,
// negative, 256 or more, not finite) is summed position by position as the
// general rule says.
class Gradient {
 public:
  Gradient(const Planes& p, int half) : p_(p), h_(half) {
    side_ = 2 * h_ + 1;
    const long long count = static_cast<long long>(side_) * side_;
    int bits = 0;
    while ((1LL << bits) < count) ++bits;
    const int frac = 53 - 8 - bits;  // values below 2^8 = 256
    minExact_ = std::ldexp(1.0f, 23 - frac);
  }

  // Rows [i0, i1) of the interior.
  void Rows(int i0, int i1, GradientBand& band) const {
    const int nc = p_.nc, h = h_;
    const int c0 = kBorder - h, c1 = nc - kBorder + h;  // columns any window reaches
    const std::size_t width = static_cast<std::size_t>(c1 - c0);
    // Per column of the window's rows: sum of all exact values, of those
    // where L != 0, and the counts of L != 0 (low 16 bits) and of values
    // that are not exact (high bits).
    std::vector<double> colAll(width, 0.0), colOne(width, 0.0);
    std::vector<std::int32_t> colCnt(width, 0);
    for (int i = i0 - h; i <= i0 + h; ++i) Slide(i, -1, c0, width, colAll.data(), colOne.data(), colCnt.data());
    const int interior0 = kBorder, interior1 = nc - kBorder;
#if SILBRIX_SSE2
    const __m128i zero = _mm_setzero_si128();
#endif
    double vmin = band.vmin, vmax = band.vmax;
    std::vector<int> found(static_cast<std::size_t>(interior1 - interior0) + 4);
    band.first = i0;
    // At most every interior position is an entry: reserving that much
    // only reserves address space; pages are touched as entries arrive.
    band.g.reserve(static_cast<std::size_t>(i1 - i0) * static_cast<std::size_t>(interior1 - interior0));
    band.col.reserve(band.g.capacity());
    band.rowEnd.reserve(static_cast<std::size_t>(i1 - i0));
    for (int i = i0; i < i1; ++i) {
      if (i > i0) Slide(i + h, i - h - 1, c0, width, colAll.data(), colOne.data(), colCnt.data());
      const float* s = &p_.S[p_.At(i, 0)];
      const float* sUp = &p_.S[p_.At(i - 1, 0)];
      const float* sDn = &p_.S[p_.At(i + 1, 0)];
      const std::uint8_t* l = &p_.L[p_.At(i, 0)];
      const std::uint8_t* lUp = &p_.L[p_.At(i - 1, 0)];
      const std::uint8_t* lDn = &p_.L[p_.At(i + 1, 0)];
      auto candidate = [&](int j) {
        if (!l[j]) return false;
        if (lDn[j] == 0) return sDn[j] > sUp[j];
        if (l[j + 1] == 0) return s[j + 1] > s[j - 1];
        if (lUp[j] == 0) return sDn[j] < sUp[j];
        if (l[j - 1] == 0) return s[j + 1] < s[j - 1];
        return false;
      };
      auto emit = [&](int j) {
        const float v = Value(i, j, c0, colAll.data(), colOne.data(), colCnt.data());
        vmin = std::min(vmin, static_cast<double>(v));
        vmax = std::max(vmax, static_cast<double>(v));
        if (v != 0) band.g.push_back(v), band.col.push_back(j);
      };
      // Four positions at a time: the first matching rule of each position
      // as masks, the same comparisons as the scalar rules (false for NaN).
      int j = interior0, nFound = 0;
#if SILBRIX_SSE2
      for (; j + 4 <= interior1; j += 4) {
        const __m128i lc = Nonzero4(l + j, zero), ld = Nonzero4(lDn + j, zero), lu = Nonzero4(lUp + j, zero);
        const __m128i lr = Nonzero4(l + j + 1, zero), ll = Nonzero4(l + j - 1, zero);
        if (_mm_movemask_epi8(lc) == 0) continue;
        const __m128 vDn = _mm_loadu_ps(sDn + j), vUp = _mm_loadu_ps(sUp + j);
        const __m128 vR = _mm_loadu_ps(s + j + 1), vL = _mm_loadu_ps(s + j - 1);
        const __m128i r1 = _mm_andnot_si128(ld, _mm_castps_si128(_mm_cmpgt_ps(vDn, vUp)));
        const __m128i r2 = _mm_and_si128(ld, _mm_andnot_si128(lr, _mm_castps_si128(_mm_cmpgt_ps(vR, vL))));
        const __m128i dlr = _mm_and_si128(ld, lr);
        const __m128i r3 = _mm_and_si128(dlr, _mm_andnot_si128(lu, _mm_castps_si128(_mm_cmplt_ps(vDn, vUp))));
        const __m128i r4 =
            _mm_and_si128(_mm_and_si128(dlr, lu), _mm_andnot_si128(ll, _mm_castps_si128(_mm_cmplt_ps(vR, vL))));
        const __m128i cand = _mm_and_si128(lc, _mm_or_si128(_mm_or_si128(r1, r2), _mm_or_si128(r3, r4)));
        // Gathered without branching, then computed in a second loop whose
        // iterations (each with two divisions) overlap.
        const int bits = _mm_movemask_ps(_mm_castsi128_ps(cand));
        for (int k = 0; k < 4; ++k) {
          found[static_cast<std::size_t>(nFound)] = j + k;
          nFound += (bits >> k) & 1;
        }
      }
#endif
      for (; j < interior1; ++j)
        if (candidate(j)) found[static_cast<std::size_t>(nFound++)] = j;
      for (int n = 0; n < nFound; ++n) emit(found[static_cast<std::size_t>(n)]);
      band.rowEnd.push_back(band.g.size());
    }
    band.vmin = vmin, band.vmax = vmax;
  }

 private:
#if SILBRIX_SSE2
  static __m128i Nonzero4(const std::uint8_t* q, __m128i zero) {
    std::int32_t w;
    std::memcpy(&w, q, 4);
    const __m128i b = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(w), zero), zero);
    return _mm_xor_si128(_mm_cmpeq_epi32(b, zero), _mm_set1_epi32(-1));
  }
#endif

  // Adds row `in` to the column sums and takes row `out` (if >= 0) away.
  // Every step is exact, so the order of the additions does not matter.
  void Slide(int in, int out, int c0, std::size_t width, double* all, double* one, std::int32_t* cnt) const {
    const float* sIn = &p_.S[p_.At(in, c0)];
    const std::uint8_t* lIn = &p_.L[p_.At(in, c0)];
    const float* sOut = out >= 0 ? &p_.S[p_.At(out, c0)] : nullptr;
    const std::uint8_t* lOut = out >= 0 ? &p_.L[p_.At(out, c0)] : nullptr;
    std::size_t k = 0;
#if SILBRIX_SSE2
    const __m128i zero = _mm_setzero_si128();
    const __m128 minE = _mm_set1_ps(minExact_), top = _mm_set1_ps(256.0f);
    for (; k + 4 <= width; k += 4) {
      __m128d a0, a1, o0, o1;
      __m128i c;
      Convert4(sIn + k, lIn + k, zero, minE, top, a0, a1, o0, o1, c);
      if (sOut) {
        __m128d b0, b1, p0, p1;
        __m128i d;
        Convert4(sOut + k, lOut + k, zero, minE, top, b0, b1, p0, p1, d);
        a0 = _mm_sub_pd(a0, b0), a1 = _mm_sub_pd(a1, b1), o0 = _mm_sub_pd(o0, p0), o1 = _mm_sub_pd(o1, p1);
        c = _mm_sub_epi32(c, d);
      }
      _mm_storeu_pd(all + k, _mm_add_pd(_mm_loadu_pd(all + k), a0));
      _mm_storeu_pd(all + k + 2, _mm_add_pd(_mm_loadu_pd(all + k + 2), a1));
      _mm_storeu_pd(one + k, _mm_add_pd(_mm_loadu_pd(one + k), o0));
      _mm_storeu_pd(one + k + 2, _mm_add_pd(_mm_loadu_pd(one + k + 2), o1));
      auto* ck = reinterpret_cast<__m128i*>(cnt + k);
      _mm_storeu_si128(ck, _mm_add_epi32(_mm_loadu_si128(ck), c));
    }
#endif
    for (; k < width; ++k) {
      double a, o;
      std::int32_t c;
      Convert1(sIn[k], lIn[k], a, o, c);
      if (sOut) {
        double b, q;
        std::int32_t d;
        Convert1(sOut[k], lOut[k], b, q, d);
        a -= b, o -= q, c -= d;
      }
      all[k] += a, one[k] += o, cnt[k] += c;
    }
  }

  bool Exact(float v) const { return v == 0 || (v >= minExact_ && v < 256.0f); }

  void Convert1(float v, std::uint8_t l, double& a, double& o, std::int32_t& c) const {
    const bool exact = Exact(v);
    a = exact ? static_cast<double>(v) : 0.0;
    o = l ? a : 0.0;
    c = (l ? 1 : 0) + (exact ? 0 : 65536);
  }

#if SILBRIX_SSE2
  static void Convert4(const float* s, const std::uint8_t* l, __m128i zero, __m128 minE, __m128 top, __m128d& a0,
                       __m128d& a1, __m128d& o0, __m128d& o1, __m128i& c) {
    const __m128 v = _mm_loadu_ps(s);
    const __m128i lm = Nonzero4(l, zero);
    const __m128 exact =
        _mm_or_ps(_mm_cmpeq_ps(v, _mm_setzero_ps()), _mm_and_ps(_mm_cmpge_ps(v, minE), _mm_cmplt_ps(v, top)));
    const __m128 va = _mm_and_ps(v, exact);
    const __m128 vo = _mm_and_ps(va, _mm_castsi128_ps(lm));
    a0 = _mm_cvtps_pd(va), a1 = _mm_cvtps_pd(_mm_movehl_ps(va, va));
    o0 = _mm_cvtps_pd(vo), o1 = _mm_cvtps_pd(_mm_movehl_ps(vo, vo));
    c = _mm_add_epi32(_mm_and_si128(lm, _mm_set1_epi32(1)),
                      _mm_andnot_si128(_mm_castps_si128(exact), _mm_set1_epi32(65536)));
  }
#endif

  float Value(int i, int j, int c0, const double* all, const double* one, const std::int32_t* cnt) const {
    // Exact sums (where they are used: wBad is 0), so in any order: pairs
    // side by side, or one by one.
    std::int32_t n = 0;
    int x = j - h_ - c0;
    const int xEnd = j + h_ - c0;
    double sAll = 0, sOne = 0;
#if SILBRIX_SSE2
    __m128d vAll = _mm_setzero_pd(), vOne = _mm_setzero_pd();
    for (; x + 1 <= xEnd; x += 2) {
      vAll = _mm_add_pd(vAll, _mm_loadu_pd(all + x));
      vOne = _mm_add_pd(vOne, _mm_loadu_pd(one + x));
      n += cnt[x] + cnt[x + 1];
    }
    sAll = _mm_cvtsd_f64(_mm_add_sd(vAll, _mm_unpackhi_pd(vAll, vAll)));
    sOne = _mm_cvtsd_f64(_mm_add_sd(vOne, _mm_unpackhi_pd(vOne, vOne)));
#endif
    for (; x <= xEnd; ++x) sAll += all[x], sOne += one[x], n += cnt[x];
    const int wL = n & 0xFFFF, wBad = n >> 16;
    double m0, m1;
    if (wBad == 0) {
      m0 = FastWindowMean(sAll - sOne, side_ * side_ - wL);
      m1 = FastWindowMean(sOne, wL);
    } else {
      PositionByPosition(i, j, m0, m1);
    }
    return Difference(m0, m1);
  }

  void PositionByPosition(int i, int j, double& m0, double& m1) const {
    double sum0 = 0, sum1 = 0;
    int n0 = 0, n1 = 0;
    for (int y = i - h_; y <= i + h_; ++y) {
      const float* s = &p_.S[p_.At(y, 0)];
      const std::uint8_t* l = &p_.L[p_.At(y, 0)];
      for (int x = j - h_; x <= j + h_; ++x) {
        if (l[x] == 0) {
          sum0 = static_cast<double>(static_cast<long double>(sum0) + s[x]);
          ++n0;
        } else {
          sum1 = static_cast<double>(static_cast<long double>(sum1) + s[x]);
          ++n1;
        }
      }
    }
    m0 = WindowMean(sum0, n0);
    m1 = WindowMean(sum1, n1);
  }

  const Planes& p_;
  int h_, side_;
  float minExact_;
};

// Row ranges of the interior, `count` bands.
struct Bands {
  int count, first, span;
  int Begin(int b) const { return first + static_cast<int>(static_cast<long long>(span) * b / count); }
};

}  // namespace

std::vector<GradientBand> GradientBands(const Planes& p, int half, int workers) {
  const Gradient gradient(p, half);
  const int rows = p.nr - 2 * kBorder;
  // Bands of about 128 rows, taken by the workers as they become free; each
  // starts its window sums afresh, which costs a few rows per band.
  const Bands bands{std::max(1, rows / 128), kBorder, rows};
  std::vector<GradientBand> found(static_cast<std::size_t>(bands.count));
  ParallelChunks(0, bands.count, workers, 1, [&](int b0, int b1, int) {
    for (int b = b0; b < b1; ++b) gradient.Rows(bands.Begin(b), bands.Begin(b + 1), found[static_cast<std::size_t>(b)]);
  });
  return found;
}

}  // namespace silbrix::shencastan

namespace silbrix::shencastan_detail {
double WindowMean(double sum, int count) { return shencastan::FastWindowMean(sum, count); }
float Difference(double m0, double m1) { return shencastan::Difference(m0, m1); }
}  // namespace silbrix::shencastan_detail
