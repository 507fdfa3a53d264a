#pragma once
#include <cstdint>
#include <vector>

#include "core/TIEBitmap.h"

namespace silbrix {

// Shen-Castan edge detector on a 24-bit image: recursive exponential
// smoothing over a periodically wrapped copy, zero crossings of the
// band-limited Laplacian, the adaptive gradient over a WindowSize window,
// a high threshold chosen so that about Ratio of the padded image lies at or
// above it, and hysteresis along single-path chains.
//
// Edges receives a 1-bit image of Source's size: bit 1 (white) where there is
// no edge, 0 on an edge. Column 0 and the last row are always white.
// Work is split over `workers` threads; the result is the same for any count.
struct TShenCastanTrace;
void EdgeDetect_ShenCastan(const TIEBitmap& Source, TIEBitmap& Edges, double Ratio, double Smooth, int WindowSize,
                           int ThinFactor, bool DoHysteresis, int workers = 1, TShenCastanTrace* trace = nullptr);

// The same detector giving an 8-bit gray map: 255 where there is no edge, 0
// on an edge.
void EdgeDetect_ShenCastanGray(const TIEBitmap& Source, TIEBitmap& Edges, double Ratio, double Smooth,
                               int WindowSize, int ThinFactor, bool DoHysteresis, int workers = 1);

// The detector's intermediate planes, nr x nc row by row, copied out when a
// caller asks for them (tests compare every stage bit for bit).
struct TShenCastanTrace {
  int nr = 0, nc = 0;
  std::vector<float> S, G;           // smoothed image, gradient
  std::vector<std::uint8_t> L, M;    // Laplacian sign, chain marks before weak marks are dropped
  double high = 0, low = 0;          // hysteresis thresholds
};

// Double-precision shortcuts the detector takes where they provably give the
// extended-precision result; exposed so that tests can aim at their edges.
namespace shencastan_detail {
// double(extended(sum) / count), for a sum that is a multiple of 2^-45.
double WindowMean(double sum, int count);
// float(extended(m0) - m1).
float Difference(double m0, double m1);
// clamp(Trunc((extended(g) - vmin) * scale), 0, 255).
long long HistogramBin(float g, double vmin, double scale);
}  // namespace shencastan_detail

}  // namespace silbrix
