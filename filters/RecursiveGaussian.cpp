#include "filters/RecursiveGaussian.h"

#include <cstdint>
#include <cstring>
#include <memory>

#if SILBRIX_FMA_ROWS
#include <immintrin.h>
#endif

namespace silbrix {

TYvVCoefficients YvVCoefficients(double s) {
  TYvVCoefficients c;
  const long double S = s;
  c.q = s >= 3.556L ? static_cast<double>(0.9804L * (S - 3.556L) + 2.5091L)
                    : static_cast<double>(0.0561L * (S * S) + 0.5784L * S - 0.2568L);
  const long double q = c.q;
  const long double K = (q * q + 2.21566L * q + 3.2037296485L) * (q + 1.1668L);
  c.a1 = static_cast<double>(q * (3.0L * (q * q) + 6.76492L * q + 5.7889617365L) / K);
  c.a2 = static_cast<double>(-(q * q) * (3.0L * q + 3.38246L) / K);
  c.a3 = static_cast<double>(q * q * q / K);
  // B equals 1 - a1 - a2 - a3 only in exact arithmetic; both forms are used,
  // each where the filter has always used it (initial state vs. end of line).
  c.B = static_cast<double>(3.7381117538698L / K);

  const long double a1 = c.a1, a2 = c.a2, a3 = c.a3;
  const long double d = 1.0L / ((1.0L + a1 - a2 + a3) * (1.0L - a1 - a2 - a3) * (1.0L + a2 + (a1 - a3) * a3));
  c.M[0] = static_cast<double>(d * (1.0L - a3 * a1 - a3 * a3 - a2));
  c.M[1] = static_cast<double>(d * (a3 + a1) * (a3 * a1 + a2));
  c.M[2] = static_cast<double>(d * a3 * (a3 * a2 + a1));
  c.M[3] = static_cast<double>(d * (a3 * a2 + a1));
  c.M[4] = static_cast<double>(-d * (a2 - 1.0L) * (a3 * a1 + a2));
  c.M[5] = static_cast<double>(-d * a3 * (a3 * a1 + a3 * a3 + a2 - 1.0L));
  c.M[6] = static_cast<double>(d * (a3 * a1 + a2 + a1 * a1 - a2 * a2));
  c.M[7] = static_cast<double>(d * (a1 * a2 + a3 * (a2 * a2) - a1 * (a3 * a3) - a3 * a3 * a3 - a3 * a2 + a3));
  c.M[8] = static_cast<double>(d * a3 * (a3 * a2 + a1));
  return c;
}

namespace {

struct Extended {
  long double a1, a2, a3, B, B2, sum;  // sum = 1 - a1 - a2 - a3
  long double M[9];
  explicit Extended(const TYvVCoefficients& c)
      : a1(c.a1), a2(c.a2), a3(c.a3), B(c.B), B2(B * B), sum(1.0L - a1 - a2 - a3) {
    for (int i = 0; i < 9; ++i) M[i] = c.M[i];
  }
};

// R rows in lockstep: each row's recursion is a serial chain, so running a
// few side by side lets their latencies overlap. The row's forward values
// are kept as floats in dst and overwritten by the backward sweep.
template <int R>
void RowGroup(const Extended& k, const float* const* x, float* const* out, int n) {
  double u1[R], u2[R], u3[R];
  for (int r = 0; r < R; ++r) u1[r] = u2[r] = u3[r] = static_cast<double>(x[r][0] / k.B);
  for (int i = 0; i < n; ++i) {
    for (int r = 0; r < R; ++r) {
      const long double e = k.a1 * u1[r] + x[r][i] + k.a2 * u2[r] + k.a3 * u3[r];
      out[r][i] = static_cast<float>(e);
      u3[r] = u2[r];
      u2[r] = u1[r];
      u1[r] = static_cast<double>(e);
    }
  }
  // u+ and v+ are not stored anywhere, so they stay extended; the deltas
  // take the double recursion values of the last three samples.
  double v1[R], v2[R], v3[R];
  for (int r = 0; r < R; ++r) {
    const long double up = x[r][n - 1] / k.sum;
    const long double vp = up / k.sum;
    const long double d1 = u1[r] - up, d2 = u2[r] - up, d3 = u3[r] - up;
    const long double e1 = (k.M[0] * d1 + k.M[1] * d2 + k.M[2] * d3 + vp) * k.B2;
    const long double e2 = (k.M[3] * d1 + k.M[4] * d2 + k.M[5] * d3 + vp) * k.B2;
    const long double e3 = (k.M[6] * d1 + k.M[7] * d2 + k.M[8] * d3 + vp) * k.B2;
    out[r][n - 1] = static_cast<float>(e1);
    v1[r] = static_cast<double>(e1);
    v2[r] = static_cast<double>(e2);
    v3[r] = static_cast<double>(e3);
  }
  for (int i = n - 2; i >= 0; --i) {
    for (int r = 0; r < R; ++r) {
      const long double e = k.B2 * out[r][i] + k.a1 * v1[r] + k.a2 * v2[r] + k.a3 * v3[r];
      out[r][i] = static_cast<float>(e);
      v3[r] = v2[r];
      v2[r] = v1[r];
      v1[r] = static_cast<double>(e);
    }
  }
}

}  // namespace

#if SILBRIX_FMA_ROWS
// Row recursion with AVX2 and FMA, four rows to a vector, Q vectors side by
// side to cover the latency of the chain.
//
// Each step of the forward sweep computes e = fl64(fl64(fl64(fl64(a1 u1) + x)
// + fl64(a2 u2)) + fl64(a3 u3)) in extended precision and keeps fl53(e) and
// fl24(e) (fl_p: rounding to p significant bits). A double evaluation alone
// cannot tell which way fl53(e) goes, so the step forms the exact real sum
// r of the terms as a double-double rh + rl: every product a u is exactly
// h + l with h = a * u and l = fma(a, u, -h), every addition of the chain is
// made exact by TwoSum, and only the sum of the small error terms rounds,
// by about 2^-100 E (E the sum of the magnitudes of the terms). The six
// extended roundings move e from r by at most 6 * 2^-64 E (the backward
// sweep has seven), so e lies in W = [r - 2^-61 E, r + 2^-61 E]. When
// fl53(rh + (rl - 2^-61 E)) and fl53(rh + (rl + 2^-61 E)) both give rh, every
// point of W rounds to rh (rounding is monotonic): fl53(e) = rh. Then e lies
// within half a unit in the last place of rh, and when rh - 2^-51 |rh| and
// rh + 2^-51 |rh| round to the same float, so does e: fl24(e) = fl24(rh).
// |rh| >= 2^-900 keeps what underflow can take from a product's error term
// far below 2^-61 E (and keeps rh a normal double). A lane whose inputs are
// all zero takes the plain double sum, which combines the same signed zeros
// in the same order as the extended unit. Any other lane is recomputed in
// long double, exactly as the reference does: NaNs and infinities fail every
// comparison and end up there too.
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

// From the terms' double parts h0..h3 (summed in this order), the exact low
// parts' sum t and the mask of lanes whose inputs are all zero: the settled
// double per lane, its float, and a bit mask of settled lanes.
__attribute__((always_inline)) inline __m256d Resolve(__m256d h0, __m256d h1, __m256d h2, __m256d h3, __m256d t,
                                                      __m256d zero, __m128& f, int& ok) {
  __m256d e1, e2, e3;
  const __m256d s1 = TwoSum(h0, h1, e1);
  const __m256d s2 = TwoSum(s1, h2, e2);
  const __m256d s3 = TwoSum(s2, h3, e3);
  t = _mm256_add_pd(_mm256_add_pd(t, e1), _mm256_add_pd(e2, e3));
  __m256d rl;
  const __m256d rh = TwoSum(s3, t, rl);
  const __m256d E = _mm256_add_pd(_mm256_add_pd(VAbs(h0), VAbs(h1)), _mm256_add_pd(VAbs(h2), VAbs(h3)));
  const __m256d del = _mm256_mul_pd(E, _mm256_set1_pd(0x1p-61));
  const __m256d lo = _mm256_add_pd(rh, _mm256_sub_pd(rl, del));
  const __m256d hi = _mm256_add_pd(rh, _mm256_add_pd(rl, del));
  const __m256d arh = VAbs(rh);
  const __m256d hu = _mm256_mul_pd(arh, _mm256_set1_pd(0x1p-51));
  const __m128 flo = _mm256_cvtpd_ps(_mm256_sub_pd(rh, hu));
  const __m128 fhi = _mm256_cvtpd_ps(_mm256_add_pd(rh, hu));
  const __m256d good = _mm256_and_pd(_mm256_and_pd(_mm256_cmp_pd(lo, rh, _CMP_EQ_OQ), _mm256_cmp_pd(hi, rh, _CMP_EQ_OQ)),
                                     _mm256_cmp_pd(arh, _mm256_set1_pd(0x1p-900), _CMP_GE_OQ));
  ok = ((_mm256_movemask_pd(good) & _mm_movemask_ps(_mm_cmpeq_ps(flo, fhi))) | _mm256_movemask_pd(zero));
  const __m256d v = _mm256_blendv_pd(rh, s3, zero);
  f = _mm256_cvtpd_ps(v);
  return v;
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
  const __m256d l1 = _mm256_fmsub_pd(c.a1, u1, h1), l2 = _mm256_fmsub_pd(c.a2, u2, h2), l3 = _mm256_fmsub_pd(c.a3, u3, h3);
  return Resolve(h1, x, h2, h3, _mm256_add_pd(_mm256_add_pd(l1, l2), l3), AllZero(x, u1, u2, u3), f, ok);
}

// B2 is extended: B2h + B2l with B2l of at most 11 bits, so B2l y is exact.
__attribute__((always_inline)) inline __m256d BackwardStep(const RowK& c, __m256d y, __m256d v1, __m256d v2,
                                                                              __m256d v3, __m128& f, int& ok) {
  const __m256d h0 = _mm256_mul_pd(c.B2h, y), h1 = _mm256_mul_pd(c.a1, v1);
  const __m256d h2 = _mm256_mul_pd(c.a2, v2), h3 = _mm256_mul_pd(c.a3, v3);
  const __m256d l0 = _mm256_add_pd(_mm256_fmsub_pd(c.B2h, y, h0), _mm256_mul_pd(c.B2l, y));
  const __m256d l1 = _mm256_fmsub_pd(c.a1, v1, h1), l2 = _mm256_fmsub_pd(c.a2, v2, h2), l3 = _mm256_fmsub_pd(c.a3, v3, h3);
  return Resolve(h0, h1, h2, h3, _mm256_add_pd(_mm256_add_pd(l0, l1), _mm256_add_pd(l2, l3)), AllZero(y, v1, v2, v3), f, ok);
}

// Recomputes the unsettled lanes of a step in long double, as the reference.
__attribute__((always_inline)) inline void FixLanes(const Extended& k, bool backward, __m256d x, __m256d s1, __m256d s2, __m256d s3,
                                                 int ok, __m256d& v, __m128& f) {
  alignas(32) double X[4], S1[4], S2[4], S3[4], V[4];
  alignas(16) float F[4];
  _mm256_store_pd(X, x);
  _mm256_store_pd(S1, s1);
  _mm256_store_pd(S2, s2);
  _mm256_store_pd(S3, s3);
  _mm256_store_pd(V, v);
  _mm_store_ps(F, f);
  for (int r = 0; r < 4; ++r) {
    if (ok >> r & 1) continue;
    const long double e = backward ? k.B2 * X[r] + k.a1 * S1[r] + k.a2 * S2[r] + k.a3 * S3[r]
                                   : k.a1 * S1[r] + X[r] + k.a2 * S2[r] + k.a3 * S3[r];
    V[r] = static_cast<double>(e);
    F[r] = static_cast<float>(e);
  }
  v = _mm256_load_pd(V);
  f = _mm_load_ps(F);
}

template <int Q>
void RowQuads(const Extended& k, const float* const* x, float* const* out, int n) {
  const double B2h = static_cast<double>(k.B2);
  const RowK c{_mm256_set1_pd(static_cast<double>(k.a1)), _mm256_set1_pd(static_cast<double>(k.a2)),
               _mm256_set1_pd(static_cast<double>(k.a3)), _mm256_set1_pd(B2h), _mm256_set1_pd(static_cast<double>(k.B2 - B2h))};
  __m256d s1[Q], s2[Q], s3[Q];
  #pragma GCC unroll 8
  for (int q = 0; q < Q; ++q) {
    alignas(32) double init[4];
    #pragma GCC unroll 8
    for (int r = 0; r < 4; ++r) init[r] = static_cast<double>(x[4 * q + r][0] / k.B);
    s1[q] = s2[q] = s3[q] = _mm256_load_pd(init);
  }
  // One step of every vector at column i, inputs and outputs as floats in
  // column-of-rows order.
  auto step = [&](bool backward, const __m128* in, __m128* res) __attribute__((always_inline)) {
    #pragma GCC unroll 8
    for (int q = 0; q < Q; ++q) {
      const __m256d xv = _mm256_cvtps_pd(in[q]);
      int ok;
      __m256d v = backward ? BackwardStep(c, xv, s1[q], s2[q], s3[q], res[q], ok) : ForwardStep(c, xv, s1[q], s2[q], s3[q], res[q], ok);
      if (__builtin_expect(ok != 15, 0)) FixLanes(k, backward, xv, s1[q], s2[q], s3[q], ok, v, res[q]);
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

  // End of line, per row in long double as the reference.
  for (int q = 0; q < Q; ++q) {
    alignas(32) double U1[4], U2[4], U3[4];
    _mm256_store_pd(U1, s1[q]);
    _mm256_store_pd(U2, s2[q]);
    _mm256_store_pd(U3, s3[q]);
    for (int r = 0; r < 4; ++r) {
      const long double up = x[4 * q + r][n - 1] / k.sum;
      const long double vp = up / k.sum;
      const long double d1 = U1[r] - up, d2 = U2[r] - up, d3 = U3[r] - up;
      const long double e1 = (k.M[0] * d1 + k.M[1] * d2 + k.M[2] * d3 + vp) * k.B2;
      const long double e2 = (k.M[3] * d1 + k.M[4] * d2 + k.M[5] * d3 + vp) * k.B2;
      const long double e3 = (k.M[6] * d1 + k.M[7] * d2 + k.M[8] * d3 + vp) * k.B2;
      out[4 * q + r][n - 1] = static_cast<float>(e1);
      U1[r] = static_cast<double>(e1);
      U2[r] = static_cast<double>(e2);
      U3[r] = static_cast<double>(e3);
    }
    s1[q] = _mm256_load_pd(U1);
    s2[q] = _mm256_load_pd(U2);
    s3[q] = _mm256_load_pd(U3);
  }
  // Backward from n - 2: single columns until the rest splits into blocks.
  i = n - 2;
  for (; i >= 0 && (i + 1) % 4 != 0; --i) single(true, out, out, i);
  for (; i >= 3; i -= 4) block(true, out, out, i - 3);
}

}  // namespace
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

namespace {
bool HasAvx2Fma() {
  static const bool has = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  return has;
}

}  // namespace
#endif

void YvVRows(const TYvVCoefficients& c, const TFloatPlane& src, const TFloatPlane& dst, int y0, int y1) {
  const Extended k(c);
  int y = y0;
#if SILBRIX_FMA_ROWS
  if (HasAvx2Fma()) {
    constexpr int kQ = 2;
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
  }
#endif
  constexpr int kGroup = 4;
  for (; y + kGroup <= y1; y += kGroup) {
    const float* x[kGroup];
    float* o[kGroup];
    for (int r = 0; r < kGroup; ++r) {
      x[r] = src.Row(y + r);
      o[r] = dst.Row(y + r);
    }
    RowGroup<kGroup>(k, x, o, src.width);
  }
  for (; y < y1; ++y) {
    const float* x[1] = {src.Row(y)};
    float* o[1] = {dst.Row(y)};
    RowGroup<1>(k, x, o, src.width);
  }
}

#if SILBRIX_VECTOR_TYPES
// The vector helpers below are always inlined into their callers, so the
// AVX argument-passing note does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"
namespace {

// Eight lanes: two AVX2 vectors, or one AVX-512 vector.
constexpr int kLanes = 8;
typedef double V8 __attribute__((vector_size(8 * kLanes)));
typedef float F8 __attribute__((vector_size(4 * kLanes)));
typedef std::int64_t M8 __attribute__((vector_size(8 * kLanes)));
typedef std::int32_t I8 __attribute__((vector_size(4 * kLanes)));
typedef std::int32_t I16 __attribute__((vector_size(8 * kLanes)));

// A mask of 64-bit lanes as one of 32-bit lanes. Picking the low halves
// keeps the compiler on vector shuffles, where a converting cast can fall
// back to one lane at a time.
inline I8 Narrow(M8 m) {
  const I16 w = reinterpret_cast<I16>(m);
  return __builtin_shufflevector(w, w, 0, 2, 4, 6, 8, 10, 12, 14);
}

inline V8 Abs(V8 v) {
  const M8 mask = M8{} + INT64_MAX;
  return reinterpret_cast<V8>(reinterpret_cast<M8>(v) & mask);
}

// The float that the extended unit rounds an expression to, from d, the same
// expression evaluated in double, and E, the sum of the magnitudes of its
// terms (products included). Each of the at most eight roundings of either
// evaluation errs by at most 2^-53 E (double; 2^-64 E extended), and a
// double coefficient standing in for an extended one adds one more such
// error, so the extended value e lies within 2^-50 E of d, well inside
// [d - 2^-48 E, d + 2^-48 E] even after that interval's own roundings. Where
// both ends round to the same float, every value between does (rounding is
// monotonic), e included: the lane is settled. Where both round to zero
// only the sign of e is in doubt, so only E = 0 settles those lanes: then
// every term is a zero (a product of a coefficient and a float-valued
// sample cannot underflow in double), and both evaluations combine the same
// signed zeros in the same order.
inline F8 Settle(V8 d, V8 E, I8& ok) {
  const V8 t = E * 0x1p-48;
  const F8 lo = __builtin_convertvector(d - t, F8);
  const F8 hi = __builtin_convertvector(d + t, F8);
  const I8 exactZero = Narrow(reinterpret_cast<M8>(E) == 0);  // E is never -0
  const F8 zero = {};
  ok = (lo == hi) & ((lo != zero) | exactZero);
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

// One row of the forward half of the vertical pass over the first w columns
// (w a multiple of kLanes): the new samples go to row and nb, except in
// unsettled columns, which keep their input in row and are flagged. Returns
// whether any column is flagged.
SILBRIX_SIMD_CLONES
bool ColumnsForward(double a1, double a2, double a3, const double* b1, const double* b2, const double* b3, float* row,
                   double* nb, std::int32_t* flag, int w) {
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

// One row of the backward half: v = B2 y + a1 v1 + a2 v2 + a3 v3 settled to
// a float, then float(v + m) settled likewise; row keeps y where either is
// unsettled.
SILBRIX_SIMD_CLONES
bool ColumnsBackward(double B2, double a1, double a2, double a3, double m, const double* b1, const double* b2,
                    const double* b3, float* row, double* nb, std::int32_t* flag, int w) {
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

}  // namespace
#endif

TYvVColumnPass::TYvVColumnPass(const TYvVCoefficients& c, int width)
    : c_(c),
      a1_(c.a1),
      a2_(c.a2),
      a3_(c.a3),
      B_(c.B),
      B2_(B_ * B_),
      sum_(1.0L - a1_ - a2_ - a3_),
      width_(width),
      buffers_(std::make_unique<double[]>(4 * static_cast<std::size_t>(width))),
      up_(std::make_unique<float[]>(static_cast<std::size_t>(width))),
      flags_(std::make_unique<std::int32_t[]>(static_cast<std::size_t>(width))) {
  for (int i = 0; i < 9; ++i) M_[i] = c.M[i];
  b1_ = buffers_.get();
  b2_ = b1_ + width;
  b3_ = b2_ + width;
  nb_ = b3_ + width;
}

void TYvVColumnPass::Rotate() {
  double* t = b3_;
  b3_ = b2_;
  b2_ = b1_;
  b1_ = nb_;
  nb_ = t;
}

void TYvVColumnPass::Forward(float* row, bool first, bool last) {
  const int w = width_;
  double *b1 = b1_, *b2 = b2_, *b3 = b3_, *nb = nb_;
  float* up = up_.get();
  if (first)
    for (int j = 0; j < w; ++j) b1[j] = b2[j] = b3[j] = static_cast<float>(row[j] / B_);
  if (last)
    for (int j = 0; j < w; ++j) up[j] = static_cast<float>(row[j] / sum_);
  int vec = 0;
  bool flagged = false;
#if SILBRIX_VECTOR_TYPES
  vec = w - w % kLanes;
  flagged = ColumnsForward(c_.a1, c_.a2, c_.a3, b1, b2, b3, row, nb, flags_.get(), vec);
#endif
  // The reference evaluation, for the columns no fast path settled.
  for (int j = flagged ? 0 : vec; j < w; ++j) {
    if (j < vec && !flags_[static_cast<std::size_t>(j)]) continue;
    const float u = static_cast<float>(a1_ * b1[j] + row[j] + a2_ * b2[j] + a3_ * b3[j]);
    row[j] = u;
    nb[j] = u;
  }
  Rotate();
}

void TYvVColumnPass::Boundary(float* row, double m) {
  const long double M = m;
  const float* up = up_.get();
  for (int j = 0; j < width_; ++j) {
    const long double vp = up[j] / sum_;
    const long double d1 = b1_[j] - static_cast<long double>(up[j]);
    const long double d2 = b2_[j] - static_cast<long double>(up[j]);
    const long double d3 = b3_[j] - static_cast<long double>(up[j]);
    const float v1 = static_cast<float>((M_[0] * d1 + M_[1] * d2 + M_[2] * d3 + vp) * B2_);
    const float v2 = static_cast<float>((M_[3] * d1 + M_[4] * d2 + M_[5] * d3 + vp) * B2_);
    const float v3 = static_cast<float>((M_[6] * d1 + M_[7] * d2 + M_[8] * d3 + vp) * B2_);
    row[j] = static_cast<float>(v1 + M);
    b1_[j] = v1;
    b2_[j] = v2;
    b3_[j] = v3;
  }
}

void TYvVColumnPass::Backward(float* row, double m) {
  const long double M = m;
  const int w = width_;
  double *b1 = b1_, *b2 = b2_, *b3 = b3_, *nb = nb_;
  int vec = 0;
  bool flagged = false;
#if SILBRIX_VECTOR_TYPES
  vec = w - w % kLanes;
  flagged = ColumnsBackward(static_cast<double>(B2_), c_.a1, c_.a2, c_.a3, m, b1, b2, b3, row, nb, flags_.get(), vec);
#endif
  for (int j = flagged ? 0 : vec; j < w; ++j) {
    if (j < vec && !flags_[static_cast<std::size_t>(j)]) continue;
    const float v = static_cast<float>(B2_ * row[j] + a1_ * b1[j] + a2_ * b2[j] + a3_ * b3[j]);
    row[j] = static_cast<float>(v + M);
    nb[j] = v;
  }
  Rotate();
}

void YvVColumns(const TYvVCoefficients& c, const TFloatPlane& plane, int x0, int x1, double m,
                const std::function<void(int y, int x, int n)>& rowDone) {
  const int h = plane.height;
  // Strips keep the line buffers in the first- or second-level cache.
  constexpr int kStrip = 2048;
  for (int s0 = x0; s0 < x1; s0 += kStrip) {
    const int w = std::min(kStrip, x1 - s0);
    TYvVColumnPass pass(c, w);
    for (int y = 0; y < h; ++y) pass.Forward(plane.Row(y) + s0, y == 0, y == h - 1);
    pass.Boundary(plane.Row(h - 1) + s0, m);
    if (rowDone) rowDone(h - 1, s0, w);
    for (int y = h - 2; y >= 0; --y) {
      pass.Backward(plane.Row(y) + s0, m);
      if (rowDone) rowDone(y, s0, w);
    }
  }
}

}  // namespace silbrix
