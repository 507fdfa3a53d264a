// The vector path of the shadow lift's combine.
#include <cstdint>
#include <cstring>

#include "filters/EnhanceParts.h"

#if SILBRIX_VECTOR_TYPES
#pragma GCC diagnostic ignored "-Wpsabi"  // the vector helpers are all inlined

#if SILBRIX_VBMI_ROWS
// GCC 12 takes the deliberately undefined start values inside several
// AVX-512 intrinsics for uninitialised reads once they are inlined.
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#endif

namespace silbrix {

namespace {
constexpr int kLanes = kEnhanceCombineLanes;
typedef double V8 __attribute__((vector_size(8 * kLanes)));
typedef float F8 __attribute__((vector_size(4 * kLanes)));
typedef std::int64_t M8 __attribute__((vector_size(8 * kLanes)));
typedef std::int32_t I8 __attribute__((vector_size(4 * kLanes)));

#if SILBRIX_VBMI_ROWS
// The same with AVX-512, where the quotient comes from the reciprocal
// estimate and two Newton steps instead of the divider, which takes 16
// cycles a vector of 8 here against a few for the steps.
//
// How close q is to the double quotient N / s (N = fl(fl(1 + G) A), s =
// fl(A + G)): rcp14 gives r0 = (1 - d) / s with |d| <= 2^-14. The step
// e = fl(1 - s r0) (d rounded once) and r = fl(r0 + r0 e) give r = (1 -
// d^2 + d 2^-53 + ...) (1 + 2^-53) / s: r = (1 + h) / s with |h| < 2^-27.
// q0 = fl(N r) = (1 + k) N / s with |k| < 2^-27 too; the residual p =
// fl(s q0 - N) is k N rounded once, and q = fl(q0 - r p) is the rounding
// of (N / s) (1 - k (h + 2^-53 + h 2^-53)): |q - N / s| < (1 + 2^-1 +
// 2^-26) 2^-53 |q|, below 1.51 x 2^-53 |q|. With the three roundings of N
// and s, q lies within 4.52 x 2^-53 |q| of the exact A (1 + g) / (A + g)
// (the divided one within 4.01 x 2^-53, the extended quotient within
// 4 x 2^-64): far inside the 2^-48 |q| = 32 x 2^-53 |q| margin of the float
// test. Where s is zero, negative or not finite the sign test or the
// margin (NaN, inf) decides as before. The residual is taken as s q0 - N,
// not N - s q0, so that a zero N keeps its sign: q0 = N r is a zero of N's
// sign, p = +0 (s q0 - N of two equal zeros), and q0 - r p keeps q0's
// zero, as the division gives N / s.
__attribute__((target("avx512f,avx512vl,avx512dq"))) bool CombineAvx512(const float* a, float* g, std::int32_t* flag,
                                                                          int n) {
  __mmask8 bad = 0;
  const __m512d one = _mm512_set1_pd(1.0), margin = _mm512_set1_pd(0x1p-48);
  for (int x = 0; x < n; x += 8) {
    const __m256 af = _mm256_loadu_ps(a + x), gf = _mm256_loadu_ps(g + x);
    const __m512d A = _mm512_cvtps_pd(af), G = _mm512_cvtps_pd(gf);
    const __m512d s = _mm512_add_pd(A, G);
    const __m512d N = _mm512_mul_pd(_mm512_add_pd(one, G), A);
    const __m512d r0 = _mm512_rcp14_pd(s);
    const __m512d r = _mm512_fmadd_pd(r0, _mm512_fnmadd_pd(s, r0, one), r0);
    const __m512d q0 = _mm512_mul_pd(N, r);
    const __m512d q = _mm512_fnmadd_pd(r, _mm512_fmsub_pd(s, q0, N), q0);
    const __m512d t = _mm512_mul_pd(_mm512_abs_pd(q), margin);
    const __m256 lo = _mm512_cvtpd_ps(_mm512_sub_pd(q, t)), hi = _mm512_cvtpd_ps(_mm512_add_pd(q, t));
    const __mmask8 pos = _mm256_cmp_ps_mask(_mm256_add_ps(af, gf), _mm256_setzero_ps(), _CMP_GT_OQ);
    const __mmask8 f = pos & _mm256_cmp_ps_mask(lo, hi, _CMP_NEQ_UQ);
    const __m256 keep = _mm256_mask_blend_ps(f, _mm256_maskz_mov_ps(pos, lo), gf);
    _mm256_storeu_ps(g + x, keep);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(flag + x), _mm256_movm_epi32(f));
    bad |= f;
  }
  return bad != 0;
}

bool HasAvx512Combine() {
  static const bool has = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
                          __builtin_cpu_supports("avx512dq");
  return has;
}
#endif

SILBRIX_SIMD_CLONES
bool CombinePortable(const float* a, float* g, std::int32_t* flag, int n) {
  I8 bad = {};
  const F8 zero = {};
  const M8 absMask = M8{} + INT64_MAX;
  for (int x = 0; x < n; x += kLanes) {
    F8 af, gf;
    std::memcpy(&af, a + x, sizeof af);
    std::memcpy(&gf, g + x, sizeof gf);
    const V8 A = __builtin_convertvector(af, V8), G = __builtin_convertvector(gf, V8);
    const V8 s = A + G;
    const V8 q = ((1.0 + G) * A) / s;
    const V8 t = reinterpret_cast<V8>(reinterpret_cast<M8>(q) & absMask) * 0x1p-48;
    const F8 lo = __builtin_convertvector(q - t, F8), hi = __builtin_convertvector(q + t, F8);
    const I8 pos = (af + gf) > 0;  // a float sum has the sign of the exact one
    const F8 out = pos ? lo : zero;
    const I8 f = pos & (lo != hi);
    const F8 keep = f ? gf : out;
    std::memcpy(g + x, &keep, sizeof keep);
    std::memcpy(flag + x, &f, sizeof f);
    bad |= f;
  }
  std::int32_t any = 0;
  for (int i = 0; i < kLanes; ++i) any |= bad[i];
  return any != 0;
}
}  // namespace

bool EnhanceCombineVector(const float* a, float* g, std::int32_t* flag, int n) {
#if SILBRIX_VBMI_ROWS
  if (HasAvx512Combine()) return CombineAvx512(a, g, flag, n);
#endif
  return CombinePortable(a, g, flag, n);
}

}  // namespace silbrix
#endif
