#pragma once
#include "core/TIEBitmap.h"

namespace silbrix {

// Turns and mirrors an image so that one tagged with EXIF orientation 1..8
// (TIFF's Orientation tag has the same values) stands upright; 0, 1 and
// unknown values leave it untouched (no copy). Handles ie24RGB and ie1g, the
// formats the readers deliver. Every reader that turns its pictures itself
// comes here, so the meaning of the eight values lives in one place.
void ApplyOrientation(TIEBitmap& bmp, int orientation);

}  // namespace silbrix
