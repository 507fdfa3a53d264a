// The vector paths of the column sweeps decide lane by lane: a lane they
// settle must hold what the extended evaluation gives, and every other lane
// must be flagged for it. Lanes whose exact value lies just off a midpoint
// between floats, where a double evaluation lands on the midpoint itself
// and rounds the other way, show a decision that trusts the double.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "filters/RecursiveGaussianParts.h"

namespace silbrix {
namespace {

#if SILBRIX_VECTOR_TYPES

constexpr int kLanes = kYvVColumnLanes;

// One call of a vector helper: the coefficients and eight lanes of inputs
// (the row holds x forward and y backward).
struct Lanes {
  double a0, a1, a2, a3, m;  // a0: B2 (backward)
  float row[kLanes];
  double b1[kLanes], b2[kLanes], b3[kLanes];
};

float ForwardWant(const Lanes& c, int j) {
  return static_cast<float>(static_cast<long double>(c.a1) * c.b1[j] + c.row[j] + static_cast<long double>(c.a2) * c.b2[j] +
                            static_cast<long double>(c.a3) * c.b3[j]);
}

float BackwardWant(const Lanes& c, int j) {
  const float v = static_cast<float>(static_cast<long double>(c.a0) * c.row[j] + static_cast<long double>(c.a1) * c.b1[j] +
                                     static_cast<long double>(c.a2) * c.b2[j] + static_cast<long double>(c.a3) * c.b3[j]);
  return static_cast<float>(v + static_cast<long double>(c.m));
}

// Runs a helper on the lanes; returns the flags (nonzero: left to the exact
// path) and leaves the row as the helper leaves it.
using Helper = std::function<std::vector<std::int32_t>(bool backward, Lanes& c)>;

std::vector<std::pair<std::string, Helper>> Helpers() {
  std::vector<std::pair<std::string, Helper>> h;
  h.emplace_back("portable", [](bool backward, Lanes& c) {
    std::vector<std::int32_t> flag(kLanes);
    double nb[kLanes];
    if (backward)
      YvVColumnsBackwardVector(c.a0, c.a1, c.a2, c.a3, c.m, c.b1, c.b2, c.b3, c.row, nb, flag.data(), kLanes);
    else
      YvVColumnsForwardVector(c.a1, c.a2, c.a3, c.b1, c.b2, c.b3, c.row, nb, flag.data(), kLanes);
    return flag;
  });
#if SILBRIX_AVX512_COLUMNS
  if (YvVHasAvx512Columns())
    h.emplace_back("avx512", [](bool backward, Lanes& c) {
      std::vector<std::int32_t> flag(kLanes), out(kLanes);
      std::int32_t groups[1];
      double nb[kLanes];
      const int n = backward ? YvVColumnsBackwardAvx512(c.a0, c.a1, c.a2, c.a3, c.m, c.b1, c.b2, c.b3, c.row, nb, flag.data(), groups, kLanes)
                             : YvVColumnsForwardAvx512(c.a1, c.a2, c.a3, c.b1, c.b2, c.b3, c.row, nb, flag.data(), groups, kLanes);
      if (n == 1) out = flag;  // flags are written only for listed groups
      return out;
    });
#endif
  return h;
}

std::uint32_t Bits(float f) {
  std::uint32_t b;
  std::memcpy(&b, &f, sizeof b);
  return b;
}

// Lane 0 of each case is the crafted one; the other lanes carry ordinary
// values of a photo's sweep.
std::vector<Lanes> Cases(bool backward) {
  const double e24 = 0x1p-24, e60 = 0x1p-60;
  std::vector<Lanes> cases;
  auto add = [&](double a0, double a1, double a2, double a3, double m, float row, double b1, double b2, double b3) {
    Lanes c{a0, a1, a2, a3, m, {}, {}, {}, {}};
    std::mt19937 rng(static_cast<std::uint32_t>(cases.size()) + 17);
    std::uniform_real_distribution<double> u(0.0, 8.0);
    for (int j = 0; j < kLanes; ++j) {
      c.row[j] = static_cast<float>(u(rng) / 8.0);
      c.b1[j] = static_cast<float>(u(rng));
      c.b2[j] = static_cast<float>(u(rng));
      c.b3[j] = static_cast<float>(u(rng));
    }
    c.row[0] = row;
    c.b1[0] = b1;
    c.b2[0] = b2;
    c.b3[0] = b3;
    cases.push_back(c);
  };
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  if (!backward) {
    // 1 + 2^-24 + 2^-60 rounds up; its double, the midpoint, rounds to even.
    add(0, 1 + e24, e60, 0, 0, 0.0f, 1, 1, 0);
    add(0, -(1 + e24), -e60, 0, 0, 0.0f, 1, 1, 0);
    // 1 + 3 2^-24 - 2^-60 rounds down; the midpoint rounds up to even.
    add(0, 1 + 3 * e24, -e60, 0, 0, 0.0f, 1, 1, 0);
    // The same after a cancellation with x: 2 - 1 + 2^-24 + 2^-60.
    add(0, 2, e24, e60, 0, -1.0f, 1, 1, 1);
    // Zeros of either sign, a NaN and an infinity.
    add(0, 0.5, -0.25, 0.125, 0, -0.0f, -0.0, 0.0, -0.0);
    add(0, 0.5, -0.25, 0.125, 0, 0.0f, -0.0, -0.0, 0.0);
    add(0, 0.5, -0.25, 0.125, 0, 1.0f, nan, 1, 1);
    add(0, 0.5, -0.25, 0.125, 0, 1.0f, inf, 1, 1);
  } else {
    // The first rounding: B2 y = 1 + 2^-24, a1 b1 = 2^-60.
    add(1 + e24, e60, 0, 0, 0, 1.0f, 1, 0, 0);
    add(1 + e24, -e60, 0, 0, 0, -1.0f, -1, 0, 0);
    // The second: v = 1 exactly, v + m = 1 + 2^-24 + 2^-60, and one that
    // rounds down where its double rounds up.
    add(1, 0, 0, 0, e24 + e60, 1.0f, 0, 0, 0);
    add(1, 0, 0, 0, -(e24 + e60), static_cast<float>(1 + 4 * e24), 0, 0, 0);
    add(1, 0, 0, 0, -(e24 + e60), -1.0f, 0, 0, 0);
    add(0.5, -0.25, 0.125, 0.0625, 0, -0.0f, -0.0, 0.0, -0.0);
    add(0.5, -0.25, 0.125, 0.0625, -0.0, 0.0f, 0.0, -0.0, 0.0);
    add(0.5, -0.25, 0.125, 0.0625, 0.1, 1.0f, nan, 1, 1);
    add(0.5, -0.25, 0.125, 0.0625, inf, 1.0f, 1, 1, 1);
  }
  return cases;
}

TEST(RecursiveGaussian, VectorColumnStepsDecideAsLongDouble) {
  for (const auto& [name, helper] : Helpers())
    for (bool backward : {false, true}) {
      // The crafted lanes: whatever is settled is right, and the lanes a
      // double alone would get wrong are left to the exact path.
      for (const Lanes& original : Cases(backward)) {
        Lanes c = original;
        const std::vector<std::int32_t> flag = helper(backward, c);
        for (int j = 0; j < kLanes; ++j) {
          const float want = backward ? BackwardWant(original, j) : ForwardWant(original, j);
          if (flag[static_cast<std::size_t>(j)]) {
            EXPECT_EQ(Bits(c.row[j]), Bits(original.row[j])) << name << ": a flagged lane keeps its input";
          } else if (std::isnan(want)) {
            ADD_FAILURE() << name << " backward " << backward << ": a NaN lane was settled";
          } else {
            EXPECT_EQ(Bits(c.row[j]), Bits(want)) << name << " backward " << backward << " lane " << j << ": " << c.row[j] << " vs " << want;
          }
        }
      }
      // Ordinary values of both scales: nearly every lane is settled here.
      for (double s : {3.0, 1.5}) {
        const TYvVCoefficients k = YvVCoefficients(s);
        std::mt19937 rng(7);
        std::uniform_real_distribution<double> u(0.0, 1.0);
        int flagged = 0, lanes = 0;
        for (int call = 0; call < 2000; ++call) {
          Lanes c{static_cast<double>(static_cast<long double>(k.B) * k.B), k.a1, k.a2, k.a3, 0.0123456789, {}, {}, {}, {}};
          for (int j = 0; j < kLanes; ++j) {
            c.row[j] = static_cast<float>(u(rng));
            c.b1[j] = static_cast<float>(u(rng) * 9);
            c.b2[j] = static_cast<float>(u(rng) * 9);
            c.b3[j] = static_cast<float>(u(rng) * 9);
          }
          const Lanes original = c;
          const std::vector<std::int32_t> flag = helper(backward, c);
          for (int j = 0; j < kLanes; ++j, ++lanes) {
            if (flag[static_cast<std::size_t>(j)]) {
              ++flagged;
              continue;
            }
            const float want = backward ? BackwardWant(original, j) : ForwardWant(original, j);
            ASSERT_EQ(Bits(c.row[j]), Bits(want)) << name << " s=" << s << " backward " << backward;
          }
        }
        EXPECT_LT(flagged, lanes / 1000) << name << " s=" << s << " backward " << backward;
      }
    }
}

#endif

}  // namespace
}  // namespace silbrix
