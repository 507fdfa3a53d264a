#pragma once
// Reference versions of the fast linear and area-coverage resamplers, kept
// beside the tests: one thread, one sample at a time, every value formed in
// the precision that defines the result. The tests hold the optimised
// resamplers to these bit for bit, so they are written from what each target
// pixel is, not from how the fast code gets there.
#include "core/TIEBitmap.h"

namespace silbrix::oracle {

// dst (already sized) from src by the fast linear method; 8-, 24- and 32-bit.
void FastLinear(const TIEBitmap& src, TIEBitmap& dst);

// dst (already sized) from src by area coverage, interpolating bilinearly or
// bicubically along an axis that grows; 8-, 24- and 32-bit.
void Area(const TIEBitmap& src, TIEBitmap& dst, bool bicubic);

}  // namespace silbrix::oracle
