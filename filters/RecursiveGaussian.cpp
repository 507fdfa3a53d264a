#include "filters/RecursiveGaussian.h"

#include <memory>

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

void YvVRows(const TYvVCoefficients& c, const TFloatPlane& src, const TFloatPlane& dst, int y0, int y1) {
  const Extended k(c);
  constexpr int kGroup = 4;
  int y = y0;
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

void YvVColumns(const TYvVCoefficients& c, const TFloatPlane& plane, int x0, int x1, double m) {
  const Extended k(c);
  const long double M = m;
  const int h = plane.height;
  // Strips keep the four line buffers in the first-level cache.
  constexpr int kStrip = 256;
  auto buffers = std::make_unique<float[]>(4 * kStrip);
  for (int s0 = x0; s0 < x1; s0 += kStrip) {
    const int w = std::min(kStrip, x1 - s0);
    float* b1 = buffers.get();  // previous row
    float* b2 = b1 + kStrip;    // two rows back
    float* b3 = b2 + kStrip;    // three rows back
    float* up = b3 + kStrip;    // u+ of each column, from the last row
    const float* first = plane.Row(0) + s0;
    const float* last = plane.Row(h - 1) + s0;
    for (int j = 0; j < w; ++j) {
      up[j] = static_cast<float>(last[j] / k.sum);
      b1[j] = b2[j] = b3[j] = static_cast<float>(first[j] / k.B);
    }
    for (int y = 0; y < h; ++y) {
      float* row = plane.Row(y) + s0;
      // The oldest buffer takes the new row, then the roles rotate.
      for (int j = 0; j < w; ++j) {
        const float u = static_cast<float>(k.a1 * b1[j] + row[j] + k.a2 * b2[j] + k.a3 * b3[j]);
        row[j] = u;
        b3[j] = u;
      }
      float* t = b3;
      b3 = b2;
      b2 = b1;
      b1 = t;
    }
    {
      float* row = plane.Row(h - 1) + s0;
      for (int j = 0; j < w; ++j) {
        const long double vp = up[j] / k.sum;
        const long double d1 = b1[j] - static_cast<long double>(up[j]);
        const long double d2 = b2[j] - static_cast<long double>(up[j]);
        const long double d3 = b3[j] - static_cast<long double>(up[j]);
        const float v1 = static_cast<float>((k.M[0] * d1 + k.M[1] * d2 + k.M[2] * d3 + vp) * k.B2);
        const float v2 = static_cast<float>((k.M[3] * d1 + k.M[4] * d2 + k.M[5] * d3 + vp) * k.B2);
        const float v3 = static_cast<float>((k.M[6] * d1 + k.M[7] * d2 + k.M[8] * d3 + vp) * k.B2);
        row[j] = static_cast<float>(v1 + M);
        b1[j] = v1;
        b2[j] = v2;
        b3[j] = v3;
      }
    }
    for (int y = h - 2; y >= 0; --y) {
      float* row = plane.Row(y) + s0;
      for (int j = 0; j < w; ++j) {
        const float v = static_cast<float>(k.B2 * row[j] + k.a1 * b1[j] + k.a2 * b2[j] + k.a3 * b3[j]);
        row[j] = static_cast<float>(v + M);
        b3[j] = v;
      }
      float* t = b3;
      b3 = b2;
      b2 = b1;
      b1 = t;
    }
  }
}

}  // namespace silbrix
