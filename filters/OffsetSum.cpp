#include "filters/OffsetSum.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "core/Simd.h"

namespace silbrix {

namespace {

// Adds a stored float to a double sum as the extended unit does: the exact
// sum rounded to 64 bits, then to 53. When the float is no smaller than
// 2^-38 times the sum, the exact sum fits in 64 bits and a plain double
// addition rounds identically; otherwise take the extended route.
inline void AddStored(double& S, float v) {
  if (v == 0.0f) return;
  const double dv = v;
  if (std::fabs(dv) >= std::fabs(S) * 0x1p-38)
    S += dv;
  else
    S = static_cast<double>(static_cast<long double>(S) + dv);
}

}  // namespace

// The chain of additions is the plain sum's whole cost (one addition's
// latency per float), so each line is asked for 2 KiB ahead: on a thread of
// its own the sum reads the plane from memory, and the chain fills the
// out-of-order window long before a load's latency is covered.
double AddStoredRowPlain(double S, const float* row, int n) {
  constexpr int kLine = 16, kAhead = 512;  // floats
  int x = 0;
  for (; x + kLine <= n; x += kLine) {
    __builtin_prefetch(row + x + kAhead);
    for (int i = 0; i < kLine; ++i) AddStored(S, row[x + i]);
  }
  for (; x < n; ++x) AddStored(S, row[x]);
  return S;
}

// Within one binade [2^E, 2^(E+1)) of the sum the roundings are integer
// arithmetic. With g = 2^(E-52), the sum's spacing, S = s g for an integer
// s, and adding a float 0 <= v <= 1 < 2^E that keeps the sum in the binade:
// the 64-bit rounding gives S + w g / 2048 with w = v 2^(63-E) rounded to an
// integer, halves to even (2048 s is even); the 53-bit rounding then adds
// q = w div 2048 plus one where r = w mod 2048 exceeds 1024, and on r = 1024
// exactly (a tie) plus one where s + q is odd. Only the ties depend on the
// running sum, so everything else is summed as independent integers. w
// comes from the double v 2^(63-E) (exact) plus 2^52, which rounds it to an
// integer, halves to even, while w < 2^51 (E >= 12); its bits are w.
namespace {

#if SILBRIX_VECTOR_TYPES
#pragma GCC diagnostic ignored "-Wpsabi"  // the vector helpers are all inlined
constexpr double kMagic = 0x1p52;

inline std::int64_t Bits(double d) {
  std::int64_t i;
  std::memcpy(&i, &d, sizeof i);
  return i;
}

// The integer sum s after a step of q units and r / 2048 of one, the half
// going to the even sum.
inline std::int64_t Settle(std::int64_t s, std::int64_t q, std::int64_t r) {
  const std::int64_t t = s + q;
  return t + ((r > 1024) | ((r == 1024) & (t & 1)));
}

// One float's step on the integer sum s.
inline std::int64_t StepOnGrid(std::int64_t s, float v, double scale) {
  const std::int64_t w = Bits(static_cast<double>(v) * scale + kMagic) - Bits(kMagic);
  return Settle(s, w >> 11, w & 2047);
}

typedef float F8 __attribute__((vector_size(32)));
typedef std::int32_t I8 __attribute__((vector_size(32)));
typedef double D8 __attribute__((vector_size(64)));
typedef std::int64_t L8 __attribute__((vector_size(64)));
typedef std::int8_t B8 __attribute__((vector_size(8)));

// Whether any lane is set, without taking the lanes out one by one.
inline bool AnyLane(L8 m) {
  const B8 narrow = __builtin_convertvector(m, B8);
  std::uint64_t bits;
  std::memcpy(&bits, &narrow, sizeof bits);
  return bits != 0;
}

// The row on the integer grid, eight floats at a time; false (s then
// meaningless) where a float lies outside [0, 1] or is not a number.
SILBRIX_SIMD_CLONES
bool SumOnGrid(std::int64_t& s, const float* row, int n, double scale) {
  L8 acc = {};
  I8 bad = {};
  int x = 0;
  for (; x + 8 <= n; x += 8) {
    // Read from memory on a thread of its own, as the plain sum is.
    __builtin_prefetch(row + x + 512);
    F8 v;
    std::memcpy(&v, row + x, sizeof v);
    bad |= ~((v >= 0.0f) & (v <= 1.0f));
    const D8 y = __builtin_convertvector(v, D8) * scale + kMagic;
    L8 w;
    std::memcpy(&w, &y, sizeof w);
    w -= Bits(kMagic);
    const L8 q = w >> 11, r = w & 2047;
    if (__builtin_expect(!AnyLane(r == 1024), 1)) {
      acc += q - (r > 1024);
      continue;
    }
    for (int i = 0; i < 8; ++i) s += acc[i];
    acc = L8{};
    for (int i = 0; i < 8; ++i) s = Settle(s, q[i], r[i]);
  }
  for (int i = 0; i < 8; ++i) s += acc[i];
  for (; x < n; ++x) {
    if (!(row[x] >= 0.0f && row[x] <= 1.0f)) return false;
    s = StepOnGrid(s, row[x], scale);
  }
  int anyBad = 0;
  for (int i = 0; i < 8; ++i) anyBad |= bad[i];
  return anyBad == 0;
}
#endif

}  // namespace

double AddStoredRow(double S, const float* row, int n) {
#if SILBRIX_VECTOR_TYPES
  // The grid needs S >= 2^12 and a sum that cannot leave its binade: each
  // step adds at most v + 1.0003 g.
  if (S >= 0x1p12 && S < 0x1p60 && n > 0) {
    const int E = std::ilogb(S);
    const double g = std::ldexp(1.0, E - 52);
    if (S + static_cast<double>(n) * (1.0 + 4.0 * g) < std::ldexp(1.0, E + 1) * (1.0 - 0x1p-40)) {
      std::int64_t s = static_cast<std::int64_t>(std::ldexp(S, 52 - E));
      if (SumOnGrid(s, row, n, std::ldexp(1.0, 63 - E))) return static_cast<double>(s) * g;
    }
  }
#endif
  return AddStoredRowPlain(S, row, n);
}

}  // namespace silbrix
