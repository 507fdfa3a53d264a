#pragma once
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
void EdgeDetect_ShenCastan(const TIEBitmap& Source, TIEBitmap& Edges, double Ratio, double Smooth, int WindowSize,
                           int ThinFactor, bool DoHysteresis, int workers = 1);

}  // namespace silbrix
