// The vector path of the shadow lift's combine.
#include <cstdint>
#include <cstring>

#include "filters/EnhanceParts.h"

#if SILBRIX_VECTOR_TYPES
#pragma GCC diagnostic ignored "-Wpsabi"  // the vector helpers are all inlined

namespace silbrix {

namespace {
constexpr int kLanes = kEnhanceCombineLanes;
typedef double V8 __attribute__((vector_size(8 * kLanes)));
typedef float F8 __attribute__((vector_size(4 * kLanes)));
typedef std::int64_t M8 __attribute__((vector_size(8 * kLanes)));
typedef std::int32_t I8 __attribute__((vector_size(4 * kLanes)));
}  // namespace

SILBRIX_SIMD_CLONES
bool EnhanceCombineVector(const float* a, float* g, std::int32_t* flag, int n) {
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

}  // namespace silbrix
#endif
