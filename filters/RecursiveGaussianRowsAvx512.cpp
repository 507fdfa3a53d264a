// The recursive Gaussian's rows with AVX-512: the decisions of the AVX2 rows
// (RecursiveGaussianRowsFma.cpp, where each is argued), eight rows to a
// vector. The processor issues a 512-bit operation as often as a 256-bit one,
// so a step of eight rows costs about what a step of four does there; two
// vectors side by side cover the latency of the chain.
#include "filters/RecursiveGaussianParts.h"
#include "filters/RecursiveGaussianRowLanes.h"

#if SILBRIX_AVX512_ROWS
#include <immintrin.h>

#include <cstdint>
#include <cstdlib>
#include <type_traits>

// GCC 12's own AVX-512 conversion headers start from an undefined vector,
// which its flow analysis takes for an uninitialised one.
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace silbrix {

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f,avx512dq,avx512vl,fma"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx512f,avx512dq,avx512vl,fma")
#endif
namespace {

using V = __m512d;
using M = __mmask8;
constexpr M kAll = 0xff;

struct RowK {
  V a1, a2, a3, B2h, B2l;
};

// B2 is extended: B2h + B2l with B2l of at most 11 bits, so B2l y is exact.
RowK MakeRowK(const Extended& k) {
  const double B2h = static_cast<double>(k.B2);
  return RowK{_mm512_set1_pd(static_cast<double>(k.a1)), _mm512_set1_pd(static_cast<double>(k.a2)),
              _mm512_set1_pd(static_cast<double>(k.a3)), _mm512_set1_pd(B2h), _mm512_set1_pd(static_cast<double>(k.B2 - B2h))};
}

__attribute__((always_inline)) inline V VAbs(V v) { return _mm512_abs_pd(v); }
__attribute__((always_inline)) inline V Bits(std::int64_t b) { return _mm512_castsi512_pd(_mm512_set1_epi64(b)); }

// s + err = a + b exactly.
__attribute__((always_inline)) inline V TwoSum(V a, V b, V& err) {
  const V s = _mm512_add_pd(a, b);
  const V bb = _mm512_sub_pd(s, a);
  err = _mm512_add_pd(_mm512_sub_pd(a, _mm512_sub_pd(s, bb)), _mm512_sub_pd(b, bb));
  return s;
}

// s + err = a - b exactly when |a| >= |b| (or either is zero).
__attribute__((always_inline)) inline V FastTwoDiff(V a, V b, V& err) {
  const V s = _mm512_sub_pd(a, b);
  err = _mm512_sub_pd(_mm512_sub_pd(a, s), b);
  return s;
}

// s + err = a + b exactly when |a| >= |b| (or either is zero).
__attribute__((always_inline)) inline V FastTwoSum(V a, V b, V& err) {
  const V s = _mm512_add_pd(a, b);
  err = _mm512_sub_pd(b, _mm512_sub_pd(s, a));
  return s;
}

// rh + rl: the sum of h0..h3 (in this order) and of the low parts nt,
// carried negative, each addition made exact by Sum; s1 and s2 get the
// first two partial sums.
template <V (*Sum)(V, V, V&)>
__attribute__((always_inline)) inline V ExactSum(V h0, V h1, V h2, V h3, V nt, V& rl, V& s1, V& s2) {
  V e1, e2, e3;
  s1 = Sum(h0, h1, e1);
  s2 = Sum(s1, h2, e2);
  const V s3 = Sum(s2, h3, e3);
  nt = _mm512_sub_pd(_mm512_sub_pd(nt, e1), _mm512_add_pd(e2, e3));
  return FastTwoDiff(s3, nt, rl);
}

// fl53(e) = rh where |rl| + D stays below T (from rh's exponent bits).
__attribute__((always_inline)) inline M Ok53(V rh, V rl, V D) {
  const V T = _mm512_and_pd(_mm512_mul_pd(rh, _mm512_set1_pd((1.0 - 0x1p-53) * 0x1p-53)), Bits(0x7ff0000000000000));
  return _mm512_cmp_pd_mask(_mm512_add_pd(VAbs(rl), D), T, _CMP_LT_OQ);
}

// D = 2^-62 E enlarged by 1/256, plus a floor, as in the AVX2 rows.
__attribute__((always_inline)) inline V WideD(V E, double floor) {
  return _mm512_fmadd_pd(E, _mm512_set1_pd(0x1.01p-62), _mm512_set1_pd(floor));
}

// The tighter D of the AVX2 rows (TightD there, where it is argued), for the
// steps that the common one leaves.
__attribute__((always_inline)) inline V TightD(V E, V s1, V s2, V rh, double floor) {
  const V sum = _mm512_add_pd(E, _mm512_add_pd(_mm512_add_pd(VAbs(s1), VAbs(s2)), VAbs(rh)));
  return _mm512_fmadd_pd(sum, _mm512_set1_pd(0x1.01p-64), _mm512_set1_pd(floor));
}

// Lanes where rh is a midpoint between floats.
__attribute__((always_inline)) inline M Midpoint(V rh) {
  return _mm512_cmpeq_epi64_mask(_mm512_and_si512(_mm512_castpd_si512(rh), _mm512_set1_epi64(0x1fffffff)),
                                 _mm512_set1_epi64(0x10000000));
}

// Lanes outside the float grid's coarse band [2^-151, 2^-126).
__attribute__((always_inline)) inline M Grid(V rh) {
  const V arh = VAbs(rh);
  return _mm512_cmp_pd_mask(arh, _mm512_set1_pd(0x1p-126), _CMP_GE_OQ) | _mm512_cmp_pd_mask(arh, _mm512_set1_pd(0x1p-151), _CMP_LT_OQ);
}

// The full decision on the terms h0..h3 (summed in this order) and the low
// parts' sum taken negative, nt; zero marks the lanes whose inputs are all
// zeros.
__attribute__((always_inline)) inline V Resolve(V h0, V h1, V h2, V h3, V nt, M zero, __m256& f, M& ok) {
  V rl, s1, s2;
  const V rh = ExactSum<TwoSum>(h0, h1, h2, h3, nt, rl, s1, s2);
  const V E = _mm512_add_pd(_mm512_add_pd(VAbs(h0), VAbs(h1)), _mm512_add_pd(VAbs(h2), VAbs(h3)));
  ok = static_cast<M>((Ok53(rh, rl, TightD(E, s1, s2, rh, 0x1p-1020)) & ~Midpoint(rh) & Grid(rh)) | zero);
  f = _mm512_cvtpd_ps(rh);
  return rh;
}

// Lanes whose four inputs are all (signed) zeros.
__attribute__((always_inline)) inline M AllZero(V a, V b, V c, V d) {
  return _mm512_cmp_pd_mask(VAbs(_mm512_or_pd(_mm512_or_pd(a, b), _mm512_or_pd(c, d))), _mm512_setzero_pd(), _CMP_EQ_OQ);
}

__attribute__((always_inline)) inline V ForwardStep(const RowK& c, V x, V u1, V u2, V u3, __m256& f, M& ok) {
  const V h1 = _mm512_mul_pd(c.a1, u1), h2 = _mm512_mul_pd(c.a2, u2), h3 = _mm512_mul_pd(c.a3, u3);
  const V l1 = _mm512_fnmadd_pd(c.a1, u1, h1), l2 = _mm512_fnmadd_pd(c.a2, u2, h2), l3 = _mm512_fnmadd_pd(c.a3, u3, h3);
  return Resolve(h1, x, h2, h3, _mm512_add_pd(_mm512_add_pd(l1, l2), l3), AllZero(x, u1, u2, u3), f, ok);
}

__attribute__((always_inline)) inline V BackwardStep(const RowK& c, V y, V v1, V v2, V v3, __m256& f, M& ok) {
  const V h0 = _mm512_mul_pd(c.B2h, y), h1 = _mm512_mul_pd(c.a1, v1);
  const V h2 = _mm512_mul_pd(c.a2, v2), h3 = _mm512_mul_pd(c.a3, v3);
  const V l0 = _mm512_sub_pd(_mm512_fnmadd_pd(c.B2h, y, h0), _mm512_mul_pd(c.B2l, y));
  const V l1 = _mm512_fnmadd_pd(c.a1, v1, h1), l2 = _mm512_fnmadd_pd(c.a2, v2, h2), l3 = _mm512_fnmadd_pd(c.a3, v3, h3);
  return Resolve(h0, h1, h2, h3, _mm512_add_pd(_mm512_add_pd(l0, l1), _mm512_add_pd(l2, l3)), AllZero(y, v1, v2, v3), f, ok);
}

// Lanes where b is above a, for magnitudes: as integers their bits order as
// the doubles do, and a - b cannot overflow, so its sign bit says b > a.
// The three comparisons of a step take one mask move.
__attribute__((always_inline)) inline __m512i Below(V a, V b) {
  return _mm512_sub_epi64(_mm512_castpd_si512(a), _mm512_castpd_si512(b));
}

struct Hot {
  V rh, rl, E, s1, s2;
  M order, out;  // lanes out of order; those or at a float midpoint
};

// The common step (HotResolve of the AVX2 rows): FastTwoSum where the terms
// keep their order of size, D's floor raised to 2^-178.
__attribute__((always_inline)) inline Hot HotResolve(V big, V small, V h2, V h3, V nt, __m256& f, M& ok) {
  Hot r;
  r.rh = ExactSum<FastTwoSum>(big, small, h2, h3, nt, r.rl, r.s1, r.s2);
  const V aBig = VAbs(big), aSmall = VAbs(small), a2 = VAbs(h2), a3 = VAbs(h3);
  r.E = _mm512_add_pd(_mm512_add_pd(aBig, aSmall), _mm512_add_pd(a2, a3));
  const M ok53 = Ok53(r.rh, r.rl, WideD(r.E, 0x1p-178));
  r.order = _mm512_movepi64_mask(
      _mm512_or_si512(Below(aBig, aSmall), _mm512_or_si512(Below(VAbs(r.s1), a2), Below(VAbs(r.s2), a3))));
  r.out = static_cast<M>(r.order | Midpoint(r.rh));
  ok = static_cast<M>(ok53 & ~r.out);
  f = _mm512_cvtpd_ps(r.rh);
  return r;
}

// A step's lanes left by HotResolve: Resolve's own decision on the same rh
// and rl (where the order held), which also takes zeros, the tiny and the
// float grid's coarse band; `wide` gets the lanes that the common D settles,
// which tell a step in a black stretch or a tail (zeros, tiny values) from a
// lone close call.
__attribute__((always_inline)) inline M Settled(const Hot& r, M zero, M& wide) {
  const M in = static_cast<M>(~r.out & Grid(r.rh));
  wide = static_cast<M>((in & Ok53(r.rh, r.rl, WideD(r.E, 0x1p-1020))) | zero);
  return static_cast<M>(wide | (in & Ok53(r.rh, r.rl, TightD(r.E, r.s1, r.s2, r.rh, 0x1p-1020))));
}

__attribute__((always_inline)) inline void FixLanes(const Extended& k, bool backward, V x, V s1, V s2, V s3, M ok, V& v,
                                                     __m256& f, rowlanes::LaneMemo<8>& m) {
  alignas(64) double X[8], S1[8], S2[8], S3[8], Vs[8];
  alignas(32) float F[8];
  _mm512_store_pd(X, x);
  _mm512_store_pd(S1, s1);
  _mm512_store_pd(S2, s2);
  _mm512_store_pd(S3, s3);
  _mm512_store_pd(Vs, v);
  _mm256_store_ps(F, f);
  rowlanes::FixLanes<8>(k, backward, X, S1, S2, S3, ok, Vs, F, m);
  v = _mm512_load_pd(Vs);
  f = _mm256_load_ps(F);
}

// Per vector of rows and sweep, as in the AVX2 rows: the memo of the long
// double path and how many next steps take Resolve directly.
struct StepState {
  rowlanes::LaneMemo<8> memo;
  int rest = 0, after = 64;
};

template <bool kBackward>
__attribute__((always_inline)) inline V Step(const RowK& c, const Extended& k, V x, V u1, V u2, V u3, __m256& f, StepState& st) {
  M ok;
  V v;
  if (__builtin_expect(st.rest > 0, 0)) {
    --st.rest;
    v = kBackward ? BackwardStep(c, x, u1, u2, u3, f, ok) : ForwardStep(c, x, u1, u2, u3, f, ok);
  } else {
    const V h1 = _mm512_mul_pd(c.a1, u1), h2 = _mm512_mul_pd(c.a2, u2), h3 = _mm512_mul_pd(c.a3, u3);
    const V l1 = _mm512_fnmadd_pd(c.a1, u1, h1), l2 = _mm512_fnmadd_pd(c.a2, u2, h2), l3 = _mm512_fnmadd_pd(c.a3, u3, h3);
    Hot r;
    if (kBackward) {
      const V h0 = _mm512_mul_pd(c.B2h, x);
      const V l0 = _mm512_sub_pd(_mm512_fnmadd_pd(c.B2h, x, h0), _mm512_mul_pd(c.B2l, x));
      r = HotResolve(h1, h0, h2, h3, _mm512_add_pd(_mm512_add_pd(l0, l1), _mm512_add_pd(l2, l3)), f, ok);
    } else {
      r = HotResolve(h1, x, h2, h3, _mm512_add_pd(_mm512_add_pd(l1, l2), l3), f, ok);
    }
    v = r.rh;
    if (__builtin_expect(ok == kAll, 1)) return v;
    const M hot = ok;
    M wide;
    ok = Settled(r, AllZero(x, u1, u2, u3), wide);
    if (wide != hot || r.order != 0) st.rest = st.after;
  }
  if (ok != kAll) FixLanes(k, kBackward, x, u1, u2, u3, ok, v, f, st.memo);
  return v;
}

// Eight rows of eight floats into eight columns, or back.
__attribute__((always_inline)) inline void Transpose8(__m256 (&r)[8]) {
  const __m256 t0 = _mm256_unpacklo_ps(r[0], r[1]), t1 = _mm256_unpackhi_ps(r[0], r[1]);
  const __m256 t2 = _mm256_unpacklo_ps(r[2], r[3]), t3 = _mm256_unpackhi_ps(r[2], r[3]);
  const __m256 t4 = _mm256_unpacklo_ps(r[4], r[5]), t5 = _mm256_unpackhi_ps(r[4], r[5]);
  const __m256 t6 = _mm256_unpacklo_ps(r[6], r[7]), t7 = _mm256_unpackhi_ps(r[6], r[7]);
  const __m256 s0 = _mm256_shuffle_ps(t0, t2, 0x44), s1 = _mm256_shuffle_ps(t0, t2, 0xee);
  const __m256 s2 = _mm256_shuffle_ps(t1, t3, 0x44), s3 = _mm256_shuffle_ps(t1, t3, 0xee);
  const __m256 s4 = _mm256_shuffle_ps(t4, t6, 0x44), s5 = _mm256_shuffle_ps(t4, t6, 0xee);
  const __m256 s6 = _mm256_shuffle_ps(t5, t7, 0x44), s7 = _mm256_shuffle_ps(t5, t7, 0xee);
  r[0] = _mm256_permute2f128_ps(s0, s4, 0x20);
  r[1] = _mm256_permute2f128_ps(s1, s5, 0x20);
  r[2] = _mm256_permute2f128_ps(s2, s6, 0x20);
  r[3] = _mm256_permute2f128_ps(s3, s7, 0x20);
  r[4] = _mm256_permute2f128_ps(s0, s4, 0x31);
  r[5] = _mm256_permute2f128_ps(s1, s5, 0x31);
  r[6] = _mm256_permute2f128_ps(s2, s6, 0x31);
  r[7] = _mm256_permute2f128_ps(s3, s7, 0x31);
}

// The end of line of Q vectors of rows: the first backward value goes to
// the last column and the backward state replaces the forward one.
template <int Q>
void EndOfLine(const Extended& k, const float* const* x, float* const* out, int n, V* s1, V* s2, V* s3) {
  for (int q = 0; q < Q; ++q) {
    alignas(64) double U1[8], U2[8], U3[8];
    _mm512_store_pd(U1, s1[q]);
    _mm512_store_pd(U2, s2[q]);
    _mm512_store_pd(U3, s3[q]);
    for (int r = 0; r < 8; ++r) out[8 * q + r][n - 1] = rowlanes::EndOfLine(k, x[8 * q + r][n - 1], U1[r], U2[r], U3[r]);
    s1[q] = _mm512_load_pd(U1);
    s2[q] = _mm512_load_pd(U2);
    s3[q] = _mm512_load_pd(U3);
  }
}

template <int Q>
void RowOctets(const Extended& k, const float* const* x, float* const* out, int n) {
  const RowK c = MakeRowK(k);
  V s1[Q], s2[Q], s3[Q];
  #pragma GCC unroll 8
  for (int q = 0; q < Q; ++q) {
    alignas(64) double init[8];
    #pragma GCC unroll 8
    for (int r = 0; r < 8; ++r) init[r] = static_cast<double>(x[8 * q + r][0] / k.B);
    s1[q] = s2[q] = s3[q] = _mm512_load_pd(init);
  }
  StepState state[Q];  // of the forward sweep, then of the backward one
  // One step of every vector at column i, inputs and outputs as floats in
  // column-of-rows order.
  auto step = [&](bool backward, const __m256* in, __m256* res) __attribute__((always_inline)) {
    #pragma GCC unroll 8
    for (int q = 0; q < Q; ++q) {
      const V xv = _mm512_cvtps_pd(in[q]);
      const V v = backward ? Step<true>(c, k, xv, s1[q], s2[q], s3[q], res[q], state[q])
                           : Step<false>(c, k, xv, s1[q], s2[q], s3[q], res[q], state[q]);
      s3[q] = s2[q];
      s2[q] = s1[q];
      s1[q] = v;
    }
  };
  auto single = [&](bool backward, const float* const* from, float* const* to, int i) __attribute__((always_inline)) {
    __m256 in[Q], res[Q];
    #pragma GCC unroll 8
    for (int q = 0; q < Q; ++q) {
      const float* const* f = from + 8 * q;
      in[q] = _mm256_setr_ps(f[0][i], f[1][i], f[2][i], f[3][i], f[4][i], f[5][i], f[6][i], f[7][i]);
    }
    step(backward, in, res);
    #pragma GCC unroll 8
    for (int q = 0; q < Q; ++q) {
      alignas(32) float o[8];
      _mm256_store_ps(o, res[q]);
      #pragma GCC unroll 8
      for (int r = 0; r < 8; ++r) to[8 * q + r][i] = o[r];
    }
  };
  // Eight columns at a time, transposed in and out of column-of-rows order.
  auto block = [&](bool backward, const float* const* from, float* const* to, int i) __attribute__((always_inline)) {
    __m256 col[8][Q], res[8][Q];
    #pragma GCC unroll 8
    for (int q = 0; q < Q; ++q) {
      __m256 r[8];
      #pragma GCC unroll 8
      for (int j = 0; j < 8; ++j) r[j] = _mm256_loadu_ps(from[8 * q + j] + i);
      Transpose8(r);
      #pragma GCC unroll 8
      for (int j = 0; j < 8; ++j) col[j][q] = r[j];
    }
    if (backward)
      #pragma GCC unroll 8
      for (int j = 7; j >= 0; --j) step(true, col[j], res[j]);
    else
      #pragma GCC unroll 8
      for (int j = 0; j < 8; ++j) step(false, col[j], res[j]);
    #pragma GCC unroll 8
    for (int q = 0; q < Q; ++q) {
      __m256 r[8];
      #pragma GCC unroll 8
      for (int j = 0; j < 8; ++j) r[j] = res[j][q];
      Transpose8(r);
      #pragma GCC unroll 8
      for (int j = 0; j < 8; ++j) _mm256_storeu_ps(to[8 * q + j] + i, r[j]);
    }
  };
  int i = 0;
  for (; i + 8 <= n; i += 8) block(false, x, out, i);
  for (; i < n; ++i) single(false, x, out, i);

  EndOfLine<Q>(k, x, out, n, s1, s2, s3);
  for (StepState& st : state) st.memo.valid = false;
  // Backward from n - 2: single columns until the rest splits into blocks.
  i = n - 2;
  for (; i >= 0 && (i + 1) % 8 != 0; --i) single(true, out, out, i);
  for (; i >= 7; i -= 8) block(true, out, out, i - 7);
}

}  // namespace

void YvVRowStepsAvx512(const Extended& k, bool backward, int n, const double* x, const double* u1, const double* u2,
                       const double* u3, double* v, float* f, YvVRowPath path) {
  const RowK c = MakeRowK(k);
  StepState st;
  if (path == YvVRowPath::kFast) st.after = 0;
  for (int i = 0; i < 8 * n; i += 8) {
    if (path == YvVRowPath::kFull) st.rest = 1;
    const V xv = _mm512_loadu_pd(x + i), s1 = _mm512_loadu_pd(u1 + i), s2 = _mm512_loadu_pd(u2 + i), s3 = _mm512_loadu_pd(u3 + i);
    __m256 res;
    const V r = backward ? Step<true>(c, k, xv, s1, s2, s3, res, st) : Step<false>(c, k, xv, s1, s2, s3, res, st);
    _mm512_storeu_pd(v + i, r);
    _mm256_storeu_ps(f + i, res);
  }
}

int YvVRowsAvx512(const Extended& k, const TFloatPlane& src, const TFloatPlane& dst, int y0, int y1) {
  int y = y0;
  const auto group = [&](auto rows) {
    constexpr int R = decltype(rows)::value;
    for (; y + R <= y1; y += R) {
      const float* x[R];
      float* o[R];
      for (int r = 0; r < R; ++r) {
        x[r] = src.Row(y + r);
        o[r] = dst.Row(y + r);
      }
      RowOctets<R / 8>(k, x, o, src.width);
    }
  };
  group(std::integral_constant<int, 16>());
  group(std::integral_constant<int, 8>());
  return y;
}
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

bool YvVHasAvx512Rows() {
  static const bool has = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
                          __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("fma");
  return has;
}

}  // namespace silbrix
#endif
