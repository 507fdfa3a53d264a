#pragma once
// Writing rows of gray pixels, where byte stores were the cost.
#include <bit>
#include <cstdint>
#include <cstring>

#include "core/PixelFormat.h"

namespace silbrix {

// Sets the n pixels from p to the grays v (each pixel's three bytes to its
// gray): four pixels as three 32-bit stores instead of twelve byte stores.
inline void StoreGrayPixels(TRGB* p, const std::uint8_t* v, int n) {
  static_assert(sizeof(TRGB) == 3, "a row of pixels is a row of bytes");
  auto* out = reinterpret_cast<std::uint8_t*>(p);
  int i = 0;
  if constexpr (std::endian::native == std::endian::little) {
    for (; i + 4 <= n; i += 4, out += 12) {
      const std::uint32_t a = v[i], b = v[i + 1], c = v[i + 2], d = v[i + 3];
      const std::uint32_t w[3] = {a | a << 8 | a << 16 | b << 24, b | b << 8 | c << 16 | c << 24,
                                  c | d << 8 | d << 16 | d << 24};
      std::memcpy(out, w, 12);
    }
  }
  for (; i < n; ++i, out += 3) out[0] = out[1] = out[2] = v[i];
}

}  // namespace silbrix
