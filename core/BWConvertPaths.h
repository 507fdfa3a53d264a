#pragma once
// The gray conversion's per-pixel paths: the plain one, which the tests hold
// the vector one to, and the AVX-512 pieces BWConvert.cpp runs where the
// processor has them.
#include <array>
#include <cstdint>

#include "core/BWConvert.h"
#include "core/PixelFormat.h"
#include "core/Simd.h"

namespace silbrix {

// ConvertToBWMapped on the plain path, on the calling thread.
void ConvertToBWMappedPlain(TIEBitmap& Bitmap, const TBWChannelTables& tables, std::array<std::int32_t, 256>& grays);

#if SILBRIX_VBMI_ROWS
namespace bw {
// What a gray takes in the fast decision: the products of the weights with
// the linear values of the mapped bytes, as doubles by byte (red, green,
// blue), and the fine index of the scaled sum (`split` where it cannot
// decide), readable one entry past the last index a sum can reach.
struct TGrayLookup {
  const double* r;
  const double* g;
  const double* b;
  // r[i] + g[j] at 256 i + j, the first sum already added; or null.
  const double* rg;
  const std::uint16_t* fine;
  double scale;
  std::uint16_t split;
  // Entries from `near` on are `near` plus the byte below the one
  // threshold within the bucket's reach; thresholds[k] is the smallest sum
  // of byte k.
  std::uint16_t near;
  const double* thresholds;
};
// The grays of the n pixels from p (1 <= n <= 64) into v; bit i of the
// result marks pixel i as undecided (its v[i] is then not a gray).
std::uint64_t GraysWide(const TRGB* p, int n, const TGrayLookup& t, std::uint8_t* v);
// Sets the n pixels from p (n <= 64) to the grays v.
void StoreGraysWide(TRGB* p, const std::uint8_t* v, int n);
}  // namespace bw
#endif

}  // namespace silbrix
