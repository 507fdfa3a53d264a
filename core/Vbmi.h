#pragma once
// AVX-512 byte-permute helpers for rows of packed pixels. Include only where
// SILBRIX_VBMI_ROWS is set; code that uses them goes between
// SILBRIX_VBMI_BEGIN and SILBRIX_VBMI_END, which compile it for avx512f,
// avx512bw, avx512dq and avx512vbmi.
//
// GCC 12 takes the deliberately undefined start values inside several
// AVX-512 intrinsics for uninitialised reads once they are inlined; the
// warning is located in its own header, so it is turned off before it.
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

#include <cstdint>

#if defined(__clang__)
#define SILBRIX_VBMI_BEGIN \
  _Pragma("clang attribute push(__attribute__((target(\"avx512f,avx512bw,avx512dq,avx512vbmi\"))), apply_to = function)")
#define SILBRIX_VBMI_END _Pragma("clang attribute pop")
#else
#define SILBRIX_VBMI_BEGIN \
  _Pragma("GCC push_options") _Pragma("GCC target(\"avx512f,avx512bw,avx512dq,avx512vbmi\")")
#define SILBRIX_VBMI_END _Pragma("GCC pop_options")
#endif

SILBRIX_VBMI_BEGIN

namespace silbrix::vbmi {

// The byte permutes that split 64 packed pixels (b, g, r) into one vector
// per channel and join them back.
struct TShuffles {
  // Channel c of pixel i is byte 3 i + c: below 128 it comes from the first
  // two vectors (split[c][0]), from 128 on from the third (split[c][1],
  // lanes fromThird[c]).
  std::uint8_t split[3][2][64];
  std::uint64_t fromThird[3];
  // Byte l of output vector z is channel j % 3 of pixel j / 3, j = 64 z + l:
  // blue and green through join[z][0] from (blue, green), red through
  // join[z][1] (lanes fromRed[z]).
  std::uint8_t join[3][2][64];
  std::uint64_t fromRed[3];
};

constexpr TShuffles MakeShuffles() {
  TShuffles s{};
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < 64; ++i) {
      const int j = 3 * i + c;
      if (j < 128) {
        s.split[c][0][i] = static_cast<std::uint8_t>(j);
      } else {
        s.split[c][1][i] = static_cast<std::uint8_t>(j - 128);
        s.fromThird[c] |= std::uint64_t{1} << i;
      }
    }
  for (int z = 0; z < 3; ++z)
    for (int l = 0; l < 64; ++l) {
      const int j = 64 * z + l, p = j / 3, c = j % 3;
      if (c == 2) {
        s.join[z][1][l] = static_cast<std::uint8_t>(p);
        s.fromRed[z] |= std::uint64_t{1} << l;
      } else {
        s.join[z][0][l] = static_cast<std::uint8_t>(64 * c + p);
      }
    }
  return s;
}

inline constexpr TShuffles kShuffles = MakeShuffles();

// A 256-byte table looked up 64 indices at a time: the low seven bits of
// an index pick within a half, its top bit picks the half.
class TByteTable {
 public:
  explicit TByteTable(const std::uint8_t* t) {
    for (int i = 0; i < 4; ++i) q_[i] = _mm512_loadu_si512(t + 64 * i);
  }
  __m512i operator()(__m512i x) const {
    const __m512i lo = _mm512_permutex2var_epi8(q_[0], x, q_[1]);
    const __m512i hi = _mm512_permutex2var_epi8(q_[2], x, q_[3]);
    return _mm512_mask_blend_epi8(_mm512_movepi8_mask(x), lo, hi);
  }

 private:
  __m512i q_[4];
};

// Bytes 16 Q .. 16 Q + 15 of v as floats.
template <int Q>
inline __m512 Floats(__m512i v) {
  return _mm512_cvtepi32_ps(_mm512_cvtepu8_epi32(_mm512_extracti32x4_epi32(v, Q)));
}

inline __m512i Join(const __m128i (&q)[4]) {
  const __m512i lo = _mm512_inserti32x4(_mm512_castsi128_si512(q[0]), q[1], 1);
  return _mm512_inserti32x4(_mm512_inserti32x4(lo, q[2], 2), q[3], 3);
}

// The lowest m lanes (none for m <= 0, all from 64 on).
inline __mmask64 Low(int m) {
  return _cvtu64_mask64(m <= 0 ? 0 : m >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << m) - 1);
}

}  // namespace silbrix::vbmi

SILBRIX_VBMI_END
