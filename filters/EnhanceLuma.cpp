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
  // The same products rounded to double, for the fast path.
  std::array<double, 256> rd{}, gd{}, bd{};
  LumaTables() {
    for (int i = 0; i < 256; ++i) {
      r[i] = 0.299L * i;
      g[i] = 0.587L * i;
      b[i] = 0.114L * i;
      rd[i] = static_cast<double>(r[i]);
      gd[i] = static_cast<double>(g[i]);
      bd[i] = static_cast<double>(b[i]);
    }
  }
  int Exact(int R, int G, int B) const {
    const long double y = r[R] + g[G] + b[B];
    return static_cast<int>(std::clamp(y, 0.0L, 255.0L));
  }
  // The double sum is within 1e-12 of the extended one; only where it lies
  // near an integer can the truncations differ, and there the extended sum
  // decides. Gray pixels always land there.
  int operator()(int R, int G, int B) const {
    const double y = rd[R] + gd[G] + bd[B];
    const int i = static_cast<int>(y);  // y >= 0
    const double f = y - i;
    if (f > 1e-7 && f < 1.0 - 1e-7 && i < 255) return i;
    return Exact(R, G, B);
  }
};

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
  for (int x = 0; x < n; ++x) y8[x] = static_cast<std::uint8_t>(luma(px[x].r, px[x].g, px[x].b));
}

}  // namespace silbrix
