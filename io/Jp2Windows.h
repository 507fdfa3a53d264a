#pragma once
#include <cstdint>
#include <string>

#include "core/TIEBitmap.h"

namespace silbrix::codec {

// Reads a JPEG 2000 file or code stream like ReadJP2, decoding at most about
// `windowPixels` pixels at a time into the image (whole tiles where they
// fit, else strips of rows). Every window size gives the same picture; the
// size only bounds the decoder's working memory.
void ReadJP2Windowed(const std::string& path, TIEBitmap& out, std::int64_t windowPixels);

}  // namespace silbrix::codec
