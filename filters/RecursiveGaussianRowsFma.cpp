// The recursive Gaussian's rows with AVX2 and FMA.
#include "filters/RecursiveGaussianParts.h"
#include "filters/RecursiveGaussianRowLanes.h"

#if SILBRIX_FMA_ROWS
#include <immintrin.h>

#include <cmath>
#include <cstdint>
#include <cstring>

namespace silbrix {

// Row recursion with AVX2 and FMA, four rows to a vector, Q vectors side by
// side to cover the latency of the chain.
//
// Each step of the forward sweep computes e = fl64(fl64(fl64(fl64(a1 u1) + x)
// + fl64(a2 u2)) + fl64(a3 u3)) in extended precision and keeps fl53(e) and
// fl24(e) (fl_p: rounding to p significant bits). A double evaluation alone
// cannot tell which way fl53(e) goes, so the step forms the exact real sum
// r of the terms as a double-double rh + rl: every product a u is exactly
// h + l with h = a * u and l = fma(a, u, -h), every addition of the chain is
// made exact by TwoSum, and only the sum t of the small error terms rounds,
// by about 2^-100 E (E the sum of the magnitudes of the terms).
//
// How far e lies from r: each extended rounding errs by at most 2^-64 times
// its result. The products together are at most E, and each of the three
// partial sums is at most E, so e lies within 4 * 2^-64 E = 2^-62 E of r (the
// backward sweep has one product more, which the same count covers). With
// D = 2^-62 E enlarged by 1/256 (for the roundings of E, of the products'
// magnitudes against the terms, and of rh + rl against r) plus 2^-1020 (far
// more than underflow can take from the products' error terms, at most
// 2^-1075 each; a normal number, since subnormal operands take a slow path
// through the processor's microcode), e lies in W = [rh + rl - D, rh + rl + D].
// Results below about 2^-966 thus go the long double way.
//
// fl53(e) = rh when W lies strictly inside rh's rounding interval: |rl| + D
// below half the gap to rh's neighbours. That half gap is 2^-53 2^k for rh
// in [2^k, 2^(k+1)), and half that towards zero when rh is 2^k itself; the
// exponent bits of rh (1 - 2^-53) give 2^k, or 2^(k-1) for a power of two,
// so T = those bits * 2^-53, taken as the exponent bits of rh (1 - 2^-53)
// 2^-53 (a power of two factor commutes with the rounding), is never more
// than the half gap (and 0 where that product is subnormal, which sends the
// lane to the long double path). The last TwoSum
// assumes |s| >= |t|; where that fails |rh| <= 2|t| < 2^-49 E and D exceeds T,
// so the test fails whatever rl holds.
//
// fl24(e) = fl24(rh) once fl53(e) = rh: e then lies within half a double
// gap of rh, and the points where float rounding changes are the midpoints
// between floats (the one above the largest float included), which are
// doubles themselves, at least a double gap from any other double. So e and
// rh round alike unless rh is such a midpoint, which in the normal float
// range means its low 29 bits are exactly 1 << 28. Below 2^-151 both round
// to a zero of their common sign; between 2^-151 and 2^-126 the float grid
// is coarser, and those lanes take the long double path.
//
// A lane whose inputs are all zero takes the plain double sum, which
// combines the same signed zeros in the same order as the extended unit.
// Any other unsettled lane is recomputed in long double, exactly as the
// reference does (NaNs and infinities fail every comparison and end up
// there too), with care for tiny values, whose subnormal operands and
// results would each cost a trip through the processor's microcode.
//
// Most steps take a cheaper form of the same decision (HotResolve below),
// and Resolve only where that one does not settle.
#if defined(__clang__)
// Clang (the sanitizer and fuzzing builds) takes the target as an attribute.
#pragma clang attribute push(__attribute__((target("avx2,fma"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,fma")
#endif
namespace {

struct RowK {
  __m256d a1, a2, a3, B2h, B2l;
};

// B2 is extended: B2h + B2l with B2l of at most 11 bits, so B2l y is exact.
RowK MakeRowK(const Extended& k) {
  const double B2h = static_cast<double>(k.B2);
  return RowK{_mm256_set1_pd(static_cast<double>(k.a1)), _mm256_set1_pd(static_cast<double>(k.a2)),
              _mm256_set1_pd(static_cast<double>(k.a3)), _mm256_set1_pd(B2h), _mm256_set1_pd(static_cast<double>(k.B2 - B2h))};
}

__attribute__((always_inline)) inline __m256d VAbs(__m256d v) {
  return _mm256_andnot_pd(_mm256_set1_pd(-0.0), v);
}

// s + err = a + b exactly.
__attribute__((always_inline)) inline __m256d TwoSum(__m256d a, __m256d b, __m256d& err) {
  const __m256d s = _mm256_add_pd(a, b);
  const __m256d bb = _mm256_sub_pd(s, a);
  err = _mm256_add_pd(_mm256_sub_pd(a, _mm256_sub_pd(s, bb)), _mm256_sub_pd(b, bb));
  return s;
}

// s + err = a - b exactly when |a| >= |b| (or either is zero).
__attribute__((always_inline)) inline __m256d FastTwoDiff(__m256d a, __m256d b, __m256d& err) {
  const __m256d s = _mm256_sub_pd(a, b);
  err = _mm256_sub_pd(_mm256_sub_pd(a, s), b);
  return s;
}

// s + err = a + b exactly when |a| >= |b| (or either is zero).
__attribute__((always_inline)) inline __m256d FastTwoSum(__m256d a, __m256d b, __m256d& err) {
  const __m256d s = _mm256_add_pd(a, b);
  err = _mm256_sub_pd(b, _mm256_sub_pd(s, a));
  return s;
}

// rh + rl: the sum of h0..h3 (in this order) and of the low parts nt,
// carried negative, with each of the three additions made exact by Sum
// (TwoSum, or FastTwoSum where the order of size is known) and only the sum
// of the error terms rounding; s1 and s2 get the first two partial sums.
template <__m256d (*Sum)(__m256d, __m256d, __m256d&)>
__attribute__((always_inline)) inline __m256d ExactSum(__m256d h0, __m256d h1, __m256d h2, __m256d h3, __m256d nt,
                                                       __m256d& rl, __m256d& s1, __m256d& s2) {
  __m256d e1, e2, e3;
  s1 = Sum(h0, h1, e1);
  s2 = Sum(s1, h2, e2);
  const __m256d s3 = Sum(s2, h3, e3);
  nt = _mm256_sub_pd(_mm256_sub_pd(nt, e1), _mm256_add_pd(e2, e3));
  return FastTwoDiff(s3, nt, rl);
}

__attribute__((always_inline)) inline __m256d Bits(std::int64_t b) { return _mm256_castsi256_pd(_mm256_set1_epi64x(b)); }

// A tighter D, for the steps that the common one leaves, where a few more
// operations cost less than the long double path. Each of the extended
// roundings errs by at most 2^-64 times its own result: the three products
// (four backward) and the three sums, whose results are, to within a few
// parts in 2^52, the terms' magnitudes and those of the partial sums s1, s2
// and rh. So e lies within 2^-64 (E + |s1| + |s2| + |rh|) of r, up to those
// parts in 2^52, which the enlargement by 1/256 covers as it does for D
// (E counts the forward sweep's unrounded x too, which only adds to the
// margin). Never more than D, since each partial sum is at most E; in a
// photo's rows, where a2 < 0 makes s2 and rh well below E, about half.
__attribute__((always_inline)) inline __m256d TightD(__m256d E, __m256d s1, __m256d s2, __m256d rh) {
  const __m256d sum = _mm256_add_pd(E, _mm256_add_pd(_mm256_add_pd(VAbs(s1), VAbs(s2)), VAbs(rh)));
  return _mm256_fmadd_pd(sum, _mm256_set1_pd(0x1.01p-64), _mm256_set1_pd(0x1p-1020));
}

// From the terms' double parts h0..h3 (summed in this order), the low
// parts' sum taken negative, nt (h - a u for each product), and the mask of
// lanes whose inputs are all zero: the settled double per lane, its float,
// and a bit mask of settled lanes. The error terms are carried negative so
// that in a lane of zeros nt is +0 (x - x is +0, and so is +0 minus any
// zero): then rh = s3 - nt is s3 itself, the plain double sum with its
// signed zero, and no lane needs picking apart.
__attribute__((always_inline)) inline __m256d Resolve(__m256d h0, __m256d h1, __m256d h2, __m256d h3, __m256d nt,
                                                      __m256d zero, __m128& f, int& ok) {
  __m256d rl, s1, s2;
  const __m256d rh = ExactSum<TwoSum>(h0, h1, h2, h3, nt, rl, s1, s2);
  const __m256d E = _mm256_add_pd(_mm256_add_pd(VAbs(h0), VAbs(h1)), _mm256_add_pd(VAbs(h2), VAbs(h3)));
  const __m256d D = TightD(E, s1, s2, rh);
  const __m256d T = _mm256_and_pd(_mm256_mul_pd(rh, _mm256_set1_pd((1.0 - 0x1p-53) * 0x1p-53)), Bits(0x7ff0000000000000));
  const __m256d ok53 = _mm256_cmp_pd(_mm256_add_pd(VAbs(rl), D), T, _CMP_LT_OQ);
  const __m256d arh = VAbs(rh);
  const __m256d mid = _mm256_castsi256_pd(
      _mm256_cmpeq_epi64(_mm256_castpd_si256(_mm256_and_pd(rh, Bits(0x1fffffff))), _mm256_set1_epi64x(0x10000000)));
  const __m256d grid = _mm256_or_pd(_mm256_cmp_pd(arh, _mm256_set1_pd(0x1p-126), _CMP_GE_OQ),
                                    _mm256_cmp_pd(arh, _mm256_set1_pd(0x1p-151), _CMP_LT_OQ));
  ok = _mm256_movemask_pd(_mm256_or_pd(_mm256_and_pd(ok53, _mm256_andnot_pd(mid, grid)), zero));
  f = _mm256_cvtpd_ps(rh);
  return rh;
}

// Lanes whose four inputs are all (signed) zeros. A product of tiny inputs
// can vanish in double while it does not in extended, so this looks at the
// inputs, not at the products.
__attribute__((always_inline)) inline __m256d AllZero(__m256d a, __m256d b, __m256d c, __m256d d) {
  return _mm256_cmp_pd(VAbs(_mm256_or_pd(_mm256_or_pd(a, b), _mm256_or_pd(c, d))), _mm256_setzero_pd(), _CMP_EQ_OQ);
}

__attribute__((always_inline)) inline __m256d ForwardStep(const RowK& c, __m256d x, __m256d u1, __m256d u2,
                                                                             __m256d u3, __m128& f, int& ok) {
  const __m256d h1 = _mm256_mul_pd(c.a1, u1), h2 = _mm256_mul_pd(c.a2, u2), h3 = _mm256_mul_pd(c.a3, u3);
  const __m256d l1 = _mm256_fnmadd_pd(c.a1, u1, h1), l2 = _mm256_fnmadd_pd(c.a2, u2, h2), l3 = _mm256_fnmadd_pd(c.a3, u3, h3);
  return Resolve(h1, x, h2, h3, _mm256_add_pd(_mm256_add_pd(l1, l2), l3), AllZero(x, u1, u2, u3), f, ok);
}

__attribute__((always_inline)) inline __m256d BackwardStep(const RowK& c, __m256d y, __m256d v1, __m256d v2,
                                                                              __m256d v3, __m128& f, int& ok) {
  const __m256d h0 = _mm256_mul_pd(c.B2h, y), h1 = _mm256_mul_pd(c.a1, v1);
  const __m256d h2 = _mm256_mul_pd(c.a2, v2), h3 = _mm256_mul_pd(c.a3, v3);
  const __m256d l0 = _mm256_sub_pd(_mm256_fnmadd_pd(c.B2h, y, h0), _mm256_mul_pd(c.B2l, y));
  const __m256d l1 = _mm256_fnmadd_pd(c.a1, v1, h1), l2 = _mm256_fnmadd_pd(c.a2, v2, h2), l3 = _mm256_fnmadd_pd(c.a3, v3, h3);
  return Resolve(h0, h1, h2, h3, _mm256_add_pd(_mm256_add_pd(l0, l1), _mm256_add_pd(l2, l3)), AllZero(y, v1, v2, v3), f, ok);
}

// Lanes where |b| > |a| (as for doubles, the bits of magnitudes order alike
// as integers), on the integer compare unit, away from the arithmetic.
__attribute__((always_inline)) inline __m256d Above(__m256d absB, __m256d absA) {
  return _mm256_castsi256_pd(_mm256_cmpgt_epi64(_mm256_castpd_si256(absB), _mm256_castpd_si256(absA)));
}

// The common step, cheaper than Resolve, for the terms big + small + h2 +
// h3 (big + small = small + big: the same double sums as Resolve's).
//
// In a photo's rows the terms' sizes keep an order: the state outweighs
// the new sample (a1 u1 against x forward, a1 v1 against B2 y backward),
// and each partial sum the next product. Where that order holds, each
// TwoSum's error is exact with FastTwoSum's three operations instead of
// six, and equals TwoSum's, so rh and rl are Resolve's; lanes where it
// fails (compared on the magnitudes' bits) are left unsettled.
//
// The decision is Resolve's with D's floor raised from 2^-1020 to 2^-178,
// which only makes it stricter. It then holds only where T > 2^-178, i.e.
// |rh| >= 2^-124: above the float grid's coarse band (so no grid test) and
// away from zero (so no zero test). A settled lane has finite rh, T and
// rl, hence finite terms and sums, where FastTwoSum is exact.
//
// Unsettled lanes, rare in photos but every step in black stretches and
// the tails that decay into them, are settled by the caller.
struct Hot {
  __m256d rh, rl, E, T, s1, s2;
  __m256d order, out;  // lanes out of order; those or at a float midpoint
};

__attribute__((always_inline)) inline Hot HotResolve(__m256d big, __m256d small, __m256d h2, __m256d h3, __m256d nt,
                                                     __m128& f, int& ok) {
  Hot r;
  r.rh = ExactSum<FastTwoSum>(big, small, h2, h3, nt, r.rl, r.s1, r.s2);
  const __m256d aBig = VAbs(big), aSmall = VAbs(small), a2 = VAbs(h2), a3 = VAbs(h3);
  r.E = _mm256_add_pd(_mm256_add_pd(aBig, aSmall), _mm256_add_pd(a2, a3));
  const __m256d D = _mm256_fmadd_pd(r.E, _mm256_set1_pd(0x1.01p-62), _mm256_set1_pd(0x1p-178));
  r.T = _mm256_and_pd(_mm256_mul_pd(r.rh, _mm256_set1_pd((1.0 - 0x1p-53) * 0x1p-53)), Bits(0x7ff0000000000000));
  const __m256d ok53 = _mm256_cmp_pd(_mm256_add_pd(VAbs(r.rl), D), r.T, _CMP_LT_OQ);
  const __m256d mid = _mm256_castsi256_pd(
      _mm256_cmpeq_epi64(_mm256_castpd_si256(_mm256_and_pd(r.rh, Bits(0x1fffffff))), _mm256_set1_epi64x(0x10000000)));
  r.order = _mm256_or_pd(Above(aSmall, aBig), _mm256_or_pd(Above(a2, VAbs(r.s1)), Above(a3, VAbs(r.s2))));
  r.out = _mm256_or_pd(r.order, mid);
  ok = _mm256_movemask_pd(_mm256_andnot_pd(r.out, ok53));
  f = _mm256_cvtpd_ps(r.rh);
  return r;
}

// A step's lanes left by HotResolve: Resolve's own decision on the same rh
// and rl (where the order held), which also takes zeros, the tiny and the
// float grid's coarse band, then the tighter D; `wide` gets the lanes that
// the common D settles, which tell a step in a black stretch or a tail
// (zeros, tiny values) from a lone close call.
__attribute__((always_inline)) inline void Settled(const Hot& r, __m256d zero, int& ok, int& wide) {
  const __m256d D = _mm256_fmadd_pd(r.E, _mm256_set1_pd(0x1.01p-62), _mm256_set1_pd(0x1p-1020));
  const __m256d arh = VAbs(r.rh);
  const __m256d grid = _mm256_or_pd(_mm256_cmp_pd(arh, _mm256_set1_pd(0x1p-126), _CMP_GE_OQ),
                                    _mm256_cmp_pd(arh, _mm256_set1_pd(0x1p-151), _CMP_LT_OQ));
  const __m256d in = _mm256_andnot_pd(r.out, grid), arl = VAbs(r.rl);
  const __m256d ok53 = _mm256_cmp_pd(_mm256_add_pd(arl, D), r.T, _CMP_LT_OQ);
  const __m256d tight = _mm256_cmp_pd(_mm256_add_pd(arl, TightD(r.E, r.s1, r.s2, r.rh)), r.T, _CMP_LT_OQ);
  wide = _mm256_movemask_pd(_mm256_or_pd(_mm256_and_pd(in, ok53), zero));
  ok = wide | _mm256_movemask_pd(_mm256_and_pd(in, tight));
}

// Recomputes the unsettled lanes of a step in long double, as the reference,
// unless the memo holds their very inputs.
__attribute__((always_inline)) inline void FixLanes(const Extended& k, bool backward, __m256d x, __m256d s1, __m256d s2, __m256d s3,
                                                 int ok, __m256d& v, __m128& f, rowlanes::LaneMemo<4>& m) {
  alignas(32) double X[4], S1[4], S2[4], S3[4], V[4];
  alignas(16) float F[4];
  _mm256_store_pd(X, x);
  _mm256_store_pd(S1, s1);
  _mm256_store_pd(S2, s2);
  _mm256_store_pd(S3, s3);
  _mm256_store_pd(V, v);
  _mm_store_ps(F, f);
  rowlanes::FixLanes<4>(k, backward, X, S1, S2, S3, static_cast<unsigned>(ok), V, F, m);
  v = _mm256_load_pd(V);
  f = _mm_load_ps(F);
}

// Per vector of rows and sweep: the memo of the long double path and how
// many next steps take Resolve directly. Black stretches and the tails that
// decay into them leave HotResolve's range for thousands of steps (zeros,
// values below 2^-124, terms out of order as the tail rings down), each
// then costing HotResolve and Settled besides, or the long double path:
// after one such step the next `after` go straight to Resolve. A lone
// close call (the exact sum near a rounding boundary) does not count: the
// step after it is an ordinary one.
struct StepState {
  rowlanes::LaneMemo<4> memo;
  int rest = 0, after = 64;
};

// One step of four rows: e = a1 u1 + x + a2 u2 + a3 u3 forward, B2 x + a1
// u1 + a2 u2 + a3 u3 backward; returns double(e) per lane, f gets float(e).
template <bool kBackward>
__attribute__((always_inline)) inline __m256d Step(const RowK& c, const Extended& k, __m256d x, __m256d u1, __m256d u2,
                                                   __m256d u3, __m128& f, StepState& st) {
  int ok;
  __m256d v;
  if (__builtin_expect(st.rest > 0, 0)) {
    --st.rest;
    v = kBackward ? BackwardStep(c, x, u1, u2, u3, f, ok) : ForwardStep(c, x, u1, u2, u3, f, ok);
  } else {
    const __m256d h1 = _mm256_mul_pd(c.a1, u1), h2 = _mm256_mul_pd(c.a2, u2), h3 = _mm256_mul_pd(c.a3, u3);
    const __m256d l1 = _mm256_fnmadd_pd(c.a1, u1, h1), l2 = _mm256_fnmadd_pd(c.a2, u2, h2), l3 = _mm256_fnmadd_pd(c.a3, u3, h3);
    Hot r;
    if (kBackward) {
      const __m256d h0 = _mm256_mul_pd(c.B2h, x);
      const __m256d l0 = _mm256_sub_pd(_mm256_fnmadd_pd(c.B2h, x, h0), _mm256_mul_pd(c.B2l, x));
      r = HotResolve(h1, h0, h2, h3, _mm256_add_pd(_mm256_add_pd(l0, l1), _mm256_add_pd(l2, l3)), f, ok);
    } else {
      r = HotResolve(h1, x, h2, h3, _mm256_add_pd(_mm256_add_pd(l1, l2), l3), f, ok);
    }
    v = r.rh;
    if (__builtin_expect(ok == 15, 1)) return v;
    const int hot = ok;
    int wide;
    Settled(r, AllZero(x, u1, u2, u3), ok, wide);
    if (wide != hot || _mm256_movemask_pd(r.order) != 0) st.rest = st.after;
  }
  // Lanes out of order, close calls and the like: exactly, in long double.
  if (ok != 15) FixLanes(k, kBackward, x, u1, u2, u3, ok, v, f, st.memo);
  return v;
}

// The end of line of Q vectors of rows, per row in long double as the
// reference: the first backward value goes to the last column and the
// backward state replaces the forward one in s1..s3.
template <int Q>
void EndOfLine(const Extended& k, const float* const* x, float* const* out, int n, __m256d* s1, __m256d* s2, __m256d* s3) {
  for (int q = 0; q < Q; ++q) {
    alignas(32) double U1[4], U2[4], U3[4];
    _mm256_store_pd(U1, s1[q]);
    _mm256_store_pd(U2, s2[q]);
    _mm256_store_pd(U3, s3[q]);
    for (int r = 0; r < 4; ++r) out[4 * q + r][n - 1] = rowlanes::EndOfLine(k, x[4 * q + r][n - 1], U1[r], U2[r], U3[r]);
    s1[q] = _mm256_load_pd(U1);
    s2[q] = _mm256_load_pd(U2);
    s3[q] = _mm256_load_pd(U3);
  }
}

template <int Q>
void RowQuads(const Extended& k, const float* const* x, float* const* out, int n) {
  const RowK c = MakeRowK(k);
  __m256d s1[Q], s2[Q], s3[Q];
  #pragma GCC unroll 8
  for (int q = 0; q < Q; ++q) {
    alignas(32) double init[4];
    #pragma GCC unroll 8
    for (int r = 0; r < 4; ++r) init[r] = static_cast<double>(x[4 * q + r][0] / k.B);
    s1[q] = s2[q] = s3[q] = _mm256_load_pd(init);
  }
  StepState state[Q];  // of the forward sweep, then of the backward one
  // One step of every vector at column i, inputs and outputs as floats in
  // column-of-rows order.
  auto step = [&](bool backward, const __m128* in, __m128* res) __attribute__((always_inline)) {
    #pragma GCC unroll 8
    for (int q = 0; q < Q; ++q) {
      const __m256d xv = _mm256_cvtps_pd(in[q]);
      const __m256d v = backward ? Step<true>(c, k, xv, s1[q], s2[q], s3[q], res[q], state[q])
                                 : Step<false>(c, k, xv, s1[q], s2[q], s3[q], res[q], state[q]);
      s3[q] = s2[q];
      s2[q] = s1[q];
      s1[q] = v;
    }
  };
  auto single = [&](bool backward, const float* const* from, float* const* to, int i) __attribute__((always_inline)) {
    __m128 in[Q], res[Q];
    #pragma GCC unroll 8
    for (int q = 0; q < Q; ++q) in[q] = _mm_setr_ps(from[4 * q][i], from[4 * q + 1][i], from[4 * q + 2][i], from[4 * q + 3][i]);
    step(backward, in, res);
    #pragma GCC unroll 8
    for (int q = 0; q < Q; ++q) {
      alignas(16) float o[4];
      _mm_store_ps(o, res[q]);
      #pragma GCC unroll 8
      for (int r = 0; r < 4; ++r) to[4 * q + r][i] = o[r];
    }
  };
  // Four columns at a time, transposed in and out of column-of-rows order.
  auto block = [&](bool backward, const float* const* from, float* const* to, int i) __attribute__((always_inline)) {
    __m128 col[4][Q], res[4][Q];
    #pragma GCC unroll 8
    for (int q = 0; q < Q; ++q) {
      __m128 r0 = _mm_loadu_ps(from[4 * q] + i), r1 = _mm_loadu_ps(from[4 * q + 1] + i);
      __m128 r2 = _mm_loadu_ps(from[4 * q + 2] + i), r3 = _mm_loadu_ps(from[4 * q + 3] + i);
      _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
      col[0][q] = r0;
      col[1][q] = r1;
      col[2][q] = r2;
      col[3][q] = r3;
    }
    if (backward)
      #pragma GCC unroll 8
      for (int j = 3; j >= 0; --j) step(true, col[j], res[j]);
    else
      #pragma GCC unroll 8
      for (int j = 0; j < 4; ++j) step(false, col[j], res[j]);
    #pragma GCC unroll 8
    for (int q = 0; q < Q; ++q) {
      __m128 r0 = res[0][q], r1 = res[1][q], r2 = res[2][q], r3 = res[3][q];
      _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
      _mm_storeu_ps(to[4 * q] + i, r0);
      _mm_storeu_ps(to[4 * q + 1] + i, r1);
      _mm_storeu_ps(to[4 * q + 2] + i, r2);
      _mm_storeu_ps(to[4 * q + 3] + i, r3);
    }
  };
  int i = 0;
  for (; i + 4 <= n; i += 4) block(false, x, out, i);
  for (; i < n; ++i) single(false, x, out, i);

  EndOfLine<Q>(k, x, out, n, s1, s2, s3);
  for (StepState& st : state) st.memo.valid = false;
  // Backward from n - 2: single columns until the rest splits into blocks.
  i = n - 2;
  for (; i >= 0 && (i + 1) % 4 != 0; --i) single(true, out, out, i);
  for (; i >= 3; i -= 4) block(true, out, out, i - 3);
}

}  // namespace

void YvVRowStepsFma(const Extended& k, bool backward, int n, const double* x, const double* u1, const double* u2,
                    const double* u3, double* v, float* f, YvVRowPath path) {
  const RowK c = MakeRowK(k);
  StepState st;
  if (path == YvVRowPath::kFast) st.after = 0;
  for (int i = 0; i < 4 * n; i += 4) {
    if (path == YvVRowPath::kFull) st.rest = 1;
    const __m256d xv = _mm256_loadu_pd(x + i), s1 = _mm256_loadu_pd(u1 + i), s2 = _mm256_loadu_pd(u2 + i),
                  s3 = _mm256_loadu_pd(u3 + i);
    __m128 res;
    const __m256d r = backward ? Step<true>(c, k, xv, s1, s2, s3, res, st) : Step<false>(c, k, xv, s1, s2, s3, res, st);
    _mm256_storeu_pd(v + i, r);
    _mm_storeu_ps(f + i, res);
  }
}

void YvVRowStepsFma(const Extended& k, bool backward, int n, const double* x, const double* u1, const double* u2,
                    const double* u3, double* v, float* f) {
  YvVRowStepsFma(k, backward, n, x, u1, u2, u3, v, f, YvVRowPath::kAsRows);
}
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

bool YvVHasFmaRows() {
  static const bool has = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  return has;
}

int YvVRowsFma(const Extended& k, const TFloatPlane& src, const TFloatPlane& dst, int y0, int y1) {
  constexpr int kQ = 2;
  int y = y0;
  for (; y + 4 * kQ <= y1; y += 4 * kQ) {
    const float* x[4 * kQ];
    float* o[4 * kQ];
    for (int r = 0; r < 4 * kQ; ++r) {
      x[r] = src.Row(y + r);
      o[r] = dst.Row(y + r);
    }
    RowQuads<kQ>(k, x, o, src.width);
  }
  for (; y + 4 <= y1; y += 4) {
    const float* x[4] = {src.Row(y), src.Row(y + 1), src.Row(y + 2), src.Row(y + 3)};
    float* o[4] = {dst.Row(y), dst.Row(y + 1), dst.Row(y + 2), dst.Row(y + 3)};
    RowQuads<1>(k, x, o, src.width);
  }
  return y;
}

}  // namespace silbrix
#endif
