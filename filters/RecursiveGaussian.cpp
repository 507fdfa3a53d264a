/*
 * Computes the Young and van Vliet coefficients for a scale and runs the row filter.
 * YvVCoefficients derives q from s, then a1..a3, B and the boundary matrix M in long double,
 * rounding each to double once when it is stored. YvVRows wraps them as Extended values and lets
 * the AVX-512 and then the FMA paths, where compiled in and supported, take leading rows. Each of
 * those returns the first row it left, and RowGroup finishes four rows at a time, then singly.
 * Each row is filtered forward, given its end-of-line state from M, then filtered backward in
 * place in dst.
 */
#include <cstdint>

#include "filters/RecursiveGaussianParts.h"

namespace silbrix {

TYvVCoefficients YvVCoefficients(double s) {
  TYvVCoefficients c;
  const long double S = s;
  // At s = 3.556 the two branches nearly meet: the linear one gives 2.5091, the quadratic about
  // 2.5094.
  c.q = s >= 3.556L ? static_cast<double>(0.9804L * (S - 3.556L) + 2.5091L)
                    : static_cast<double>(0.0561L * (S * S) + 0.5784L * S - 0.2568L);
  const long double q = c.q;
  // K is the common denominator of a1, a2, a3 and B.
  const long double K = (q * q + 2.21566L * q + 3.2037296485L) * (q + 1.1668L);
  c.a1 = static_cast<double>(q * (3.0L * (q * q) + 6.76492L * q + 5.7889617365L) / K);
  c.a2 = static_cast<double>(-(q * q) * (3.0L * q + 3.38246L) / K);
  c.a3 = static_cast<double>(q * q * q / K);
  // B equals 1 - a1 - a2 - a3 only in exact arithmetic; both forms are used,
  // each where the filter has always used it (initial state vs. end of line).
  c.B = static_cast<double>(3.7381117538698L / K);

  // M is built from the coefficients as rounded to double, the values the filter actually runs
  // with, not from the long double intermediates.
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

// Runs R rows in lockstep, with the row loop inside the sample loop; each row keeps its own state,
// so the outputs equal R separate runs of R = 1.
template <int R>
void RowGroup(const Extended& k, const float* const* x, float* const* out, int n) {
  double u1[R], u2[R], u3[R];
  // Steady state of a line that stays at x[0] before its start, x / (1 - a1 - a2 - a3) with B
  // standing for that sum, rounded to double as every stored state is.
  for (int r = 0; r < R; ++r) u1[r] = u2[r] = u3[r] = static_cast<double>(x[r][0] / k.B);
  for (int i = 0; i < n; ++i) {
    for (int r = 0; r < R; ++r) {
      // Term order and extended accumulation are fixed; the rows' vector paths must reproduce this
      // exact sum. The output is stored as float, the state as double.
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
    // up is the forward value a line constant at its last sample would settle to; vp is the
    // corresponding backward value before the B2 scaling.
    const long double up = x[r][n - 1] / k.sum;
    const long double vp = up / k.sum;
    const long double d1 = u1[r] - up, d2 = u2[r] - up, d3 = u3[r] - up;
    // Backward states at n - 1, n and n + 1; only the first is a real output.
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
      // out[r][i] still holds the forward value here and is replaced by the backward one.
      const long double e = k.B2 * out[r][i] + k.a1 * v1[r] + k.a2 * v2[r] + k.a3 * v3[r];
      out[r][i] = static_cast<float>(e);
      v3[r] = v2[r];
      v2[r] = v1[r];
      v1[r] = static_cast<double>(e);
    }
  }
}

}  // namespace

void YvVRows(const TYvVCoefficients& c, const TFloatPlane& src, const TFloatPlane& dst, int y0, int y1) {
  const Extended k(c);
  int y = y0;
#if SILBRIX_AVX512_ROWS
  if (YvVHasAvx512Rows()) y = YvVRowsAvx512(k, src, dst, y, y1);
#endif
#if SILBRIX_FMA_ROWS
  if (YvVHasFmaRows()) y = YvVRowsFma(k, src, dst, y, y1);
#endif
  constexpr int kGroup = 4;
  for (; y + kGroup <= y1; y += kGroup) {
    const float* x[kGroup];
    float* o[kGroup];
    for (int r = 0; r < kGroup; ++r) {
      x[r] = src.Row(y + r);
      o[r] = dst.Row(y + r);
    }
    // The row width is the sample count n.
    RowGroup<kGroup>(k, x, o, src.width);
  }
  for (; y < y1; ++y) {
    const float* x[1] = {src.Row(y)};
    float* o[1] = {dst.Row(y)};
    RowGroup<1>(k, x, o, src.width);
  }
}

}  // namespace silbrix
