#pragma once
// The one home of the switches for vector code. Every vector path in the
// tree is written beside its plain path and chosen by one of these guards, so
// that defining SILBRIX_NO_SIMD (the build option of the same name) turns all
// of them off at once and the plain paths can be tested on any machine.
// Results are the same either way: each vector path computes exactly what its
// plain path computes.
//
//   SILBRIX_SSE2          SSE2 intrinsics, on x86-64 (which always has them,
//                         and the 64-bit conversions some paths use).
//   SILBRIX_VECTOR_TYPES  GCC/Clang vector types (`vector_size`), compiled
//                         for whatever the target offers.
//   SILBRIX_SIMD_CLONES   put before a hot function: on glibc x86-64 it is
//                         also compiled for AVX2 and AVX-512 and the widest
//                         the processor has is picked at load time; empty
//                         elsewhere.
//   SILBRIX_FMA_ROWS      AVX2 with fused multiply-add for the recursive
//                         Gaussian's rows, picked at run time where the
//                         processor has it (its results are the ones the
//                         plain rows give; see RecursiveGaussian.cpp).
//   SILBRIX_VBMI_ROWS     AVX-512 with byte permutes (VBMI) for the shadow
//                         lift's colour rows, picked at run time where the
//                         processor has it (see EnhanceColourRows.cpp);
//                         also the gray conversion's pixels
//                         (BWConvertAvx512.cpp) and the tonal tables' rows
//                         (TonalRowsVbmi.cpp).
//   SILBRIX_AVX512_COLUMNS AVX-512 (F, DQ, VL) for the recursive Gaussian's
//                         column sweeps, picked at run time where the
//                         processor has it (see RecursiveGaussianColumnsAvx512.cpp).
//   SILBRIX_AVX512_ROWS   AVX-512 (F, DQ, VL) for the recursive Gaussian's
//                         rows, eight to a vector, picked at run time where
//                         the processor has it (see RecursiveGaussianRowsAvx512.cpp).

#if !defined(SILBRIX_NO_SIMD) && (defined(__x86_64__) || defined(_M_X64))
#define SILBRIX_SSE2 1
#include <emmintrin.h>
#else
#define SILBRIX_SSE2 0
#endif

#if !defined(SILBRIX_NO_SIMD) && defined(__GNUC__)
#define SILBRIX_VECTOR_TYPES 1
#else
#define SILBRIX_VECTOR_TYPES 0
#endif

#if !defined(SILBRIX_SIMD_CLONES) && SILBRIX_VECTOR_TYPES && defined(__x86_64__) && defined(__linux__) && \
    !defined(__clang__)
#define SILBRIX_SIMD_CLONES __attribute__((target_clones("avx512f", "avx2", "default")))
#endif
#ifndef SILBRIX_SIMD_CLONES
#define SILBRIX_SIMD_CLONES
#endif

#if !defined(SILBRIX_NO_SIMD) && !defined(SILBRIX_NO_FMA_ROWS) && defined(__GNUC__) && defined(__x86_64__)
#define SILBRIX_FMA_ROWS 1
#else
#define SILBRIX_FMA_ROWS 0
#endif

#if !defined(SILBRIX_NO_SIMD) && !defined(SILBRIX_NO_VBMI_ROWS) && defined(__GNUC__) && defined(__x86_64__)
#define SILBRIX_VBMI_ROWS 1
#else
#define SILBRIX_VBMI_ROWS 0
#endif

#if !defined(SILBRIX_NO_SIMD) && !defined(SILBRIX_NO_AVX512_COLUMNS) && defined(__GNUC__) && defined(__x86_64__)
#define SILBRIX_AVX512_COLUMNS 1
#else
#define SILBRIX_AVX512_COLUMNS 0
#endif

#if !defined(SILBRIX_NO_SIMD) && !defined(SILBRIX_NO_AVX512_ROWS) && defined(__GNUC__) && defined(__x86_64__)
#define SILBRIX_AVX512_ROWS 1
#else
#define SILBRIX_AVX512_ROWS 0
#endif

#if SILBRIX_VBMI_ROWS
namespace silbrix {
// Whether the processor and the system run the SILBRIX_VBMI_ROWS paths.
inline bool HasVbmiRows() {
  static const bool has = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                          __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vbmi");
  return has;
}
}  // namespace silbrix
#endif

#if SILBRIX_SSE2
namespace silbrix {
// The few SSE2 operations the resamplers' fast paths use, for 2 doubles or
// 4 floats: one spelling for both precisions, so a path is written once.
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
}  // namespace silbrix
#endif
