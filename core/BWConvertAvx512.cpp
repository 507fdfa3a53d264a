// The gray conversion's fast decision for 64 pixels at a time with AVX-512:
// the operations of MappedGray in BWConvert.cpp, lane by lane, so that its
// proof covers these lanes too. Each sum is formed as there, the red and
// green products added first (or looked up by pair, already added) and the
// blue one to that, in double; the scale is the same power of two and the
// index the same truncation, so every lane looks up the fine entry the
// plain path looks up. Where that entry names a threshold, the lane is
// settled by its distance to it, as on the plain path, and only sums too
// close to it are left open.
#include "core/BWConvertPaths.h"

#if SILBRIX_VBMI_ROWS
#if !defined(__clang__)
// GCC 12 also takes a vector started undefined for an uninitialised one.
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
#include "core/Vbmi.h"

SILBRIX_VBMI_BEGIN

namespace silbrix::bw {

namespace {

// Byte l of output vector z is the gray of pixel (64 z + l) / 3: one gray
// a pixel spread back over its three bytes.
struct TSpread {
  std::uint8_t index[3][64];
};

constexpr TSpread MakeSpread() {
  TSpread s{};
  for (int z = 0; z < 3; ++z)
    for (int l = 0; l < 64; ++l) s.index[z][l] = static_cast<std::uint8_t>((64 * z + l) / 3);
  return s;
}

constexpr TSpread kSpread = MakeSpread();

using vbmi::Low;

inline __m512i Channel(const __m512i (&v)[3], int c) {
  const vbmi::TShuffles& s = vbmi::kShuffles;
  const __m512i lo = _mm512_permutex2var_epi8(v[0], _mm512_loadu_si512(s.split[c][0]), v[1]);
  return _mm512_mask_permutexvar_epi8(lo, _cvtu64_mask64(s.fromThird[c]), _mm512_loadu_si512(s.split[c][1]), v[2]);
}

// The sums of the 8 pixels whose bytes are the low 8 of r, g and b.
inline __m512d Sums(__m128i r, __m128i g, __m128i b, const TGrayLookup& t) {
  const __m512d pb = _mm512_i32gather_pd(_mm256_cvtepu8_epi32(b), t.b, 8);
  __m512d prg;
  if (t.rg) {
    const __m256i pair = _mm256_or_si256(_mm256_slli_epi32(_mm256_cvtepu8_epi32(r), 8), _mm256_cvtepu8_epi32(g));
    prg = _mm512_i32gather_pd(pair, t.rg, 8);
  } else {
    prg = _mm512_add_pd(_mm512_i32gather_pd(_mm256_cvtepu8_epi32(r), t.r, 8), _mm512_i32gather_pd(_mm256_cvtepu8_epi32(g), t.g, 8));
  }
  return _mm512_add_pd(prg, pb);
}

// Lanes m of the 8 sums ya whose fine entries name one threshold (the entry
// less `near` is the byte k below it), settled by the margin
// MappedGray::Undecided uses: ya + 2^-48 below threshold k + 1 gives k,
// ya - 2^-48 at or above it gives k + 1 (`above`); the thresholds k and
// k + 2 lie outside the widened bucket, farther from ya than that. The
// result is the lanes left open, as close to the threshold as the margin.
inline __mmask8 Settle(__mmask8 m, __m512d ya, __m256i below, const TGrayLookup& t, __mmask8& above) {
  const __m256i k1 = _mm256_add_epi32(_mm256_and_si256(below, _mm256_set1_epi32(0xff)), _mm256_set1_epi32(1));
  const __m512d thr = _mm512_mask_i32gather_pd(_mm512_setzero_pd(), m, k1, t.thresholds, 8);
  const __m512d margin = _mm512_set1_pd(0x1p-48);
  const __mmask8 lo = _mm512_mask_cmp_pd_mask(m, _mm512_add_pd(ya, margin), thr, _CMP_LT_OQ);
  above = _mm512_mask_cmp_pd_mask(m, _mm512_sub_pd(ya, margin), thr, _CMP_GE_OQ);
  return static_cast<__mmask8>(m & ~(lo | above));
}

}  // namespace

std::uint64_t GraysWide(const TRGB* p, int n, const TGrayLookup& t, std::uint8_t* v) {
  const auto* at = reinterpret_cast<const std::uint8_t*>(p);
  __m512i in[3];
  for (int z = 0; z < 3; ++z) in[z] = _mm512_maskz_loadu_epi8(Low(3 * n - 64 * z), at + 64 * z);
  const __m512i b = Channel(in, 0), g = Channel(in, 1), r = Channel(in, 2);
  const __m512d scale = _mm512_set1_pd(t.scale);
  const __m512i mask16 = _mm512_set1_epi32(0xffff), split = _mm512_set1_epi32(t.split);
  std::uint64_t undecided = 0;
  const int groups = (n + 15) / 16;
  alignas(64) std::uint8_t rb[64], gb[64], bb[64];
  _mm512_store_si512(rb, r);
  _mm512_store_si512(gb, g);
  _mm512_store_si512(bb, b);
  // All sums first, then the fine entries: the gathers of one group do
  // not wait for the sums of the one before.
  __m512d ya[8];
  __m256i index[8];
  for (int h = 0; h < 2 * groups; ++h) {
    const int o = 8 * h;
    ya[h] = Sums(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(rb + o)),
                 _mm_loadl_epi64(reinterpret_cast<const __m128i*>(gb + o)),
                 _mm_loadl_epi64(reinterpret_cast<const __m128i*>(bb + o)), t);
    index[h] = _mm512_cvttpd_epi32(_mm512_mul_pd(ya[h], scale));
  }
  const __m512i near = _mm512_set1_epi32(t.near);
  for (int q = 0; q < groups; ++q) {
    const int o = 16 * q;
    const __m512i both = _mm512_inserti64x4(_mm512_castsi256_si512(index[2 * q]), index[2 * q + 1], 1);
    // 32 bits from each 16-bit entry's place; the upper half is the next
    // entry's, masked off.
    __m512i e = _mm512_and_si512(_mm512_i32gather_epi32(both, t.fine, 2), mask16);
    std::uint32_t open = _mm512_cmpeq_epi32_mask(e, split);
    const __mmask16 close = _mm512_cmpge_epu32_mask(e, near);
    if (close != 0) {
      __mmask8 above[2] = {0, 0};
      for (int half = 0; half < 2; ++half) {
        const auto m = static_cast<__mmask8>(close >> (8 * half));
        if (m != 0)
          open |= static_cast<std::uint32_t>(Settle(m, ya[2 * q + half], half ? _mm512_extracti64x4_epi64(e, 1) : _mm512_castsi512_si256(e), t, above[half])) << (8 * half);
      }
      // The byte above the threshold is one more than the byte below it.
      e = _mm512_mask_add_epi32(e, static_cast<__mmask16>(above[0] | above[1] << 8), e, _mm512_set1_epi32(1));
    }
    undecided |= static_cast<std::uint64_t>(open) << o;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(v + o), _mm512_cvtepi32_epi8(e));
  }
  return undecided & (n >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1);
}

void StoreGraysWide(TRGB* p, const std::uint8_t* v, int n) {
  auto* at = reinterpret_cast<std::uint8_t*>(p);
  const __m512i gray = _mm512_maskz_loadu_epi8(Low(n), v);
  for (int z = 0; z < 3; ++z)
    _mm512_mask_storeu_epi8(at + 64 * z, Low(3 * n - 64 * z), _mm512_permutexvar_epi8(_mm512_loadu_si512(kSpread.index[z]), gray));
}

}  // namespace silbrix::bw

SILBRIX_VBMI_END
#endif
