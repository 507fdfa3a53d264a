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
