#pragma once
// The one size limit of every image the program reads or makes: decoders
// check a header against it before allocating, and every other size the
// program makes (a resize, the curve preview, the thumbnail) meets it in
// TIEBitmap::Allocate, so no request for absurd memory reaches the system.
#include <cstdint>

namespace silbrix::limits {

// Largest pixel count of one image: SILBRIX_MAX_PIXELS, default 512
// megapixels; read at each call, so a test or a script may change it.
// Throws std::invalid_argument, naming the variable, when it is set to
// anything but a positive whole number.
std::int64_t MaxPixels();

// Throws std::length_error, naming the size and the limit, when a
// width x height image would exceed MaxPixels().
void CheckPixelCount(std::int64_t width, std::int64_t height);

}  // namespace silbrix::limits
