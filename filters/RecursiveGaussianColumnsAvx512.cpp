// The recursive Gaussian's columns with AVX-512: the decisions of the vector
// path beside it (RecursiveGaussianColumnsVector.cpp), in fewer operations.
#include "filters/RecursiveGaussianParts.h"

#if SILBRIX_AVX512_COLUMNS
#include <immintrin.h>

#include <cstdint>

// GCC 12's own AVX-512 conversion headers start from an undefined vector,
// which its flow analysis takes for an uninitialised one.
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace silbrix {

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f,avx512dq,avx512vl"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx512f,avx512dq,avx512vl")
#endif
namespace {

// Largest magnitude of a and b, its sign cleared (a NaN stays a NaN).
inline __m512d MaxAbs(__m512d a, __m512d b) { return _mm512_range_pd(a, b, 0b1011); }

// The settling of the path beside, with its bound E (the sum of the terms'
// magnitudes) replaced by k times the largest of them, never less than E
// for k terms: the interval [d - t, d + t] only widens, so a lane whose two
// ends still round to the same float, bit for bit, is settled as before
// (and a few more lanes are left to the exact path). `scale` is k 2^-48.
inline __m256 Settle(__m512d d, __m512d largest, __m512d scale, __mmask8& ok) {
  const __m512d t = _mm512_mul_pd(largest, scale);
  const __m256 lo = _mm512_cvtpd_ps(_mm512_sub_pd(d, t));
  const __m256 hi = _mm512_cvtpd_ps(_mm512_add_pd(d, t));
  ok = _mm256_cmpeq_epi32_mask(_mm256_castps_si256(lo), _mm256_castps_si256(hi)) & _mm256_cmp_ps_mask(lo, lo, _CMP_ORD_Q);
  return lo;
}

// Flags of the unsettled lanes of the group at column j.
inline void Flag(__mmask8 ok, std::int32_t* flag, std::int32_t* groups, int& n, int j) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(flag + j), _mm256_movm_epi32(static_cast<__mmask8>(~ok)));
  groups[n++] = j;
}

}  // namespace

int YvVColumnsForwardAvx512(double a1, double a2, double a3, const double* b1, const double* b2, const double* b3,
                            float* row, double* nb, std::int32_t* flag, std::int32_t* groups, int w) {
  const __m512d A1 = _mm512_set1_pd(a1), A2 = _mm512_set1_pd(a2), A3 = _mm512_set1_pd(a3);
  const __m512d four = _mm512_set1_pd(0x1p-46);
  int n = 0;
  for (int j = 0; j < w; j += 8) {
    const __m256 xf = _mm256_loadu_ps(row + j);
    const __m512d x = _mm512_cvtps_pd(xf);
    const __m512d p1 = _mm512_mul_pd(A1, _mm512_loadu_pd(b1 + j));
    const __m512d p2 = _mm512_mul_pd(A2, _mm512_loadu_pd(b2 + j));
    const __m512d p3 = _mm512_mul_pd(A3, _mm512_loadu_pd(b3 + j));
    const __m512d d = _mm512_add_pd(_mm512_add_pd(_mm512_add_pd(p1, x), p2), p3);
    __mmask8 ok;
    const __m256 u = Settle(d, MaxAbs(MaxAbs(p1, x), MaxAbs(p2, p3)), four, ok);
    _mm256_storeu_ps(row + j, _mm256_mask_blend_ps(ok, xf, u));
    _mm512_storeu_pd(nb + j, _mm512_cvtps_pd(u));
    if (ok != 0xff) Flag(ok, flag, groups, n, j);
  }
  return n;
}

int YvVColumnsBackwardAvx512(double B2, double a1, double a2, double a3, double m, const double* b1, const double* b2,
                             const double* b3, float* row, double* nb, std::int32_t* flag, std::int32_t* groups, int w) {
  const __m512d K = _mm512_set1_pd(B2), A1 = _mm512_set1_pd(a1), A2 = _mm512_set1_pd(a2), A3 = _mm512_set1_pd(a3);
  const __m512d M = _mm512_set1_pd(m), four = _mm512_set1_pd(0x1p-46), two = _mm512_set1_pd(0x1p-47);
  int n = 0;
  for (int j = 0; j < w; j += 8) {
    const __m256 yf = _mm256_loadu_ps(row + j);
    const __m512d p0 = _mm512_mul_pd(K, _mm512_cvtps_pd(yf));
    const __m512d p1 = _mm512_mul_pd(A1, _mm512_loadu_pd(b1 + j));
    const __m512d p2 = _mm512_mul_pd(A2, _mm512_loadu_pd(b2 + j));
    const __m512d p3 = _mm512_mul_pd(A3, _mm512_loadu_pd(b3 + j));
    const __m512d d = _mm512_add_pd(_mm512_add_pd(_mm512_add_pd(p0, p1), p2), p3);
    __mmask8 ok1, ok2;
    const __m256 v = Settle(d, MaxAbs(MaxAbs(p0, p1), MaxAbs(p2, p3)), four, ok1);
    const __m512d vd = _mm512_cvtps_pd(v);
    const __m256 g = Settle(_mm512_add_pd(vd, M), MaxAbs(vd, M), two, ok2);
    const __mmask8 ok = ok1 & ok2;
    _mm256_storeu_ps(row + j, _mm256_mask_blend_ps(ok, yf, g));
    _mm512_storeu_pd(nb + j, vd);
    if (ok != 0xff) Flag(ok, flag, groups, n, j);
  }
  return n;
}

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

bool YvVHasAvx512Columns() {
  static const bool has =
      __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl");
  return has;
}

}  // namespace silbrix
#endif
