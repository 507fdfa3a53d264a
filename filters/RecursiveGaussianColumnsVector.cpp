// The vector path of the recursive Gaussian's columns.
#include <cstdint>
#include <cstring>

#include "filters/RecursiveGaussianParts.h"

#if SILBRIX_VECTOR_TYPES
namespace silbrix {

// The vector helpers below are always inlined into their callers, so the
// AVX argument-passing note does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"
namespace {

// Eight lanes: two AVX2 vectors, or one AVX-512 vector.
constexpr int kLanes = kYvVColumnLanes;
typedef double V8 __attribute__((vector_size(8 * kLanes)));
typedef float F8 __attribute__((vector_size(4 * kLanes)));
typedef std::int64_t M8 __attribute__((vector_size(8 * kLanes)));
typedef std::int32_t I8 __attribute__((vector_size(4 * kLanes)));

inline V8 Abs(V8 v) {
  const M8 mask = M8{} + INT64_MAX;
  return reinterpret_cast<V8>(reinterpret_cast<M8>(v) & mask);
}

// The float that the extended unit rounds an expression to, from d, the same
// expression evaluated in double, and E, the sum of the magnitudes of its
// terms (products included). Each of the at most eight roundings of either
// evaluation errs by at most 2^-53 E (double; 2^-64 E extended), and a
// double coefficient standing in for an extended one adds one more such
// error, so the extended value e lies within 2^-50 E of d, strictly inside
// [d - 2^-48 E, d + 2^-48 E] even after that interval's own roundings. Where
// both ends round to the same float, bit for bit, every value between does
// (rounding is monotonic), e included: the lane is settled. That holds for
// zeros too: a float zero of the same sign at both ends puts the whole
// interval on that side of zero (a rounded difference has the sign of the
// exact one), so e rounds to that zero; with E = 0 every term is a zero (a
// product of a coefficient and a float-valued sample cannot underflow in
// double), and both evaluations combine the same signed zeros in the same
// order. A NaN is never settled: which one the extended unit makes is its
// own affair.
inline F8 Settle(V8 d, V8 E, I8& ok) {
  const V8 t = E * 0x1p-48;
  const F8 lo = __builtin_convertvector(d - t, F8);
  const F8 hi = __builtin_convertvector(d + t, F8);
  ok = (reinterpret_cast<I8>(lo) == reinterpret_cast<I8>(hi)) & (lo == lo);
  return lo;
}

inline bool AnySet(I8 v) {
  std::int32_t any = 0;
  for (int i = 0; i < kLanes; ++i) any |= v[i];
  return any != 0;
}

inline V8 Load(const double* p) {
  V8 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

}  // namespace

SILBRIX_SIMD_CLONES
bool YvVColumnsForwardVector(double a1, double a2, double a3, const double* b1, const double* b2, const double* b3,
                             float* row, double* nb, std::int32_t* flag, int w) {
  I8 bad = {};
  for (int j = 0; j < w; j += kLanes) {
    F8 xf;
    std::memcpy(&xf, row + j, sizeof xf);
    const V8 x = __builtin_convertvector(xf, V8);
    const V8 p1 = a1 * Load(b1 + j), p2 = a2 * Load(b2 + j), p3 = a3 * Load(b3 + j);
    const V8 d = ((p1 + x) + p2) + p3;
    const V8 E = ((Abs(p1) + Abs(x)) + Abs(p2)) + Abs(p3);
    I8 ok;
    const F8 u = Settle(d, E, ok);
    const F8 out = ok ? u : xf;
    std::memcpy(row + j, &out, sizeof out);
    const V8 ud = __builtin_convertvector(u, V8);
    std::memcpy(nb + j, &ud, sizeof ud);
    const I8 f = ~ok;
    std::memcpy(flag + j, &f, sizeof f);
    bad |= f;
  }
  return AnySet(bad);
}

SILBRIX_SIMD_CLONES
bool YvVColumnsBackwardVector(double B2, double a1, double a2, double a3, double m, const double* b1,
                              const double* b2, const double* b3, float* row, double* nb, std::int32_t* flag, int w) {
  I8 bad = {};
  for (int j = 0; j < w; j += kLanes) {
    F8 yf;
    std::memcpy(&yf, row + j, sizeof yf);
    const V8 p0 = B2 * __builtin_convertvector(yf, V8);
    const V8 p1 = a1 * Load(b1 + j), p2 = a2 * Load(b2 + j), p3 = a3 * Load(b3 + j);
    const V8 d = ((p0 + p1) + p2) + p3;
    const V8 E = ((Abs(p0) + Abs(p1)) + Abs(p2)) + Abs(p3);
    I8 ok1, ok2;
    const F8 v = Settle(d, E, ok1);
    const V8 vd = __builtin_convertvector(v, V8);
    const F8 g = Settle(vd + m, Abs(vd) + (m < 0 ? -m : m), ok2);
    const I8 ok = ok1 & ok2;
    const F8 out = ok ? g : yf;
    std::memcpy(row + j, &out, sizeof out);
    std::memcpy(nb + j, &vd, sizeof vd);
    const I8 f = ~ok;
    std::memcpy(flag + j, &f, sizeof f);
    bad |= f;
  }
  return AnySet(bad);
}

}  // namespace silbrix
#endif
