/*
 * Fills a 24-bit bitmap with a repeatable synthetic photo. It has a diagonal gradient with a sine
 * ripple, tiled edge regions that shift the outer channels apart, and noise of ±8 per channel from
 * a seeded generator.
 */
#include "BenchSupport.h"

#include <cmath>
#include <random>

namespace silbrix::bench {

void MakePhotoLike(TIEBitmap& bmp, int w, int h, std::uint32_t seed) {
  bmp.Allocate(w, h, ie24RGB);
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> noise(-8, 8);
  auto clamp = [](int v) { return static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); };
  for (int y = 0; y < h; ++y) {
    TRGB* row = bmp.Row24(y);
    for (int x = 0; x < w; ++x) {
      const double fx = static_cast<double>(x) / w, fy = static_cast<double>(y) / h;
      const int base = static_cast<int>(40 + 150 * fx * (1 - 0.4 * fy) + 30 * std::sin(fx * 17 + fy * 9));
      // Tiles of 211 x 157 pixels; every fourth diagonal band of tiles is an edge.
      const bool edge = ((x / 211) + (y / 157)) % 4 == 0;
      // A braced list evaluates left to right, so each seed draws the noise in one fixed order.
      row[x] = TRGB{clamp(base - 30 + noise(rng) - (edge ? 25 : 0)), clamp(base + noise(rng)),
                    clamp(base + 25 + noise(rng) + (edge ? 45 : 0))};
    }
  }
}

}  // namespace silbrix::bench
