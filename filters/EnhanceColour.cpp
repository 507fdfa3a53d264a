// The colour restoration and saturation step of the adaptive shadow lift:
// the plain path, which also decides every pixel the vector path leaves
// unsettled.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/Simd.h"
#include "filters/AutoImageEnhance3.h"

namespace silbrix {

namespace {

std::array<std::uint8_t, 256> PowerTable(long double exponent) {
  std::array<std::uint8_t, 256> t{};
  for (int i = 0; i < 256; ++i) {
    const long double v = std::nearbyintl(255.0L * std::pow(static_cast<long double>(i) / 255.0L, exponent));
    t[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(std::clamp(v, 0.0L, 255.0L));
  }
  return t;
}

}  // namespace

TEnhanceColour::TEnhanceColour(double Gamma, int Saturation)
    : t22_(PowerTable(1.0L / 2.2L)),
      tg_(PowerTable(1.0L / static_cast<long double>(Gamma))),
      k_(static_cast<double>(static_cast<long double>(Saturation) / 100.0L)),
      integer_(Saturation >= -10000 && Saturation <= 10000),
      saturation_(Saturation) {
  t22_[0] = 1;  // the divisor of the ratio is never 0
  for (std::size_t i = 0; i < 256; ++i) {
    t22f_[i] = t22_[i];
    tgf_[i] = tg_[i];
  }
  // 10000 (d k + Y) with k = S / 100, per channel and source channel:
  // red d = 0.7 R - 0.59 G - 0.11 B, green d = -0.3 R + 0.41 G - 0.11 B,
  // blue d = -0.3 R - 0.59 G + 0.89 B, and Y = 0.3 R + 0.59 G + 0.11 B.
  const std::int32_t S = integer_ ? Saturation : 0;
  const std::int32_t coef[3][3] = {{70 * S + 3000, 5900 - 59 * S, 1100 - 11 * S},
                                   {3000 - 30 * S, 41 * S + 5900, 1100 - 11 * S},
                                   {3000 - 30 * S, 5900 - 59 * S, 89 * S + 1100}};
  wide_ = integer_;
  for (std::size_t ch = 0; ch < 3; ++ch) {
    std::int64_t sum = 0;
    for (std::size_t src = 0; src < 3; ++src) {
      coef_[ch][src] = static_cast<float>(coef[ch][src]);
      sum += std::abs(static_cast<std::int64_t>(coef[ch][src])) * 255;
    }
    wide_ = wide_ && sum < (std::int64_t{1} << 24);
  }
  for (int i = 0; i < 256; ++i) {
    const std::size_t j = static_cast<std::size_t>(i);
    x_[0][j] = 0.3L * i;
    x_[1][j] = 0.59L * i;
    x_[2][j] = 0.11L * i;
    x_[3][j] = 0.7L * i;
    x_[4][j] = 0.41L * i;
    x_[5][j] = 0.89L * i;
    for (std::size_t ch = 0; ch < 3; ++ch)
      for (std::size_t src = 0; src < 3; ++src) {
        n_[ch][src][j] = coef[ch][src] * i;
        ng_[ch][src][j] = coef[ch][src] * tg_[j];
      }
  }
}

// ratio = (L2 x 255) / T22[Y] is formed in extended precision and stored as
// a double; the double division gives the same double. L2 x 255 is exact in
// either precision (24 + 8 bits), so the question is only whether rounding
// the exact quotient q first to 64 bits and then to 53 can differ from
// rounding it to 53 bits at once. That needs the 64-bit rounding to land on
// a midpoint m between adjacent doubles that q itself is not on. Scaled so
// that m = j 2^-F with j an odd 54-bit integer, q - m is a nonzero multiple
// of 2^-F / T22[Y], at least 2^-54 / 255 > 2^-62 relative to m: farther than
// the 2^-64 the 64-bit rounding can move q. So it never lands on m.
//
// T22[v] x ratio is exact in extended precision (8 + 53 bits); in double it
// rounds. Rounding is monotonic and integers are doubles, so when the double
// product p lies strictly between the integers n and n + 1, the exact one
// lies in [n, n + 1) and truncates to n. Only an integral p needs the
// extended product.
inline int TEnhanceColour::IndexFrom(int v, double ratio, float L2, int Y) const {
  const double p = t22_[static_cast<std::size_t>(v)] * ratio;
  // Below 0 the index clamps to 0; from 256 on (and an infinite ratio) to
  // 255. In between, p < 256 truncates like the exact product unless p is
  // an integer.
  const double c = p < 256.0 ? p : 255.5;
  const int n = static_cast<int>(c);
  if (__builtin_expect(n == c, 0) && p >= 0) return IndexExact(v, L2, Y);
  return n < 0 ? 0 : n;
}

int TEnhanceColour::IndexExact(int v, float L2, int Y) const {
  // ratio = (L2 x 255) / T22[Y], stored as a double; the product with
  // T22[v] is exact in extended precision.
  const double ratio = static_cast<double>(static_cast<long double>(L2) * 255.0L / t22_[static_cast<std::size_t>(Y)]);
  const long double idx = std::trunc(static_cast<long double>(t22_[static_cast<std::size_t>(v)]) * ratio);
  return static_cast<int>(std::clamp(idx, 0.0L, 255.0L));
}

int TEnhanceColour::Index(int v, float L2, int Y) const {
  return IndexFrom(v, static_cast<double>(L2) * 255.0 / t22_[static_cast<std::size_t>(Y)], L2, Y);
}

// The extended evaluation of d k + Y lies within (1 + |S| / 100) 2^-43 of
// the rational n / 10000 (the coefficients' and k's representation errors,
// the roundings to double of d and Y, the final sum), under 2^-36 for
// |S| <= 10000. Unless n / 10000 is itself a half, it lies at least 10^-4
// from every half, so both round to the same integer. Exact halves go to
// the extended expression, which decides them by its own rounding errors.
inline std::uint8_t TEnhanceColour::SaturateFrom(std::int32_t n, int R, int G, int B, int ch) const {
  // Shifted to be positive: |n| < 4.7e8 for |S| <= 10000.
  const std::uint32_t m = static_cast<std::uint32_t>(n + 5000 + 500000000);
  if (__builtin_expect(m % 10000 == 0, 0)) return SaturateExact(R, G, B, ch);
  const int r = static_cast<int>(m / 10000) - 50000;
  return static_cast<std::uint8_t>(r < 0 ? 0 : (r > 255 ? 255 : r));
}

std::uint8_t TEnhanceColour::Saturate(int R, int G, int B, int ch) const {
  if (!integer_) return SaturateExact(R, G, B, ch);
  const auto& t = n_[static_cast<std::size_t>(ch)];
  return SaturateFrom(t[0][static_cast<std::size_t>(R)] + t[1][static_cast<std::size_t>(G)] + t[2][static_cast<std::size_t>(B)], R, G, B, ch);
}

std::uint8_t TEnhanceColour::SaturateExact(int R, int G, int B, int ch) const {
  const long double Y = x_[0][R] + x_[1][G] + x_[2][B];
  long double d;
  if (ch == 0)
    d = x_[3][R] - x_[1][G] - x_[2][B];
  else if (ch == 1)
    d = -x_[0][R] + x_[4][G] - x_[2][B];
  else
    d = -x_[0][R] - x_[1][G] + x_[5][B];
  const double Yd = static_cast<double>(Y), dd = static_cast<double>(d);
  const long double rz = std::nearbyintl(static_cast<long double>(dd) * k_ + Yd);
  return static_cast<std::uint8_t>(std::clamp(rz, 0.0L, 255.0L));
}

void TEnhanceColour::ApplyOne(TRGB& px, float L2, int Y) const {
  const double ratio = static_cast<double>(L2) * 255.0 / t22_[static_cast<std::size_t>(Y)];
  const std::size_t ir = static_cast<std::size_t>(IndexFrom(px.r, ratio, L2, Y));
  const std::size_t ig = static_cast<std::size_t>(IndexFrom(px.g, ratio, L2, Y));
  const std::size_t ib = static_cast<std::size_t>(IndexFrom(px.b, ratio, L2, Y));
  const int r = tg_[ir], g = tg_[ig], b = tg_[ib];
  if (!integer_) {
    px.r = SaturateExact(r, g, b, 0);
    px.g = SaturateExact(r, g, b, 1);
    px.b = SaturateExact(r, g, b, 2);
    return;
  }
  px.r = SaturateFrom(ng_[0][0][ir] + ng_[0][1][ig] + ng_[0][2][ib], r, g, b, 0);
  px.g = SaturateFrom(ng_[1][0][ir] + ng_[1][1][ig] + ng_[1][2][ib], r, g, b, 1);
  px.b = SaturateFrom(ng_[2][0][ir] + ng_[2][1][ig] + ng_[2][2][ib], r, g, b, 2);
}

void TEnhanceColour::Apply(TRGB& px, float L2, int Y) const { ApplyOne(px, L2, Y); }

void TEnhanceColour::ApplyRow(TRGB* px, const float* L2, const std::uint8_t* Y8, int n) const {
#if SILBRIX_VBMI_ROWS
  if (wide_ && HasVbmiRows()) return ApplyRowWide(px, L2, Y8, n);
#endif
  int done = 0;
#if SILBRIX_VECTOR_TYPES
  if (wide_) done = ApplyChunks(px, L2, Y8, n);
#endif
  for (int x = done; x < n; ++x) ApplyOne(px[x], L2[x], Y8[x]);
}

}  // namespace silbrix
