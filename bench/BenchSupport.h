#pragma once
#include <cstdint>

#include "core/TIEBitmap.h"

namespace silbrix::bench {

constexpr int kW = 6000, kH = 4000;
// A deterministic photo-like colour image: smooth gradients, edges, texture.
void MakePhotoLike(TIEBitmap& bmp, int w = kW, int h = kH, std::uint32_t seed = 7);
// Mpixel/s counter value for N pixels processed per iteration.
inline double Mpix(int w, int h) { return static_cast<double>(w) * h / 1e6; }

}  // namespace silbrix::bench
