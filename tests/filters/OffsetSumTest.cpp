#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "filters/OffsetSum.h"

namespace silbrix {
namespace {

std::uint64_t BitsOf(double d) {
  std::uint64_t u;
  std::memcpy(&u, &d, sizeof u);
  return u;
}

// Rows whose sums the row form must carry exactly as the one-by-one form:
// photo-like values, dark values (many of them fall exactly halfway between
// two sums, where the running sum's last bit decides), the 256 luma values,
// zeros, tiny and subnormal floats, and values that leave the row to the
// one-by-one form (above 1, negative, not a number), at starting sums below,
// inside and at the edges of the range where the row form applies.
TEST(OffsetSum, RowFormEqualsAddingOneByOne) {
  struct Case {
    std::string name;
    std::function<float(std::mt19937&, int)> value;
  };
  std::uniform_real_distribution<float> unit(0.0f, 1.0f), dark(0.0f, 0.02f);
  const std::vector<Case> cases = {
      {"photo-like", [&](std::mt19937& r, int) { return unit(r); }},
      {"dark", [&](std::mt19937& r, int) { return dark(r); }},
      {"luma values", [](std::mt19937& r, int) { return static_cast<float>((r() & 255) * (1.0L / 255.0L)); }},
      {"zeros and ones", [](std::mt19937& r, int) { return (r() & 1) ? 1.0f : 0.0f; }},
      {"tiny", [](std::mt19937& r, int) { return std::ldexp(static_cast<float>(r() & 0xFFFF), -(int)(r() % 150)); }},
      {"one above 1", [&](std::mt19937& r, int i) { return i == 4001 ? 1.5f : unit(r); }},
      {"one negative", [&](std::mt19937& r, int i) { return i == 17 ? -0.25f : unit(r); }},
      {"one NaN", [&](std::mt19937& r, int i) { return i == 9 ? std::numeric_limits<float>::quiet_NaN() : unit(r); }},
  };
  const double starts[] = {0.0, 3.0, 4095.75, 4096.0, 8191.5, 12345.678, 1048575.3, 5.0e6, 16777215.9, 3.2e7, 1e12};
  for (const auto& c : cases)
    for (int n : {1, 7, 8, 13, 6008}) {
      std::mt19937 rng(static_cast<unsigned>(n));
      std::vector<float> row(static_cast<std::size_t>(n));
      for (int i = 0; i < n; ++i) row[static_cast<std::size_t>(i)] = c.value(rng, i);
      for (double S : starts) {
        const double want = AddStoredRowPlain(S, row.data(), n), got = AddStoredRow(S, row.data(), n);
        EXPECT_TRUE(BitsOf(want) == BitsOf(got) || (std::isnan(want) && std::isnan(got)))
            << c.name << ", " << n << " floats from " << S << ": " << want << " vs " << got;
      }
    }
}

// A whole plane's sum row after row, crossing many binades on the way.
TEST(OffsetSum, PlaneSumsAgree) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  std::vector<float> row(4000);
  double plain = 0, fast = 0;
  for (int y = 0; y < 3000; ++y) {
    for (auto& v : row) v = (y % 7 == 3) ? unit(rng) * 0.01f : unit(rng);
    plain = AddStoredRowPlain(plain, row.data(), static_cast<int>(row.size()));
    fast = AddStoredRow(fast, row.data(), static_cast<int>(row.size()));
    ASSERT_EQ(BitsOf(plain), BitsOf(fast)) << "after row " << y;
  }
}

}  // namespace
}  // namespace silbrix
