#pragma once
// The text form of a Raw Bitmap layout, as the command line and settings
// give it: "WIDTHxHEIGHT[:PIXELS][+HEADERBYTES]", for example
// "640x480:rgb24" or "1728x2200:gray1+128". PIXELS is one of gray1, gray8,
// rgb24 (the default), bgr24, rgba32, bgra32.
#include <cstdint>
#include <string>

#include "io/TIOParams.h"

namespace silbrix {

// Throws std::invalid_argument with a message naming what is wrong.
TRawBitmapLayout ParseRawLayout(const std::string& text);
std::string RawLayoutText(const TRawBitmapLayout& layout);
const char* RawPixelsName(TRawPixels pixels);
// Bits per pixel of the layout.
int RawPixelsBits(TRawPixels pixels);
// Bytes of one row: whole bytes, no padding.
std::uint64_t RawRowBytes(const TRawBitmapLayout& layout);
// Bytes a file of this layout holds: the header, then the rows. The largest
// 64-bit number where that does not fit in one.
std::uint64_t RawFileBytes(const TRawBitmapLayout& layout);

}  // namespace silbrix
