#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/TImageEnProc.h"
#include "filters/ParallelBands.h"
#include "filters/Sharpen.h"

namespace silbrix {

namespace {

constexpr int kMaxRadius = 100;

// Integer 16.16 weights q(-R..R) of a Gaussian with standard deviation sigma.
struct Kernel {
  int R = 0;
  std::array<std::int32_t, 2 * kMaxRadius + 1> q{};
  std::int32_t At(int k) const { return q[static_cast<std::size_t>(k + kMaxRadius)]; }
};

Kernel MakeKernel(double sigma) {
  std::array<double, 2 * kMaxRadius + 1> w{};
  double sum = 0;
  for (int k = -kMaxRadius; k <= kMaxRadius; ++k) {
    const long double t = static_cast<double>(k / sigma);
    const double v = static_cast<double>(std::exp(-(t * t) / 2));
    w[static_cast<std::size_t>(k + kMaxRadius)] = v;
    sum = static_cast<double>(static_cast<long double>(sum) + v);
  }
  Kernel K;
  for (std::size_t n = 0; n < w.size(); ++n)
    K.q[n] = static_cast<std::int32_t>(std::nearbyint(static_cast<long double>(w[n]) * 65536 / sum));
  K.R = kMaxRadius;
  while (K.R > 1 && K.At(K.R) == 0 && K.At(-K.R) == 0) --K.R;
  return K;
}

// One line of n samples, `step` bytes apart in `ext`, which already holds
// R repeated edge samples on either side: out[t] for t < n * step.
// The weights sum to 65536 within half a unit per weight, so a byte input
// gives at most (32768 + 255 * 65637) >> 16 = 255: no clamp is needed.
// The kernel is symmetric (k / sigma and -k / sigma differ only in sign), so
// the two samples of a weight are added first; integer sums are exact in any
// order.
void Convolve(const Kernel& K, const std::uint8_t* ext, std::size_t len, std::size_t step, std::int32_t* acc,
              std::uint8_t* out) {
  const std::uint8_t* c = ext + static_cast<std::size_t>(K.R) * step;
  if (K.At(0) <= 32767) {
    // Every weight fits 16 bits: widening 16-bit products vectorise well.
    const auto q0 = static_cast<std::int16_t>(K.At(0));
    for (std::size_t t = 0; t < len; ++t) acc[t] = 32768 + q0 * static_cast<std::int16_t>(c[t]);
    for (int k = 1; k <= K.R; ++k) {
      const auto qk = static_cast<std::int16_t>(K.At(k));
      if (qk == 0) continue;
      const std::uint8_t* lo = c - static_cast<std::size_t>(k) * step;
      const std::uint8_t* hi = c + static_cast<std::size_t>(k) * step;
      for (std::size_t t = 0; t < len; ++t) acc[t] += qk * static_cast<std::int16_t>(lo[t] + hi[t]);
    }
  } else {
    for (std::size_t t = 0; t < len; ++t) acc[t] = 32768 + K.At(0) * c[t];
    for (int k = 1; k <= K.R; ++k) {
      const std::int32_t qk = K.At(k);
      if (qk == 0) continue;
      const std::uint8_t* lo = c - static_cast<std::size_t>(k) * step;
      const std::uint8_t* hi = c + static_cast<std::size_t>(k) * step;
      for (std::size_t t = 0; t < len; ++t) acc[t] += qk * (lo[t] + hi[t]);
    }
  }
  for (std::size_t t = 0; t < len; ++t) out[t] = static_cast<std::uint8_t>(acc[t] >> 16);
}

}  // namespace

void GaussianBlur16(TIEBitmap& bmp, double radius, int workers) {
  const int w = bmp.Width(), h = bmp.Height();
  const int C = bmp.PixelFormat() == ie24RGB ? 3 : (bmp.PixelFormat() == ie8g ? 1 : 0);
  // A deviation of 0 (or less, or not a number) has no kernel: the image
  // stays as it is rather than turning into divisions by zero.
  if (C == 0 || w <= 0 || h <= 0 || !(radius > 0)) return;
  const Kernel K = MakeKernel(radius);
  const std::size_t R = static_cast<std::size_t>(K.R), uC = static_cast<std::size_t>(C);
  const std::size_t rowBytes = static_cast<std::size_t>(w) * uC;

  ParallelBands(0, h, workers, [&](int y0, int y1) {
    std::vector<std::uint8_t> ext((static_cast<std::size_t>(w) + 2 * R) * uC);
    std::vector<std::int32_t> acc(rowBytes);
    for (int y = y0; y < y1; ++y) {
      std::uint8_t* row = bmp.GetScanLine(y);
      for (std::size_t n = 0; n < R; ++n) {
        std::memcpy(&ext[n * uC], row, uC);
        std::memcpy(&ext[(R + static_cast<std::size_t>(w) + n) * uC], row + rowBytes - uC, uC);
      }
      std::memcpy(&ext[R * uC], row, rowBytes);
      Convolve(K, ext.data(), rowBytes, uC, acc.data(), row);
    }
  });

  // Columns in strips of bytes side by side, so that every tap reads a
  // contiguous run.
  constexpr std::size_t kStrip = 256;
  const int strips = static_cast<int>((rowBytes + kStrip - 1) / kStrip);
  const std::size_t H = static_cast<std::size_t>(h);
  ParallelBands(0, strips, workers, [&](int s0, int s1) {
    std::vector<std::uint8_t> ext((H + 2 * R) * kStrip);
    std::vector<std::int32_t> acc(H * kStrip);
    std::vector<std::uint8_t> out(H * kStrip);
    for (int s = s0; s < s1; ++s) {
      const std::size_t b0 = static_cast<std::size_t>(s) * kStrip;
      const std::size_t n = std::min(kStrip, rowBytes - b0);
      for (std::size_t e = 0; e < H + 2 * R; ++e) {
        const long long y = std::clamp<long long>(static_cast<long long>(e) - static_cast<long long>(R), 0, h - 1);
        std::memcpy(&ext[e * kStrip], bmp.GetScanLine(static_cast<int>(y)) + b0, n);
      }
      Convolve(K, ext.data(), H * kStrip, kStrip, acc.data(), out.data());
      for (int y = 0; y < h; ++y) std::memcpy(bmp.GetScanLine(y) + b0, &out[static_cast<std::size_t>(y) * kStrip], n);
    }
  });
}

void TImageEnProc::Blur(double radius) {
  int x1, y1, x2, y2;
  TIEBitmap* bmp = nullptr;
  const TIEMask* mask = nullptr;
  // Gray stays gray; everything else is blurred as 24-bit colour.
  if (!BeginImageProcessing({ie24RGB, ie8g}, x1, y1, x2, y2, "Blur", bmp, mask, -1, true)) return;
  GaussianBlur16(*bmp, radius, DefaultWorkers());
  EndImageProcessing(bmp, mask);
  DoFinishWork();
}

}  // namespace silbrix
