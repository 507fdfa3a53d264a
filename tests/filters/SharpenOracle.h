#pragma once
// Reference versions of the sharpening filter's stages, kept beside the
// tests: one thread, whole planes, one position at a time, every value formed
// in the precision that defines the result. Every faster version is held to
// them bit for bit, so they are written from what each stage computes, not
// from how the filter gets there. Test-only.
#include <cstdint>

#include "core/TIEBitmap.h"
#include "filters/Sharpen.h"
#include "filters/ShenCastan.h"

namespace silbrix::oracle {

// The references run on the calling thread alone; `workers` is taken so that
// a call reads like the filter's, and must be 1.
void EdgeDetect_ShenCastan(const TIEBitmap& Source, TIEBitmap& Edges, double Ratio, double Smooth, int WindowSize,
                           int ThinFactor, bool DoHysteresis, int workers, TShenCastanTrace* trace = nullptr);
void GaussianBlur16(TIEBitmap& bmp, double radius, int workers = 1);
void AutoSharpBitmap(TIEBitmap& bmp, int Intensity, double Rate, const TSharpenProgress& progress = {},
                     int workers = 1);

// Test images that reach the fast paths' corners: noise (dense Laplacian sign
// changes), photo-like texture, mostly black (long runs of zeros whose
// smoothing decays into tiny and subnormal values), flat, and hard-edged
// blocks (long chains), and mostly white with scattered darker pixels, some
// at the very ends of rows (an edge map before its blur).
enum class Kind { Noise, Photo, Dark, Flat, Blocks, Sparse };

void MakeImage(TIEBitmap& bmp, int w, int h, Kind kind, std::uint32_t seed);

// Sizes from a single pixel up, odd widths that fit no vector, and both
// sides of the detector's 27-pixel embedding.
struct Size {
  int w, h;
};
inline constexpr Size kSizes[] = {{1, 1},  {1, 9},  {9, 1},   {2, 3},   {3, 2},  {5, 31},   {31, 5},  {17, 17},
                                  {26, 28}, {27, 27}, {33, 29}, {61, 40}, {130, 7}, {7, 130}, {203, 151}};
inline constexpr Kind kKinds[] = {Kind::Noise, Kind::Photo, Kind::Dark, Kind::Flat, Kind::Blocks, Kind::Sparse};

// FNV-1a over the visible bytes of every row.
std::uint64_t Hash(const TIEBitmap& b);

}  // namespace silbrix::oracle
