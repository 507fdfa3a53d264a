// The vector path of the colour restoration and saturation step.
#include <cstdint>
#include <cstring>

#include "core/Simd.h"
#include "filters/AutoImageEnhance3.h"

#if SILBRIX_VECTOR_TYPES
#pragma GCC diagnostic ignored "-Wpsabi"  // the vector helpers are all inlined

namespace silbrix {

namespace {
constexpr int kLanes = 8;  // two AVX2 vectors, or one AVX-512 vector
typedef std::int32_t I8 __attribute__((vector_size(4 * kLanes)));
typedef std::uint32_t U8 __attribute__((vector_size(4 * kLanes)));

// The restoration indices of n pixels (n a multiple of 4) from T22[Y] and
// T22 of each channel (t[0..2]): idx = Trunc(T22[v] ratio) clamped, as in
// IndexFrom, with a flag where the double product is integral in range.
// Four lanes: the comparisons of doubles stay single AVX2 instructions.
typedef double V4 __attribute__((vector_size(32)));
typedef std::int64_t M4 __attribute__((vector_size(32)));
typedef std::int32_t I4 __attribute__((vector_size(16)));
typedef float F4 __attribute__((vector_size(16)));
SILBRIX_SIMD_CLONES
void IndexVector(const float* L2, const double* tY, const double* const* t, std::int32_t* const* idx, std::int32_t* flag, int n) {
  for (int x = 0; x < n; x += 4) {
    F4 l2;
    std::memcpy(&l2, L2 + x, sizeof l2);
    V4 ty;
    std::memcpy(&ty, tY + x, sizeof ty);
    const V4 ratio = __builtin_convertvector(l2, V4) * 255.0 / ty;
    I4 f = {};
    for (int ch = 0; ch < 3; ++ch) {
      V4 tv;
      std::memcpy(&tv, t[ch] + x, sizeof tv);
      const V4 p = tv * ratio;
      V4 c = p < 256.0 ? p : 255.5;
      c = c > -1.0 ? c : -1.0;
      const I4 ni = __builtin_convertvector(c, I4);
      const V4 back = __builtin_convertvector(ni, V4);
      f |= __builtin_convertvector((back == c) & (p >= 0), I4);
      const I4 zero = {};
      const I4 out = ni < zero ? zero : ni;
      std::memcpy(idx[ch] + x, &out, sizeof out);
    }
    std::memcpy(flag + x, &f, sizeof f);
  }
}

// 10000 x (d k + Y) of each channel is (100 - S)(30 r + 59 g + 11 b) + 100 S c
// (d = c - Y in hundredths); its rounding to an integer, clamped, for n
// pixels (n a multiple of kLanes), with a flag on exact halves.
SILBRIX_SIMD_CLONES
void SaturateVector(std::int32_t S, std::int32_t* const* rgb, std::int32_t* flag, int n) {
  const std::int32_t K = 100 - S, S100 = 100 * S;
  for (int x = 0; x < n; x += kLanes) {
    I8 c[3];
    for (int ch = 0; ch < 3; ++ch) std::memcpy(&c[ch], rgb[ch] + x, sizeof c[ch]);
    const I8 ky = K * (30 * c[0] + 59 * c[1] + 11 * c[2]);
    I8 f = {};
    for (int ch = 0; ch < 3; ++ch) {
      // Shifted to be positive: |n| < 5.2e8 for |S| <= 10000.
      const U8 m = reinterpret_cast<U8>(ky + S100 * c[ch] + (5000 + 600000000));
      const U8 q = m / 10000u;
      f |= reinterpret_cast<I8>(q * 10000u == m);
      I8 r = reinterpret_cast<I8>(q) - 60000;
      r = r < 0 ? 0 : r;
      r = r > 255 ? 255 : r;
      std::memcpy(rgb[ch] + x, &r, sizeof r);
    }
    std::memcpy(flag + x, &f, sizeof f);
  }
}
}  // namespace

// Whole chunks of 64 pixels of the integer saturation step; returns the
// number of pixels done.
int TEnhanceColour::ApplyChunks(TRGB* px, const float* L2, const std::uint8_t* Y8, int n) const {
  constexpr int kChunk = 64;
  alignas(32) double tY[kChunk], t[3][kChunk];
  alignas(32) std::int32_t idx[3][kChunk], flag[kChunk], Y[kChunk];
  const double* tp[3] = {t[0], t[1], t[2]};
  std::int32_t* ip[3] = {idx[0], idx[1], idx[2]};
  for (int x0 = 0; x0 + kChunk <= n; x0 += kChunk) {
    TRGB* p = px + x0;
    const float* l2 = L2 + x0;
    for (int i = 0; i < kChunk; ++i) Y[i] = Y8[x0 + i];
    for (int i = 0; i < kChunk; ++i) {
      tY[i] = t22d_[static_cast<std::size_t>(Y[i])];
      t[0][i] = t22d_[p[i].r];
      t[1][i] = t22d_[p[i].g];
      t[2][i] = t22d_[p[i].b];
    }
    IndexVector(l2, tY, tp, ip, flag, kChunk);
    for (int i = 0; i < kChunk; ++i)
      if (__builtin_expect(flag[i] != 0, 0)) {
        idx[0][i] = IndexExact(p[i].r, l2[i], Y[i]);
        idx[1][i] = IndexExact(p[i].g, l2[i], Y[i]);
        idx[2][i] = IndexExact(p[i].b, l2[i], Y[i]);
      }
    for (int ch = 0; ch < 3; ++ch)
      for (int i = 0; i < kChunk; ++i) idx[ch][i] = tg_[static_cast<std::size_t>(idx[ch][i])];
    SaturateVector(saturation_, ip, flag, kChunk);
    for (int i = 0; i < kChunk; ++i) {
      if (__builtin_expect(flag[i] != 0, 0)) {
        // Recomputed from the restored channels, kept in px until now.
        TRGB q = p[i];
        ApplyOne(q, l2[i], Y[i]);
        p[i] = q;
        continue;
      }
      p[i].r = static_cast<std::uint8_t>(idx[0][i]);
      p[i].g = static_cast<std::uint8_t>(idx[1][i]);
      p[i].b = static_cast<std::uint8_t>(idx[2][i]);
    }
  }
  return n - n % kChunk;
}

}  // namespace silbrix
#endif
