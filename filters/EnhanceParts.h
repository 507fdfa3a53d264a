#pragma once
// Pieces of the adaptive shadow lift shared by its files.
#include <cstdint>

#include "core/Simd.h"

namespace silbrix {

#if SILBRIX_VECTOR_TYPES
// Samples the combine's vector path takes at a time.
constexpr int kEnhanceCombineLanes = 8;
// The combine of n samples (n a multiple of kLanes) into g, in double. A + g is
// positive in double exactly when it is in extended (both keep the sign of
// the exact sum). The quotient takes four roundings in either precision
// (1 + g, the product, A + g, the division), each relative, so the double
// result q is within 4.01 x 2^-53 |q| of the extended one (4.52 x 2^-53 where
// AVX-512 replaces the division by Newton steps). When q - 2^-48 |q|
// and q + 2^-48 |q| round to the same float, so does the extended quotient
// (rounding is monotonic; a nonzero q keeps both ends on its side of zero,
// and a zero q is an exact zero of the same sign in both precisions).
// Unsettled samples keep g and are flagged; returns whether any is.
bool EnhanceCombineVector(const float* a, float* g, std::int32_t* flag, int n);
#endif

}  // namespace silbrix
