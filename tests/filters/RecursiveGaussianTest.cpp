// The line filters against a frozen copy of their first, plain long double
// form: every fast path has to reproduce it to the last bit, on planes far
// rougher than photographs (huge, tiny, negative and subnormal values, long
// black runs that let the recursion decay towards underflow, lines of one
// to three samples).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "filters/RecursiveGaussian.h"

namespace silbrix {
namespace {

// ---- the frozen oracle: the line filters as first written ----

struct OracleK {
  long double a1, a2, a3, B, B2, sum;
  long double M[9];
  explicit OracleK(const TYvVCoefficients& c)
      : a1(c.a1), a2(c.a2), a3(c.a3), B(c.B), B2(B * B), sum(1.0L - a1 - a2 - a3) {
    for (int i = 0; i < 9; ++i) M[i] = c.M[i];
  }
};

void OracleRow(const OracleK& k, const float* x, float* out, int n) {
  double u1, u2, u3;
  u1 = u2 = u3 = static_cast<double>(x[0] / k.B);
  for (int i = 0; i < n; ++i) {
    const long double e = k.a1 * u1 + x[i] + k.a2 * u2 + k.a3 * u3;
    out[i] = static_cast<float>(e);
    u3 = u2;
    u2 = u1;
    u1 = static_cast<double>(e);
  }
  double v1, v2, v3;
  {
    const long double up = x[n - 1] / k.sum;
    const long double vp = up / k.sum;
    const long double d1 = u1 - up, d2 = u2 - up, d3 = u3 - up;
    const long double e1 = (k.M[0] * d1 + k.M[1] * d2 + k.M[2] * d3 + vp) * k.B2;
    const long double e2 = (k.M[3] * d1 + k.M[4] * d2 + k.M[5] * d3 + vp) * k.B2;
    const long double e3 = (k.M[6] * d1 + k.M[7] * d2 + k.M[8] * d3 + vp) * k.B2;
    out[n - 1] = static_cast<float>(e1);
    v1 = static_cast<double>(e1);
    v2 = static_cast<double>(e2);
    v3 = static_cast<double>(e3);
  }
  for (int i = n - 2; i >= 0; --i) {
    const long double e = k.B2 * out[i] + k.a1 * v1 + k.a2 * v2 + k.a3 * v3;
    out[i] = static_cast<float>(e);
    v3 = v2;
    v2 = v1;
    v1 = static_cast<double>(e);
  }
}

void OracleColumns(const OracleK& k, const TFloatPlane& plane, double m) {
  const long double M = m;
  const int h = plane.height, w = plane.width;
  std::vector<float> buf(4 * static_cast<std::size_t>(w));
  float* b1 = buf.data();
  float* b2 = b1 + w;
  float* b3 = b2 + w;
  float* up = b3 + w;
  for (int j = 0; j < w; ++j) {
    up[j] = static_cast<float>(plane.Row(h - 1)[j] / k.sum);
    b1[j] = b2[j] = b3[j] = static_cast<float>(plane.Row(0)[j] / k.B);
  }
  for (int y = 0; y < h; ++y) {
    float* row = plane.Row(y);
    for (int j = 0; j < w; ++j) {
      const float u = static_cast<float>(k.a1 * b1[j] + row[j] + k.a2 * b2[j] + k.a3 * b3[j]);
      row[j] = u;
      b3[j] = u;
    }
    std::swap(b3, b2);
    std::swap(b2, b1);
  }
  float* row = plane.Row(h - 1);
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
  for (int y = h - 2; y >= 0; --y) {
    float* r = plane.Row(y);
    for (int j = 0; j < w; ++j) {
      const float v = static_cast<float>(k.B2 * r[j] + k.a1 * b1[j] + k.a2 * b2[j] + k.a3 * b3[j]);
      r[j] = static_cast<float>(v + M);
      b3[j] = v;
    }
    std::swap(b3, b2);
    std::swap(b2, b1);
  }
}

// ---- rough planes ----

enum class Kind { Unit, Photo, Wide, Decay, Sparse };

std::vector<float> RoughPlane(Kind kind, int w, int h, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  std::vector<float> p(static_cast<std::size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      float& v = p[static_cast<std::size_t>(y) * w + x];
      switch (kind) {
        case Kind::Unit:  // luma-like samples i / 255
          v = static_cast<float>((rng() % 256) * (1.0L / 255.0L));
          break;
        case Kind::Photo:  // smooth with edges and black patches
          v = ((x / 7 + y / 5) % 4 == 0) ? 0.0f : 0.3f + 0.5f * std::sin(0.05f * x + 0.03f * y) * unit(rng) * 0.9f;
          break;
        case Kind::Wide: {  // any sign, magnitudes from subnormal to 1e30
          const int e = static_cast<int>(rng() % 240) - 140;
          v = std::ldexp(unit(rng), e) * ((rng() & 1) ? -1.0f : 1.0f);
          if (rng() % 9 == 0) v = 0.0f;
          if (rng() % 31 == 0) v = std::numeric_limits<float>::denorm_min() * static_cast<float>(rng() % 7);
          break;
        }
        case Kind::Decay:  // a bright start, then black: the recursion decays towards underflow
          v = (x < 3 || y < 2) ? 1.0f + unit(rng) : 0.0f;
          break;
        case Kind::Sparse:  // mostly black with isolated spikes
          v = rng() % 23 == 0 ? unit(rng) * 4.0f : 0.0f;
          break;
      }
    }
  return p;
}

std::uint32_t Bits(float f) {
  std::uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

// First sample where two planes differ in any bit, or -1.
long FirstDifference(const std::vector<float>& a, const std::vector<float>& b) {
  for (std::size_t i = 0; i < a.size(); ++i)
    if (Bits(a[i]) != Bits(b[i])) return static_cast<long>(i);
  return -1;
}

struct Size {
  int w, h;
};

// Rows and columns on random planes of every kind, many sizes including
// lines of one to three samples and rows longer than the recursion needs to
// decay from 1 to below the smallest double.
TEST(RecursiveGaussian, RowsAndColumnsMatchTheFrozenLongDoubleFilters) {
  const Size sizes[] = {{1, 1}, {2, 3}, {3, 2}, {1, 17}, {17, 1}, {9, 9}, {13, 7}, {37, 29}, {64, 40}, {257, 5}, {5, 301}, {3100, 3}, {4, 2600}};
  const Kind kinds[] = {Kind::Unit, Kind::Photo, Kind::Wide, Kind::Decay, Kind::Sparse};
  const double offsets[] = {0.0, 0.1234567, 1e-30, -0.5, 3e5};
  std::uint32_t seed = 1;
  for (double s : {3.0, 1.5, 0.7, 6.0}) {
    const TYvVCoefficients c = YvVCoefficients(s);
    const OracleK k(c);
    for (const Size& sz : sizes)
      for (Kind kind : kinds) {
        const auto src = RoughPlane(kind, sz.w, sz.h, seed++);
        const std::size_t n = src.size(), stride = static_cast<std::size_t>(sz.w);
        // Rows.
        std::vector<float> want(n), got(n, -1.0f);
        for (int y = 0; y < sz.h; ++y) OracleRow(k, &src[y * stride], &want[y * stride], sz.w);
        YvVRows(c, TFloatPlane{const_cast<float*>(src.data()), stride, sz.w, sz.h}, TFloatPlane{got.data(), stride, sz.w, sz.h}, 0, sz.h);
        long at = FirstDifference(want, got);
        ASSERT_EQ(at, -1) << "rows s=" << s << " " << sz.w << "x" << sz.h << " kind " << static_cast<int>(kind) << " at " << at << ": "
                          << want[at < 0 ? 0 : at] << " vs " << got[at < 0 ? 0 : at];
        // Columns, on the row result as the operation runs them, and on the
        // rough plane itself.
        const std::vector<float>* inputs[] = {&want, &src};
        for (const std::vector<float>* in : inputs) {
          const double m = offsets[seed % 5];
          std::vector<float> cw = *in, cg = *in;
          OracleColumns(k, TFloatPlane{cw.data(), stride, sz.w, sz.h}, m);
          YvVColumns(c, TFloatPlane{cg.data(), stride, sz.w, sz.h}, 0, sz.w, m);
          at = FirstDifference(cw, cg);
          ASSERT_EQ(at, -1) << "columns s=" << s << " " << sz.w << "x" << sz.h << " kind " << static_cast<int>(kind) << " m=" << m
                            << " at " << at << ": " << cw[at < 0 ? 0 : at] << " vs " << cg[at < 0 ? 0 : at];
        }
      }
  }
}

// Row ranges and column bands split anywhere give the same plane, also when
// a band starts mid-way through a vector of columns or a group of rows.
TEST(RecursiveGaussian, AnySplitGivesTheSamePlane) {
  const int w = 203, h = 61;
  const auto src = RoughPlane(Kind::Unit, w, h, 77);
  const TYvVCoefficients c = YvVCoefficients(3.0);
  const std::size_t stride = w;
  std::vector<float> whole(src.size());
  YvVRows(c, TFloatPlane{const_cast<float*>(src.data()), stride, w, h}, TFloatPlane{whole.data(), stride, w, h}, 0, h);
  std::vector<float> wholeCols = whole;
  YvVColumns(c, TFloatPlane{wholeCols.data(), stride, w, h}, 0, w, 0.2);
  for (int cut : {1, 3, 5, 8, 13, 30}) {
    std::vector<float> rows(src.size());
    const TFloatPlane in{const_cast<float*>(src.data()), stride, w, h}, out{rows.data(), stride, w, h};
    for (int y = 0; y < h; y += cut) YvVRows(c, in, out, y, std::min(h, y + cut));
    EXPECT_EQ(FirstDifference(whole, rows), -1) << cut;
    std::vector<float> cols = whole;
    for (int x = 0; x < w; x += cut) YvVColumns(c, TFloatPlane{cols.data(), stride, w, h}, x, std::min(w, x + cut), 0.2);
    EXPECT_EQ(FirstDifference(wholeCols, cols), -1) << cut;
  }
}

// A column pass fed the first rows over the whole width, then handed on in
// bands of columns to finish, gives the plane of the unbroken filter: for a
// hand-over at the top, mid-way, on the last row and after it.
TEST(RecursiveGaussian, ColumnPassFinishedInBandsGivesTheSamePlane) {
  const int w = 203, h = 61;
  const auto src = RoughPlane(Kind::Unit, w, h, 78);
  const TYvVCoefficients c = YvVCoefficients(1.5);
  const std::size_t stride = w;
  std::vector<float> whole = src;
  YvVColumns(c, TFloatPlane{whole.data(), stride, w, h}, 0, w, -0.3);
  for (int y0 : {0, 1, 8, 37, h - 1, h})
    for (int cut : {1, 9, 64, w}) {
      std::vector<float> split = src;
      const TFloatPlane plane{split.data(), stride, w, h};
      TYvVColumnPass pass(c, w);
      for (int y = 0; y < y0; ++y) pass.Forward(plane.Row(y), y == 0, y == h - 1);
      for (int x = 0; x < w; x += cut) {
        TYvVColumnPass band = pass.Part(x, std::min(cut, w - x));
        YvVColumnsFrom(band, plane, x, y0, -0.3);
      }
      EXPECT_EQ(FirstDifference(whole, split), -1) << "rows " << y0 << ", bands of " << cut;
    }
}

}  // namespace
}  // namespace silbrix
