// The tonal tables' row loops with AVX-512 byte permutes: the same bytes as
// the plain loops in TonalTables.cpp, 64 at a time.
#include "filters/TonalTables.h"

#include "core/Simd.h"

#if SILBRIX_VBMI_ROWS
#include "core/Vbmi.h"

SILBRIX_VBMI_BEGIN

namespace silbrix::tonal {

namespace {
using namespace vbmi;

// Byte l of the z-th 64 bytes of a run of pixels is channel (64 z + l) % 3:
// kChannel[z][c] marks the bytes of channel c.
struct TChannelMasks {
  std::uint64_t m[3][3];
};
constexpr TChannelMasks MakeChannelMasks() {
  TChannelMasks s{};
  for (int z = 0; z < 3; ++z)
    for (int l = 0; l < 64; ++l) s.m[z][(64 * z + l) % 3] |= std::uint64_t{1} << l;
  return s;
}
constexpr TChannelMasks kChannel = MakeChannelMasks();

// Every byte through all three tables, each kept where its channel lies.
inline __m512i MapBytes(__m512i v, const TByteTable (&t)[3], int z) {
  const __m512i bg = _mm512_mask_blend_epi8(_cvtu64_mask64(kChannel.m[z][1]), t[0](v), t[1](v));
  return _mm512_mask_blend_epi8(_cvtu64_mask64(kChannel.m[z][2]), bg, t[2](v));
}

}  // namespace

void MapChannelsRowWide(TRGB* p, int n, const std::array<std::array<std::uint8_t, 256>, 3>& tables) {
  const TByteTable t[3] = {TByteTable(tables[0].data()), TByteTable(tables[1].data()), TByteTable(tables[2].data())};
  auto* bytes = reinterpret_cast<std::uint8_t*>(p);
  const std::ptrdiff_t total = 3 * static_cast<std::ptrdiff_t>(n);
  std::ptrdiff_t i = 0;
  for (; i + 192 <= total; i += 192)
    for (int z = 0; z < 3; ++z) {
      std::uint8_t* at = bytes + i + 64 * z;
      _mm512_storeu_si512(at, MapBytes(_mm512_loadu_si512(at), t, z));
    }
  // The last pixels keep the channel phase of a whole group of 64.
  for (int z = 0; z < 3 && i + 64 * z < total; ++z) {
    std::uint8_t* at = bytes + i + 64 * z;
    const __mmask64 m = Low(static_cast<int>(total - i - 64 * z));
    _mm512_mask_storeu_epi8(at, m, MapBytes(_mm512_maskz_loadu_epi8(m, at), t, z));
  }
}

void MapGrayRowWide(TRGB* p, int n, const std::array<std::uint8_t, 256>& table) {
  const TByteTable t(table.data());
  const TShuffles& s = kShuffles;
  const __m512i split0 = _mm512_loadu_si512(s.split[0][0]), split1 = _mm512_loadu_si512(s.split[0][1]);
  const __mmask64 third = _cvtu64_mask64(s.fromThird[0]);
  // Byte l of output vector z is the gray of pixel (64 z + l) / 3.
  __m512i spread[3];
  for (int z = 0; z < 3; ++z) {
    alignas(64) std::uint8_t idx[64];
    for (int l = 0; l < 64; ++l) idx[l] = static_cast<std::uint8_t>((64 * z + l) / 3);
    spread[z] = _mm512_load_si512(idx);
  }
  auto* bytes = reinterpret_cast<std::uint8_t*>(p);
  for (int x = 0; x < n; x += 64) {
    std::uint8_t* at = bytes + 3 * static_cast<std::ptrdiff_t>(x);
    const int left = 3 * (n - x);
    __mmask64 m[3];
    __m512i v[3];
    for (int z = 0; z < 3; ++z) {
      m[z] = Low(left - 64 * z);
      v[z] = _mm512_maskz_loadu_epi8(m[z], at + 64 * z);
    }
    // The blue bytes of the 64 pixels, through the table.
    const __m512i blue = _mm512_mask_permutexvar_epi8(_mm512_permutex2var_epi8(v[0], split0, v[1]), third, split1, v[2]);
    const __m512i gray = t(blue);
    for (int z = 0; z < 3; ++z) _mm512_mask_storeu_epi8(at + 64 * z, m[z], _mm512_permutexvar_epi8(spread[z], gray));
  }
}

}  // namespace silbrix::tonal

SILBRIX_VBMI_END
#endif
