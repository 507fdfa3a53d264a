// The combine of the adaptive shadow lift: A (1 + g) / (A + g) per sample,
// the plain path, which also decides every sample the vector path leaves
// unsettled.
#include <algorithm>
#include <cstdint>

#include "filters/AutoImageEnhance3.h"
#include "filters/EnhanceParts.h"

namespace silbrix {

float EnhanceCombine(float A, float g) {
  const long double s = static_cast<long double>(A) + g;
  if (s > 0) return static_cast<float>((1.0L + g) * A / s);
  return 0.0f;
}

void EnhanceCombineRow(const float* A, float* g, int n) {
  constexpr int kChunk = 256;
  std::int32_t flag[kChunk];
  for (int x0 = 0; x0 < n; x0 += kChunk) {
    const int w = std::min(kChunk, n - x0);
    const float* a = A + x0;
    float* gg = g + x0;
    int vec = 0;
    bool flagged = false;
#if SILBRIX_VECTOR_TYPES
    vec = w - w % kEnhanceCombineLanes;
    flagged = EnhanceCombineVector(a, gg, flag, vec);
#endif
    for (int x = flagged ? 0 : vec; x < w; ++x)
      if (x >= vec || flag[x]) gg[x] = EnhanceCombine(a[x], gg[x]);
  }
}

}  // namespace silbrix
