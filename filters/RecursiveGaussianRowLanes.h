#pragma once
// The rows' vector paths (RecursiveGaussianRowsFma.cpp, four rows to a
// vector, and RecursiveGaussianRowsAvx512.cpp, eight) settle most lanes of a
// step in double arithmetic; the lanes they leave, and the end of every line,
// are worked out here one lane at a time in long double, as the plain path
// does. Plain code only: both vector files include it outside their target
// regions.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "filters/RecursiveGaussianParts.h"

namespace silbrix::rowlanes {

// The last step that took the long double path, per vector of rows, with
// the results of all its L lanes. After a bright stretch a black one lets
// the recursion decay until it sticks at a few subnormal units (the rounding
// of (1 - B) n units is n again), where every step would take that path with
// the same inputs as the step before: the same inputs give the same results.
template <int L>
struct LaneMemo {
  alignas(64) double x[L]{}, s1[L]{}, s2[L]{}, s3[L]{}, v[L]{};
  alignas(32) float f[L]{};
  bool valid = false;
};

inline bool SameBits(double a, double b) {
  std::uint64_t p, q;
  std::memcpy(&p, &a, sizeof p);
  std::memcpy(&q, &b, sizeof q);
  return p == q;
}

// Whether |d| < 2^-900 (zeros and subnormals included).
inline bool Tiny(double d) {
  std::uint64_t b;
  std::memcpy(&b, &d, sizeof b);
  return (b & 0x7fffffffffffffff) < 0x07b0000000000000;
}

// d * 2^600 in long double without touching a subnormal operand: the
// processor takes its microcode's slow path for those, at a hundred times
// the cost. A subnormal's bits are its count of 2^-1074 units.
inline long double ScaledUp(double d) {
  std::uint64_t b;
  std::memcpy(&b, &d, sizeof b);
  const std::uint64_t mag = b & 0x7fffffffffffffff;
  if (mag >> 52 != 0) return static_cast<long double>(d) * 0x1p600L;
  const long double up = static_cast<long double>(mag) * 0x1p-474L;
  return b >> 63 ? -up : up;
}

// The step of a lane whose inputs are all below 2^-900 (the tail of a
// bright stretch that decays in a black one), again without subnormal
// operands or results. Scaling every input by 2^600 scales every extended
// rounding's result by 2^600 exactly (no extended value comes near the
// extended range's ends), signs of zeros included, so e' = 2^600 e. Below
// 2^-1022 the double grid is fixed at 2^-1074: double(e) is the nearest
// count n of those units (ties to even), whose bits are n itself; above it
// double(e) = double(e') 2^-600. |e| < 2^-896, so float(e) is a zero of
// e's sign.
inline void TinyLane(const Extended& k, bool backward, double x, double u1, double u2, double u3, double& v, float& f) {
  const long double X = ScaledUp(x), U1 = ScaledUp(u1), U2 = ScaledUp(u2), U3 = ScaledUp(u3);
  const long double e = backward ? k.B2 * X + k.a1 * U1 + k.a2 * U2 + k.a3 * U3 : k.a1 * U1 + X + k.a2 * U2 + k.a3 * U3;
  const bool negative = std::signbit(e);
  f = negative ? -0.0f : 0.0f;
  if (std::fabs(e) >= 0x1p-422L) {
    v = static_cast<double>(e) * 0x1p-600;
    return;
  }
  // Below 2^52 units, adding and taking away 2^63 rounds to a whole count,
  // ties to even: the extended unit's last place there is 1.
  const long double units = std::fabs(e) * 0x1p474L;
  const std::uint64_t n = static_cast<std::uint64_t>((units + 0x1p63L) - 0x1p63L);
  const std::uint64_t b = n | (negative ? 0x8000000000000000 : 0);
  std::memcpy(&v, &b, sizeof v);
}

// float(e) for |e| < 2^-126, where the float grid is fixed at 2^-149: the
// nearest count of those units (ties to even) is the float's bits. Storing
// it from the extended unit would take the slow path of an underflow.
inline float SubnormalFloat(long double e) {
  const long double units = std::fabs(e) * 0x1p149L;
  const std::uint32_t b = static_cast<std::uint32_t>((units + 0x1p63L) - 0x1p63L) | (std::signbit(e) ? 0x80000000u : 0u);
  float f;
  std::memcpy(&f, &b, sizeof f);
  return f;
}

// Recomputes the lanes of a step whose bit in `ok` is clear in long double,
// as the reference, unless the memo holds their very inputs; V and F hold
// the vector's results on entry and every lane's exact results on return.
template <int L>
__attribute__((always_inline)) inline void FixLanes(const Extended& k, bool backward, const double* X, const double* S1, const double* S2, const double* S3,
                     unsigned ok, double* V, float* F, LaneMemo<L>& m) {
  for (unsigned left = ~ok & ((1u << L) - 1); left != 0; left &= left - 1) {
    const int r = __builtin_ctz(left);
    if (m.valid && SameBits(X[r], m.x[r]) && SameBits(S1[r], m.s1[r]) && SameBits(S2[r], m.s2[r]) && SameBits(S3[r], m.s3[r])) {
      V[r] = m.v[r];
      F[r] = m.f[r];
      continue;
    }
    if (Tiny(X[r]) && Tiny(S1[r]) && Tiny(S2[r]) && Tiny(S3[r])) {
      TinyLane(k, backward, X[r], S1[r], S2[r], S3[r], V[r], F[r]);
      continue;
    }
    const long double e = backward ? k.B2 * X[r] + k.a1 * S1[r] + k.a2 * S2[r] + k.a3 * S3[r]
                                   : k.a1 * S1[r] + X[r] + k.a2 * S2[r] + k.a3 * S3[r];
    V[r] = static_cast<double>(e);
    F[r] = std::fabs(e) < 0x1p-126L ? SubnormalFloat(e) : static_cast<float>(e);
  }
  std::memcpy(m.x, X, sizeof m.x);
  std::memcpy(m.s1, S1, sizeof m.s1);
  std::memcpy(m.s2, S2, sizeof m.s2);
  std::memcpy(m.s3, S3, sizeof m.s3);
  std::memcpy(m.v, V, sizeof m.v);
  std::memcpy(m.f, F, sizeof m.f);
  m.valid = true;
}

// The end of line of one row, in long double as the reference: from the
// row's last input and its last three forward values u1..u3, the first
// backward value (returned as the last column's float) and the backward
// state, which replaces u1..u3.
inline float EndOfLine(const Extended& k, float last, double& u1, double& u2, double& u3) {
  const long double up = last / k.sum;
  const long double vp = up / k.sum;
  const long double d1 = u1 - up, d2 = u2 - up, d3 = u3 - up;
  const long double e1 = (k.M[0] * d1 + k.M[1] * d2 + k.M[2] * d3 + vp) * k.B2;
  const long double e2 = (k.M[3] * d1 + k.M[4] * d2 + k.M[5] * d3 + vp) * k.B2;
  const long double e3 = (k.M[6] * d1 + k.M[7] * d2 + k.M[8] * d3 + vp) * k.B2;
  u1 = static_cast<double>(e1);
  u2 = static_cast<double>(e2);
  u3 = static_cast<double>(e3);
  return static_cast<float>(e1);
}

}  // namespace silbrix::rowlanes
