// The luma of the adaptive shadow lift.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include "core/Simd.h"
#include "filters/AutoImageEnhance3.h"

namespace silbrix {

namespace {

struct LumaTables {
  // The extended products, exactly as the per-pixel sum forms them.
  std::array<long double, 256> r{}, g{}, b{};
  // The luma of each gray, the most common pixel the quick sums leave.
  std::array<std::uint8_t, 256> gray{};
  LumaTables() {
    for (int i = 0; i < 256; ++i) {
      r[i] = 0.299L * i;
      g[i] = 0.587L * i;
      b[i] = 0.114L * i;
    }
    for (int i = 0; i < 256; ++i) gray[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(Exact(i, i, i));
  }
  int Exact(int R, int G, int B) const {
    const long double y = r[R] + g[G] + b[B];
    return static_cast<int>(std::clamp(y, 0.0L, 255.0L));
  }
  std::uint8_t Flagged(const TRGB& p) const {
    if (p.r == p.g && p.g == p.b) return gray[p.r];
    return static_cast<std::uint8_t>(Exact(p.r, p.g, p.b));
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

#if SILBRIX_VBMI_ROWS
void LumaRowWide(const LumaTables& luma, const TRGB* px, std::uint8_t* y8, int n);
void LumaFloatsWide(const std::uint8_t* y, float* out, int n);
#endif
}  // namespace

std::uint8_t EnhanceLuma(std::uint8_t R, std::uint8_t G, std::uint8_t B) {
  return static_cast<std::uint8_t>(Luma().Exact(R, G, B));
}

void EnhanceLumaRow(const TRGB* px, std::uint8_t* y8, int n) {
  const LumaTables& luma = Luma();
#if SILBRIX_VBMI_ROWS
  if (HasVbmiRows()) return LumaRowWide(luma, px, y8, n);
#endif
  constexpr int kChunk = 256;
  std::uint8_t flag[kChunk];
  for (int x0 = 0; x0 < n; x0 += kChunk) {
    const int w = std::min(kChunk, n - x0);
    if (!LumaIntegers(px + x0, y8 + x0, flag, w)) continue;
    for (int x = 0; x < w; ++x)
      if (flag[x]) y8[x0 + x] = luma.Flagged(px[x0 + x]);
  }
}

// Y x (1 / 255) in extended precision rounds to the same float as Y times
// the double nearest 1 / 255 (the tests check all 256 bytes): both products
// lie within 2^-52 of Y / 255 (relative), and no byte's quotient comes
// that close to a point where float rounding changes. The double product
// is what the compiler can spread over vector lanes; a float product by
// 1 / 255 would differ for about half of the bytes.
namespace {
SILBRIX_SIMD_CLONES
void LumaFloatsPortable(const std::uint8_t* y, float* out, int n) {
  for (int x = 0; x < n; ++x) out[x] = static_cast<float>(static_cast<double>(y[x]) * (1.0 / 255.0));
}
}  // namespace

void EnhanceLumaFloats(const std::uint8_t* y, float* out, int n) {
#if SILBRIX_VBMI_ROWS
  if (HasVbmiRows()) return LumaFloatsWide(y, out, n);
#endif
  LumaFloatsPortable(y, out, n);
}

}  // namespace silbrix

#if SILBRIX_VBMI_ROWS
#include "core/Vbmi.h"

SILBRIX_VBMI_BEGIN

namespace silbrix {

namespace {
using namespace vbmi;

// The luma of 16 pixels (group Q of a chunk; bytes b, g, r), with a flag
// where s is a multiple of 1000. s = 299 R + 587 G + 114 B is formed
// exactly in float (every product and partial sum is an integer below
// 2^24), and s x 0.001f rounds twice (the constant and the product), by
// 2^-23 relative in all: within 255 x 2^-23 < 3.1e-5 of s / 1000. A
// multiple of 1000 thus lands that close to an integer, and anything else,
// at least 0.001 from every integer in s / 1000, lands at least 9.6e-4 from
// one and truncates like s / 1000 (see LumaIntegers).
template <int Q>
inline void LumaGroup(const __m512i (&bgr)[3], __m128i (&y)[4], std::uint64_t& flags) {
  const __m512 s = _mm512_fmadd_ps(_mm512_set1_ps(114.0f), Floats<Q>(bgr[0]),
                                   _mm512_fmadd_ps(_mm512_set1_ps(587.0f), Floats<Q>(bgr[1]), _mm512_mul_ps(_mm512_set1_ps(299.0f), Floats<Q>(bgr[2]))));
  const __m512 f = _mm512_mul_ps(s, _mm512_set1_ps(0.001f));
  const __m512 off = _mm512_abs_ps(_mm512_reduce_ps(f, _MM_FROUND_TO_NEAREST_INT));
  flags |= static_cast<std::uint64_t>(_mm512_cmp_ps_mask(off, _mm512_set1_ps(0x1p-12f), _CMP_LT_OQ)) << (16 * Q);
  y[Q] = _mm512_cvtepi32_epi8(_mm512_cvttps_epi32(f));
}

// The row 64 pixels at a time; grays take their table, the other flagged
// pixels the extended sum.
void LumaRowWide(const LumaTables& luma, const TRGB* px, std::uint8_t* y8, int n) {
  const TByteTable gray(luma.gray.data());
  const TShuffles& s = kShuffles;
  __m512i split[3][2];
  for (int c = 0; c < 3; ++c)
    for (int h = 0; h < 2; ++h) split[c][h] = _mm512_loadu_si512(s.split[c][h]);
  for (int x0 = 0; x0 < n; x0 += 64) {
    const int m = std::min(64, n - x0);
    const __mmask64 kp = Low(m), kb[3] = {Low(3 * m), Low(3 * m - 64), Low(3 * m - 128)};
    const std::uint8_t* p = reinterpret_cast<const std::uint8_t*>(px + x0);
    __m512i a[3], bgr[3];
    for (int z = 0; z < 3; ++z) a[z] = _mm512_maskz_loadu_epi8(kb[z], p + 64 * z);
    for (int c = 0; c < 3; ++c)
      bgr[c] = _mm512_mask_permutexvar_epi8(_mm512_permutex2var_epi8(a[0], split[c][0], a[1]), s.fromThird[c], split[c][1], a[2]);
    std::uint64_t flags = 0;
    __m128i q[4];
    LumaGroup<0>(bgr, q, flags);
    LumaGroup<1>(bgr, q, flags);
    LumaGroup<2>(bgr, q, flags);
    LumaGroup<3>(bgr, q, flags);
    __m512i y = Join(q);
    flags &= _cvtmask64_u64(kp);
    if (flags != 0) {
      const __mmask64 grays = _mm512_cmpeq_epi8_mask(bgr[0], bgr[1]) & _mm512_cmpeq_epi8_mask(bgr[1], bgr[2]);
      y = _mm512_mask_mov_epi8(y, grays, gray(bgr[2]));
      flags &= ~_cvtmask64_u64(grays);
    }
    _mm512_mask_storeu_epi8(y8 + x0, kp, y);
    for (; flags != 0; flags &= flags - 1) {
      const int i = __builtin_ctzll(flags);
      y8[x0 + i] = luma.Flagged(px[x0 + i]);
    }
  }
}

// EnhanceLumaFloats sixteen bytes at a time in full-width registers, which
// the compiler's own vector code for that loop does not use.
void LumaFloatsWide(const std::uint8_t* y, float* out, int n) {
  const __m512d k = _mm512_set1_pd(1.0 / 255.0);
  for (int x = 0; x < n; x += 16) {
    const __mmask16 m = static_cast<__mmask16>(n - x >= 16 ? 0xffff : (1u << (n - x)) - 1);
    const __m512i v = _mm512_cvtepu8_epi32(_mm512_castsi512_si128(_mm512_maskz_loadu_epi8(m, y + x)));
    const __m256 lo = _mm512_cvtpd_ps(_mm512_mul_pd(_mm512_cvtepi32_pd(_mm512_castsi512_si256(v)), k));
    const __m256 hi = _mm512_cvtpd_ps(_mm512_mul_pd(_mm512_cvtepi32_pd(_mm512_extracti64x4_epi64(v, 1)), k));
    _mm512_mask_storeu_ps(out + x, m, _mm512_insertf32x8(_mm512_castps256_ps512(lo), hi, 1));
  }
}

}  // namespace
}  // namespace silbrix

SILBRIX_VBMI_END
#endif
