#pragma once
#include "core/TIEBitmap.h"

namespace silbrix {

// Turns and mirrors an image so that one tagged with EXIF orientation 1..8
// stands upright; 0, 1 and unknown values leave it untouched (no copy).
// Handles ie24RGB and ie1g, the formats the readers deliver.
void ApplyOrientation(TIEBitmap& bmp, int orientation);

}  // namespace silbrix
