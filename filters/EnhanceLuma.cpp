// The luma of the adaptive shadow lift.
#include <algorithm>
#include <array>
#include <cstdint>

#include "filters/AutoImageEnhance3.h"

namespace silbrix {

namespace {

struct LumaTables {
  // The extended products, exactly as the per-pixel sum forms them.
  std::array<long double, 256> r{}, g{}, b{};
  LumaTables() {
    for (int i = 0; i < 256; ++i) {
      r[i] = 0.299L * i;
      g[i] = 0.587L * i;
      b[i] = 0.114L * i;
    }
  }
  int Exact(int R, int G, int B) const {
    const long double y = r[R] + g[G] + b[B];
    return static_cast<int>(std::clamp(y, 0.0L, 255.0L));
  }
};

// The extended sum is s / 1000 with s = 299 R + 587 G + 114 B, up to the
// representation error of the three coefficients and three roundings, each
// relative 2^-64: within 1e-16 of it. Unless s is a multiple of 1000, s /
// 1000 lies at least 0.001 from every integer, so the sum truncates to
// s / 1000 in integers. The multiples (every gray pixel among them) are
// flagged for the extended sum. s / 1000 is ((s / 8) x 33555) >> 22, exact
// for every s up to 255000 and within 32 bits.
SILBRIX_SIMD_CLONES
bool LumaIntegers(const TRGB* px, std::uint8_t* y8, std::uint8_t* flag, int n) {
  std::uint8_t any = 0;
  for (int x = 0; x < n; ++x) {
    const std::uint32_t s = 299u * px[x].r + 587u * px[x].g + 114u * px[x].b;
    const std::uint32_t q = ((s >> 3) * 33555u) >> 22;
    const std::uint8_t f = q * 1000u == s;
    y8[x] = static_cast<std::uint8_t>(q);
    flag[x] = f;
    any |= f;
  }
  return any != 0;
}

const LumaTables& Luma() {
  static const LumaTables t;
  return t;
}
}  // namespace

std::uint8_t EnhanceLuma(std::uint8_t R, std::uint8_t G, std::uint8_t B) {
  return static_cast<std::uint8_t>(Luma().Exact(R, G, B));
}

void EnhanceLumaRow(const TRGB* px, std::uint8_t* y8, int n) {
  const LumaTables& luma = Luma();
  constexpr int kChunk = 256;
  std::uint8_t flag[kChunk];
  for (int x0 = 0; x0 < n; x0 += kChunk) {
    const int w = std::min(kChunk, n - x0);
    if (!LumaIntegers(px + x0, y8 + x0, flag, w)) continue;
    for (int x = 0; x < w; ++x)
      if (flag[x]) {
        const TRGB& p = px[x0 + x];
        y8[x0 + x] = static_cast<std::uint8_t>(luma.Exact(p.r, p.g, p.b));
      }
  }
}

}  // namespace silbrix
