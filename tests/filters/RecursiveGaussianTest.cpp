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
#include "filters/RecursiveGaussianParts.h"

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

#if SILBRIX_FMA_ROWS || SILBRIX_AVX512_ROWS
// The rows' vector paths that this processor has, each taken step by step
// (lane j of step i at lanes * i + j).
using RowStepsFn = void (*)(const Extended&, bool, int, const double*, const double*, const double*, const double*, double*,
                            float*, YvVRowPath);
struct RowStepper {
  const char* name;
  std::size_t lanes;
  RowStepsFn steps;
};
std::vector<RowStepper> RowSteppers() {
  std::vector<RowStepper> s;
#if SILBRIX_FMA_ROWS
  if (YvVHasFmaRows()) s.push_back({"AVX2", 4, static_cast<RowStepsFn>(YvVRowStepsFma)});
#endif
#if SILBRIX_AVX512_ROWS
  if (YvVHasAvx512Rows()) s.push_back({"AVX-512", 8, YvVRowStepsAvx512});
#endif
  return s;
}

// The vector rows' decisions lane by lane against long double, on steps
// where a loose decision shows: the row outputs alone rarely do, since a
// double state one unit off seldom changes a float.
TEST(RecursiveGaussian, VectorRowStepsDecideAsLongDouble) {
  if (RowSteppers().empty()) GTEST_SKIP() << "no vector rows here";
  struct Step {
    double s;
    bool backward;
    double x, u1, u2, u3;
  };
  // States from random rows where the extended sum rounds to another double
  // than the exact sum would (by 0.03 to 0.76 x 2^-64 of the terms'
  // magnitudes), and where it does so just below a power of two; then zeros
  // of either sign, tiny and subnormal states.
  std::vector<Step> steps = {
      {3.0, false, -0x1.80092p-3, 0x1.01fcebbfe332ap+0, 0x1.eb388aa0f37cap+0, 0x1.f871777b25d3ap+0},
      {3.0, false, 0x1.26eee8p-1, -0x1.4aaa0e3e4024bp+0, -0x1.19328e4fa808ap+1, -0x1.6be68a6a37086p+1},
      {3.0, false, 0x1.2f95cp-4, 0x1.4d2dd8fe9450cp+1, 0x1.051378a70233ap+1, 0x1.1facccd203b1fp+1},
      {3.0, false, 0x1.cc077cp-1, -0x1.ccec23132f0c1p+1, -0x1.841b182a2d33ap+1, -0x1.13f6f5b71133ep+1},
      {3.0, true, -0x1.fa96d6p-1, 0x1.bc690a1f1cb15p-7, 0x1.caf95ea32b1a6p-7, 0x1.358b1ed265667p-7},
      {3.0, true, 0x1.8a6c7p-2, 0x1.e978722e0ebb2p-9, 0x1.8e18a63d81815p-7, 0x1.1e77b1ef87f6ap-7},
      {3.0, true, -0x1.700cd4p-2, 0x1.231d6ca8f1215p-6, 0x1.65cc8934f3728p-5, 0x1.46b5de3cdb4fdp-4},
      {3.0, true, 0x1.3a6fc4p-1, 0x1.4870a52633c16p-8, 0x1.ea6df7a3132a8p-7, 0x1.776d7cbe62266p-7},
      {1.5, false, -0x1.609a2p-3, -0x1.73858fe80f201p-2, -0x1.e39e88eff32c5p+0, -0x1.7022fc4d64c0cp+0},
      {1.5, false, -0x1.3d3baep-1, 0x1.b2e650f6afa8dp-1, 0x1.052b490b26cbp-1, 0x1.4e2bd0609ad5fp-2},
      {1.5, false, 0x1.a7bfbcp-1, -0x1.3a3a6f0fea091p+0, -0x1.f50e301b70ccfp-1, -0x1.37625cec2842ep-1},
      {1.5, false, 0x1.c4e6bp-2, -0x1.bbd43fbc9ed1bp-2, -0x1.d5dc0220aca56p-5, -0x1.3916a4c8bf2a2p+0},
      {1.5, true, 0x1.5452fp-2, -0x1.7bb5394b4af43p-4, -0x1.2d822991e18fdp-3, -0x1.0f2de26f32219p-3},
      {1.5, true, 0x1.c5c3dp-2, -0x1.76008adb718a7p-4, -0x1.5288e9b799876p-4, -0x1.dd1012e88d569p-5},
      {1.5, true, -0x1.26b98ap-1, 0x1.2fc28f3f465a8p-3, 0x1.f02130ac204b6p-3, 0x1.a5e8d55ca5c71p-2},
      {1.5, true, 0x1.1f838cp-1, -0x1.20ff5ba56d616p-11, 0x1.17b9481317f47p-4, 0x1.256e89711e92ep-3},
      {0.7, false, -0x1.98b118p-3, 0x1.75bd29f346e2dp-1, -0x1.a5d0bb8aaf5f6p-2, 0x1.2281abc21cbb7p-1},
      {0.7, true, -0x1.1061bp-3, 0x1.9f08ca3fae30dp-2, -0x1.fb8ac493c4558p-2, -0x1.c280176a59c75p-2},
      // The exact sum rounds to 1, the extended one to the double below.
      {3.0, false, 0.0, 0x1.c7c37eb8f93b5p-1, 0x1.63c8a64b31c3p-1, 0x1.d18dfabed8652p-1},
      {3.0, true, 0.0, 0x1.f77a1acdc429dp-1, 0x1.ae539189f3ea7p-1, 0x1.b83484b8bfa59p-1},
      {1.5, false, 0.0, 0x1.4781c6c0d26fdp+0, 0x1.1c0351e74cf25p-1, 0x1.286dd2318deb2p-1},
      {1.5, true, 0.0, 0x1.65bc6550e9979p+0, 0x1.d5e6d2a7c6becp-1, 0x1.4699d7c19cf8dp-1},
      {3.0, false, -0.0, -0.0, -0.0, -0.0},
      {3.0, false, -0.0, 0.0, -0.0, -0.0},
      {3.0, false, -0.0, -0.0, 0.0, -0.0},  // every term -0 (a2 < 0): the sum is -0
      {1.5, true, -0.0, -0.0, 0.0, -0.0},
      {1.5, true, -0.0, -0.0, -0.0, -0.0},
      {3.0, false, 0.0, 0x1p-1000, 0x1.8p-1001, 0x1p-1002},
      {3.0, true, 0.0, -0x1.4p-990, -0x1.8p-991, -0x1p-992},
      {3.0, false, 0.0, 0x1p-1074, 0x1p-1074, 0x1p-1074},
      {3.0, false, 0.0, 0x1.8p-1021, 0x1.3p-1020, 0x1.7p-1021},
      {3.0, false, 0.0, 0x1.8p-1021, 0x1.8p-1021, 0x1.8p-1021},
      {3.0, false, 0.0, 0x1.9000000000003p-1021, 0x1.8000000000005p-1021, 0x1.7000000000001p-1021},
      {1.5, true, 0.0, 0x1.a000000000007p-1021, 0x1.8000000000003p-1021, 0x1.4p-1021},
      // Runs of the same inputs but for the oldest state.
      {3.0, false, 0.0, 0x64p-1074, 0x64p-1074, 0x64p-1074},
      {3.0, false, 0.0, 0x64p-1074, 0x64p-1074, 0x12cp-1074},
      {1.5, true, 0.0, 0x64p-1074, 0x64p-1074, 0x64p-1074},
      {1.5, true, 0.0, 0x64p-1074, 0x64p-1074, 0x12cp-1074},
      {1.5, false, -0.0, -0x0.0000000123457p-1022, 0x0.1p-1022, -0x1.4p-1030},
      {0.7, true, 0.0, 0x1.2345p-980, -0x1.8p-981, 0x1p-990},
      {3.0, false, 0.0, 0x1.1p-140, 0x1.3p-141, 0x1.7p-142},
      {1.5, true, -0.0, -0x1.9p-135, -0x1.1p-136, -0x1p-137},
      {1.5, true, 0x1p-149, 0x1p-1074, 0.0, 0.0},
  };
  // Results that round to a midpoint between floats (in the normal and the
  // subnormal range, and the one above the largest float) while the exact
  // and the extended value lie off it (on both sides where found): one product alone,
  // a u with u found next to m / a.
  const double mids[] = {1.0 + 0x1p-24, -(0.75 + 0x1p-25), 0x1.fffffep127 + 0x1p103, 0x1p-126 - 0x1p-150, 0x401p-150, -0x3p-150};
  for (double s : {3.0, 1.5})
    for (bool backward : {false, true})
      for (double m : mids) {
        const TYvVCoefficients c = YvVCoefficients(s);
        int sides = 0;
        for (int term = 0; term < 3; ++term) {
          const double a = term == 0 ? c.a1 : term == 1 ? c.a2 : c.a3;
          const double up = m / a > 0 ? INFINITY : -INFINITY;
          double u = m / a;
          for (int i = 0; i < 200; ++i) u = std::nextafter(u, -up);
          for (int i = 0; i < 400; ++i, u = std::nextafter(u, up)) {
            const double off = std::fma(a, u, -m);
            const int side = off > 0 ? 1 : 2;
            if (a * u != m || off == 0 || static_cast<long double>(a) * u == m) continue;
            sides |= side;
            steps.push_back({s, backward, 0.0, term == 0 ? u : 0.0, term == 1 ? u : 0.0, term == 2 ? u : 0.0});
          }
        }
        ASSERT_NE(sides, 0) << m;
      }
  // Each group of one scale and sweep as a run of steps, each state in
  // every lane beside the next ones in the others.
  for (double s : {3.0, 1.5, 0.7})
    for (bool backward : {false, true}) {
      std::vector<Step> group;
      for (const Step& st : steps)
        if (st.s == s && st.backward == backward) group.push_back(st);
      const TYvVCoefficients c = YvVCoefficients(s);
      const OracleK k(c);
      const std::size_t n = group.size();
      for (const RowStepper& stepper : RowSteppers())
      for (std::size_t L = stepper.lanes, lane = 0; lane < L; ++lane) {
        std::vector<double> x(L * n), u1(L * n), u2(L * n), u3(L * n), v(L * n);
        std::vector<float> f(L * n);
        for (std::size_t i = 0; i < n; ++i)
          for (std::size_t j = 0; j < L; ++j) {
            const Step& o = group[(i + (j + L - lane) % L) % n];
            x[L * i + j] = o.x;
            u1[L * i + j] = o.u1;
            u2[L * i + j] = o.u2;
            u3[L * i + j] = o.u3;
          }
        stepper.steps(Extended(c), backward, static_cast<int>(n), x.data(), u1.data(), u2.data(), u3.data(), v.data(), f.data(),
                      YvVRowPath::kAsRows);
        for (std::size_t i = 0; i < L * n; ++i) {
          const long double e = backward ? k.B2 * x[i] + k.a1 * u1[i] + k.a2 * u2[i] + k.a3 * u3[i]
                                         : k.a1 * u1[i] + x[i] + k.a2 * u2[i] + k.a3 * u3[i];
          const double wantV = static_cast<double>(e);
          EXPECT_EQ(std::memcmp(&v[i], &wantV, sizeof wantV), 0) << stepper.name << " s=" << s << " backward " << backward
                                                                  << " step " << i / L << " lane " << i % L << ": " << v[i]
                                                                  << " vs " << wantV;
          EXPECT_EQ(Bits(f[i]), Bits(static_cast<float>(e)))
              << stepper.name << " s=" << s << " step " << i / L << " lane " << i % L << ": " << f[i];
        }
      }
    }
}

// Every way the vector rows decide, lane by lane against long double, on
// runs of steps of the kinds a row meets: photo values around the steady
// state, edges where the new sample or an older state outweighs the rest
// (the terms out of their usual order of size), zeros, and tails decaying
// through the float grid's coarse band down to subnormal doubles, and
// single products a few units from a midpoint between floats (normal, or
// in the coarse band below 2^-126), where double and float round apart.
TEST(RecursiveGaussian, VectorRowStepsDecideAsLongDoubleOnEveryPath) {
  if (RowSteppers().empty()) GTEST_SKIP() << "no vector rows here";
  enum Kind { kSteady, kBrightEdge, kDarkEdge, kRinging, kZeros, kTail, kSubnormal, kMidpoint, kKinds };
  const char* const names[] = {"steady", "bright edge", "dark edge", "ringing", "zeros", "tail", "subnormal", "midpoint"};
  std::mt19937_64 rng(20);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const auto sample = [&] { return static_cast<double>(static_cast<float>(std::round(unit(rng) * 255) / 255)); };
  for (const RowStepper& stepper : RowSteppers())
  for (double s : {3.0, 1.5, 0.7})
    for (bool backward : {false, true}) {
      const TYvVCoefficients c = YvVCoefficients(s);
      const OracleK k(c);
      const double gain = backward ? 1.0 / static_cast<double>(k.B) : static_cast<double>(k.B);
      const std::size_t L = stepper.lanes;
      for (int kind = 0; kind < kKinds; ++kind) {
        constexpr int kSteps = 400;
        std::vector<double> x(L * kSteps), u1(L * kSteps), u2(L * kSteps), u3(L * kSteps), v(L * kSteps);
        std::vector<float> f(L * kSteps);
        for (std::size_t i = 0; i < x.size(); ++i) {
          const double level = sample() / gain, jitter = 1.0 + 0.2 * (unit(rng) - 0.5);
          const double tiny = std::ldexp(1.0 + unit(rng), -static_cast<int>(124 + unit(rng) * 900));
          switch (kind) {
            case kSteady: x[i] = sample(), u1[i] = level * jitter, u2[i] = level, u3[i] = level / jitter; break;
            case kBrightEdge: x[i] = 1.0 - sample() * 0.5, u1[i] = level * 0.01, u2[i] = level * 0.02, u3[i] = level * 0.005; break;
            case kDarkEdge: x[i] = 0.0, u1[i] = level * 0.05 * jitter, u2[i] = level * 0.4, u3[i] = level; break;
            case kRinging: x[i] = sample() * 0.01, u1[i] = level * 0.1, u2[i] = level * 0.3 * jitter, u3[i] = level * 5; break;
            case kZeros:
              x[i] = i % 3 ? 0.0 : -0.0, u1[i] = i % 5 ? 0.0 : -0.0, u2[i] = i % 7 ? -0.0 : 0.0, u3[i] = i % 2 ? 0.0 : -0.0;
              break;
            case kTail: x[i] = 0.0, u1[i] = tiny * jitter, u2[i] = tiny, u3[i] = tiny / jitter; break;
            case kSubnormal:
              x[i] = 0.0, u1[i] = std::ldexp(std::floor(unit(rng) * 300), -1074), u2[i] = std::ldexp(std::floor(unit(rng) * 300), -1074),
              u3[i] = std::ldexp(std::floor(unit(rng) * 300), -1074);
              break;
            case kMidpoint: {
              const double odd = 2.0 * std::floor(unit(rng) * 0x1p22) + 1.0;
              // The same term and range in all lanes of a step: one lane
              // unsettled would send them all the careful way.
              const std::size_t step = i / L;
              const double m = step % 2 ? std::ldexp(1.0 + odd * 0x1p-24, static_cast<int>(unit(rng) * 40) - 20) : odd * 0x1p-150;
              const int term = static_cast<int>(step / 2 % 3);
              const double a = term == 0 ? c.a1 : term == 1 ? c.a2 : c.a3;
              double u = m / a;
              for (int n = static_cast<int>(unit(rng) * 7) - 3; n != 0; n += n > 0 ? -1 : 1) u = std::nextafter(u, n > 0 ? INFINITY : -INFINITY);
              x[i] = 0.0, u1[i] = term == 0 ? u : 0.0, u2[i] = term == 1 ? u : 0.0, u3[i] = term == 2 ? u : 0.0;
              break;
            }
          }
          if (backward && x[i] != 0.0) x[i] = static_cast<double>(static_cast<float>(x[i] * 2.0 - 0.5));
        }
        for (YvVRowPath path : {YvVRowPath::kAsRows, YvVRowPath::kFast, YvVRowPath::kFull}) {
          stepper.steps(Extended(c), backward, kSteps, x.data(), u1.data(), u2.data(), u3.data(), v.data(), f.data(), path);
          int wrong = 0;
          for (std::size_t i = 0; i < x.size(); ++i) {
            const long double e = backward ? k.B2 * x[i] + k.a1 * u1[i] + k.a2 * u2[i] + k.a3 * u3[i]
                                           : k.a1 * u1[i] + x[i] + k.a2 * u2[i] + k.a3 * u3[i];
            const double wantV = static_cast<double>(e);
            const bool ok = std::memcmp(&v[i], &wantV, sizeof wantV) == 0 && Bits(f[i]) == Bits(static_cast<float>(e));
            if (!ok && ++wrong <= 3)
              ADD_FAILURE() << stepper.name << " s=" << s << (backward ? " backward " : " forward ") << names[kind] << " path "
                            << static_cast<int>(path) << " step " << i / L << " lane " << i % L << ": " << v[i] << " vs "
                            << wantV;
          }
        }
      }
    }
}
#endif

}  // namespace
}  // namespace silbrix
