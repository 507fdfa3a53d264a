#pragma once
#include <array>
#include <cstdint>
#include <functional>

#include "core/TIEBitmap.h"

namespace silbrix {

// sRGB byte to linear intensity, with the program's own constants.
double SrgbToLinear(std::uint8_t Value);
// Linear intensity to sRGB byte, ties to even.
std::uint8_t LinearToSrgbByte(double Linear);
// Gray value of one pixel, weighted in linear light.
std::uint8_t LinearLuminance(std::uint8_t R, std::uint8_t G, std::uint8_t B);

// Receives the progress value after every row; values above 100 occur for
// images of few rows and are shown as 100.
using TBWProgress = std::function<void(int position)>;

// Converts a 24-bit image in place to neutral gray; other formats are left
// unchanged. No undo, no selection: always the whole image. Rows may be
// split over `threads` workers; the result is the same for any count.
void ConvertToBW(TIEBitmap& Bitmap, const TBWProgress& progress = {}, int threads = 1);

// ConvertToBW of the image with each channel first mapped through its table
// (blue, green, red), with the same progress; `grays` receives the count of
// each gray value written. Other formats are left unchanged (no counts).
using TBWChannelTables = std::array<std::array<std::uint8_t, 256>, 3>;
void ConvertToBWMapped(TIEBitmap& Bitmap, const TBWChannelTables& tables, std::array<std::int32_t, 256>& grays,
                       const TBWProgress& progress = {}, int threads = 1);

}  // namespace silbrix
