// The vector paths of the colour restoration and saturation step.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/Simd.h"
#include "filters/AutoImageEnhance3.h"

#if SILBRIX_VECTOR_TYPES
#pragma GCC diagnostic ignored "-Wpsabi"  // the vector helpers are all inlined

namespace silbrix {

namespace {
constexpr int kLanes = 8;  // one AVX2 vector
typedef float F8 __attribute__((vector_size(4 * kLanes)));
typedef std::int32_t I8 __attribute__((vector_size(4 * kLanes)));

// The restoration indices of n pixels (n a multiple of kLanes) from T22[Y]
// (ty) and T22 of each channel (t[0..2]), with a flag where float
// arithmetic cannot decide them.
//
// The index is Trunc(T22[v] x ratio), ratio the double L2 x 255 / T22[Y],
// clamped to 0..255: for the product Q = T22[v] x ratio it is 0 below 1,
// Floor(Q) up to 256 and 255 from there (IndexFrom and IndexExact agree on
// this for every Q; see there). Here Q is formed in float: L2 x 255, the
// division and the product each round once, by at most 2^-24 relative, and
// the double ratio sits within 2^-53 of the real quotient; so for Q <= 257
// the float p lies within 257 x (3 x 2^-24 + 2^-53) < 4.6e-5 < 2^-14 of Q.
// Where p is at least 2^-14 from every integer in 1..256 no integer lies
// between p and Q, and Floor(p) clamped is the index; below 0.5 Q < 1, and
// above 256.5 Q > 256 (and Q > 257 puts p above 256.5). The other lanes,
// and NaNs, which fail every ordered test, are flagged for the plain path.
SILBRIX_SIMD_CLONES
void IndexFloats(const float* L2, const float* ty, const float* const* t, std::int32_t* const* idx, std::int32_t* flag, int n) {
  for (int x = 0; x < n; x += kLanes) {
    F8 l2, y;
    std::memcpy(&l2, L2 + x, sizeof l2);
    std::memcpy(&y, ty + x, sizeof y);
    const F8 ratio = l2 * 255.0f / y;
    I8 f = {};
    for (int ch = 0; ch < 3; ++ch) {
      F8 tv;
      std::memcpy(&tv, t[ch] + x, sizeof tv);
      const F8 p = tv * ratio;
      F8 c = p < 300.0f ? p : 300.0f;  // NaN too; the truncation below needs a bound
      c = c > 0.0f ? c : 0.0f;
      const F8 frac = c - __builtin_convertvector(__builtin_convertvector(c, I8), F8);  // exact
      const I8 far = (frac >= 0x1p-14f) & (frac <= 1.0f - 0x1p-14f);
      f |= ~far & ~(p < 0.5f) & ~(p > 256.5f);
      c = c < 255.0f ? c : 255.0f;
      const I8 out = __builtin_convertvector(c, I8);
      std::memcpy(idx[ch] + x, &out, sizeof out);
    }
    std::memcpy(flag + x, &f, sizeof f);
  }
}

// The saturation of n restored pixels (floats r, g, b in rgb[0..2], n a
// multiple of kLanes) as integers 0..255 in out[0..2] (red, green, blue),
// with a flag where float arithmetic cannot decide it.
//
// 10000 x (d k + Y) of channel ch is the integer m = coef[ch][0] R +
// coef[ch][1] G + coef[ch][2] B (see SaturateFrom), and wide_ bounds every
// partial sum by 2^24, so each product and sum below is exact. m x 1e-4f
// rounds twice (the constant and the product), by 2^-23 relative in all,
// so for |m| / 10000 <= 257 it lies within 3.1e-5 of m / 10000. That is
// at least 10^-4 from every half unless it is one, so the float rounds to
// the same integer when it lies more than 2^-14 from a half; the rest are
// flagged. Beyond 257 in magnitude the clamp decides either way.
SILBRIX_SIMD_CLONES
void SaturateFloats(const std::array<std::array<float, 3>, 3>& coef, const float* const* rgb, std::int32_t* const* out, std::int32_t* flag, int n) {
  for (int x = 0; x < n; x += kLanes) {
    F8 c[3];
    for (int ch = 0; ch < 3; ++ch) std::memcpy(&c[ch], rgb[ch] + x, sizeof c[ch]);
    I8 f = {};
    for (std::size_t ch = 0; ch < 3; ++ch) {
      const F8 v = (coef[ch][0] * c[0] + coef[ch][1] * c[1] + coef[ch][2] * c[2]) * 1e-4f;
      // |v| < 2^24 / 10000: adding and taking away 1.5 x 2^23 rounds it to
      // an integer, ties to even, exactly.
      const F8 r = (v + 0x1.8p23f) - 0x1.8p23f;
      const F8 off = v - r;  // exact, within [-0.5, 0.5]
      f |= (off > 0.5f - 0x1p-14f) | (off < -0.5f + 0x1p-14f);
      I8 q = __builtin_convertvector(r, I8);
      q = q < 0 ? 0 : q;
      q = q > 255 ? 255 : q;
      std::memcpy(out[ch] + x, &q, sizeof q);
    }
    std::memcpy(flag + x, &f, sizeof f);
  }
}
}  // namespace

// The row in chunks of 64 pixels, the last one padded; returns n.
int TEnhanceColour::ApplyChunks(TRGB* px, const float* L2, const std::uint8_t* Y8, int n) const {
  constexpr int kChunk = 64;
  alignas(64) float tY[kChunk], t[3][kChunk], pad[kChunk];
  alignas(64) std::int32_t idx[3][kChunk], flag[kChunk], saturated[kChunk];
  const float* tp[3] = {t[0], t[1], t[2]};
  std::int32_t* ip[3] = {idx[0], idx[1], idx[2]};  // the indices, then the saturated channels
  for (int x0 = 0; x0 < n; x0 += kChunk) {
    const int m = std::min(kChunk, n - x0);
    TRGB* p = px + x0;
    const float* l2 = L2 + x0;
    const std::uint8_t* y8 = Y8 + x0;
    for (int i = 0; i < m; ++i) {
      tY[i] = t22f_[y8[i]];
      t[0][i] = t22f_[p[i].r];
      t[1][i] = t22f_[p[i].g];
      t[2][i] = t22f_[p[i].b];
    }
    if (m < kChunk) {  // the lanes past the row see a black pixel at L2 = 0
      std::copy(l2, l2 + m, pad);
      std::fill(pad + m, pad + kChunk, 0.0f);
      l2 = pad;
      for (int i = m; i < kChunk; ++i) tY[i] = t[0][i] = t[1][i] = t[2][i] = 1.0f;
    }
    IndexFloats(l2, tY, tp, ip, flag, kChunk);
    for (int ch = 0; ch < 3; ++ch)
      for (int i = 0; i < kChunk; ++i) t[ch][i] = tgf_[static_cast<std::size_t>(idx[ch][i])];
    SaturateFloats(coef_, tp, ip, saturated, kChunk);
    for (int i = 0; i < m; ++i) {
      if (__builtin_expect((flag[i] | saturated[i]) != 0, 0)) {
        // The plain path decides it from the original channels, kept in px
        // until now.
        TRGB q = p[i];
        ApplyOne(q, l2[i], y8[i]);
        p[i] = q;
        continue;
      }
      p[i].r = static_cast<std::uint8_t>(idx[0][i]);
      p[i].g = static_cast<std::uint8_t>(idx[1][i]);
      p[i].b = static_cast<std::uint8_t>(idx[2][i]);
    }
  }
  return n;
}

}  // namespace silbrix
#endif

#if SILBRIX_VBMI_ROWS
#include "core/Vbmi.h"

SILBRIX_VBMI_BEGIN

namespace silbrix {

namespace {
using namespace vbmi;

// The restoration indices of 16 pixels (group Q of a chunk) from t22 of
// each channel (b, g, r) and of the luma, decided as IndexFloats decides
// them, with its flags.
template <int Q>
inline void IndexGroup(const float* L2, __mmask64 kp, __m512i ty, const __m512i (&tv)[3], __m128i (&idx)[3][4], std::uint64_t& flags) {
  const __m512 k255 = _mm512_set1_ps(255.0f), zero = _mm512_setzero_ps();
  const __m512 l2 = _mm512_maskz_loadu_ps(static_cast<__mmask16>(_cvtmask64_u64(kp) >> (16 * Q)), L2 + 16 * Q);
  const __m512 ratio = _mm512_div_ps(_mm512_mul_ps(l2, k255), Floats<Q>(ty));
  for (int c = 0; c < 3; ++c) {
    const __m512 p = _mm512_mul_ps(Floats<Q>(tv[c]), ratio);
    const __m512 off = _mm512_abs_ps(_mm512_reduce_ps(p, _MM_FROUND_TO_NEAREST_INT));  // |p - Round(p)|
    __mmask16 f = _mm512_cmp_ps_mask(off, _mm512_set1_ps(0x1p-14f), _CMP_NGE_UQ);
    f = _mm512_mask_cmp_ps_mask(f, p, _mm512_set1_ps(0.5f), _CMP_NLT_UQ);
    f = _mm512_mask_cmp_ps_mask(f, p, _mm512_set1_ps(256.5f), _CMP_NGT_UQ);
    flags |= static_cast<std::uint64_t>(f) << (16 * Q);
    idx[c][Q] = _mm512_cvtepi32_epi8(_mm512_cvttps_epi32(_mm512_min_ps(_mm512_max_ps(p, zero), k255)));
  }
}

// The saturation of 16 restored pixels (bytes b, g, r), decided as
// SaturateFloats decides it (the fused sums are exact as well), with its
// flags.
template <int Q>
inline void SaturateGroup(const __m512i (&rgb)[3], const __m512 (&coef)[3][3], __m128i (&out)[3][4], std::uint64_t& flags) {
  const __m512 R = Floats<Q>(rgb[2]), G = Floats<Q>(rgb[1]), B = Floats<Q>(rgb[0]);
  for (int ch = 0; ch < 3; ++ch) {
    const __m512 n = _mm512_fmadd_ps(coef[ch][2], B, _mm512_fmadd_ps(coef[ch][1], G, _mm512_mul_ps(coef[ch][0], R)));
    const __m512 v = _mm512_mul_ps(n, _mm512_set1_ps(1e-4f));
    const __m512 off = _mm512_abs_ps(_mm512_reduce_ps(v, _MM_FROUND_TO_NEAREST_INT));
    flags |= static_cast<std::uint64_t>(_mm512_cmp_ps_mask(off, _mm512_set1_ps(0.5f - 0x1p-14f), _CMP_GT_OQ)) << (16 * Q);
    const __m512i r = _mm512_cvt_roundps_epi32(v, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    out[2 - ch][Q] = _mm512_cvtusepi32_epi8(_mm512_max_epi32(r, _mm512_setzero_si512()));  // 0..255
  }
}

}  // namespace

void TEnhanceColour::ApplyRowWide(TRGB* px, const float* L2, const std::uint8_t* Y8, int n) const {
  const TByteTable t22(t22_.data()), tg(tg_.data());
  const TShuffles& s = kShuffles;
  __m512i split[3][2], join[3][2];
  for (int c = 0; c < 3; ++c)
    for (int h = 0; h < 2; ++h) {
      split[c][h] = _mm512_loadu_si512(s.split[c][h]);
      join[c][h] = _mm512_loadu_si512(s.join[c][h]);
    }
  __m512 coef[3][3];
  for (std::size_t ch = 0; ch < 3; ++ch)
    for (std::size_t src = 0; src < 3; ++src) coef[ch][src] = _mm512_set1_ps(coef_[ch][src]);
  for (int x0 = 0; x0 < n; x0 += 64) {
    const int m = std::min(64, n - x0);
    const __mmask64 kp = Low(m), kb[3] = {Low(3 * m), Low(3 * m - 64), Low(3 * m - 128)};
    std::uint8_t* p = reinterpret_cast<std::uint8_t*>(px + x0);
    __m512i a[3];
    for (int z = 0; z < 3; ++z) a[z] = _mm512_maskz_loadu_epi8(kb[z], p + 64 * z);
    __m512i tv[3];
    for (int c = 0; c < 3; ++c)
      tv[c] = t22(_mm512_mask_permutexvar_epi8(_mm512_permutex2var_epi8(a[0], split[c][0], a[1]), s.fromThird[c], split[c][1], a[2]));
    const __m512i ty = t22(_mm512_maskz_loadu_epi8(kp, Y8 + x0));
    std::uint64_t flags = 0;
    __m128i q[3][4];
    IndexGroup<0>(L2 + x0, kp, ty, tv, q, flags);
    IndexGroup<1>(L2 + x0, kp, ty, tv, q, flags);
    IndexGroup<2>(L2 + x0, kp, ty, tv, q, flags);
    IndexGroup<3>(L2 + x0, kp, ty, tv, q, flags);
    const __m512i rgb[3] = {tg(Join(q[0])), tg(Join(q[1])), tg(Join(q[2]))};
    SaturateGroup<0>(rgb, coef, q, flags);
    SaturateGroup<1>(rgb, coef, q, flags);
    SaturateGroup<2>(rgb, coef, q, flags);
    SaturateGroup<3>(rgb, coef, q, flags);
    const __m512i b = Join(q[0]), g = Join(q[1]), r = Join(q[2]);
    flags &= _cvtmask64_u64(kp);
    alignas(64) std::uint8_t before[192];
    if (__builtin_expect(flags != 0, 0))
      for (int z = 0; z < 3; ++z) _mm512_store_si512(before + 64 * z, a[z]);
    for (int z = 0; z < 3; ++z)
      _mm512_mask_storeu_epi8(p + 64 * z, kb[z], _mm512_mask_permutexvar_epi8(_mm512_permutex2var_epi8(b, join[z][0], g), s.fromRed[z], join[z][1], r));
    for (; flags != 0; flags &= flags - 1) {
      // The plain path decides these pixels from their original channels.
      const int i = __builtin_ctzll(flags);
      TRGB one;
      std::memcpy(&one, before + 3 * i, sizeof one);
      ApplyOne(one, L2[x0 + i], Y8[x0 + i]);
      px[x0 + i] = one;
    }
  }
}

}  // namespace silbrix

SILBRIX_VBMI_END
#endif
