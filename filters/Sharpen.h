#pragma once
// The bitmap-level work behind TImageEnProc::AutoSharp, Blur and WallisFilter,
// callable without a processor (benchmarks, tests) and with a chosen number
// of worker threads. Results never depend on the number of workers.
#include <cstdint>
#include <functional>

#include "core/TIEBitmap.h"

namespace silbrix {

// Receives percentages in the order the serial loop would send them; the
// caller applies the change test.
using TSharpenProgress = std::function<void(int percent)>;

// Gaussian blur with standard deviation `radius`, 16.16 fixed-point weights,
// rows first, then columns; edges repeat the outermost sample. Works on ie8g
// and ie24RGB images (each channel alone); other formats are left alone.
void GaussianBlur16(TIEBitmap& bmp, double radius, int workers = 1);

// One channel of the sharpening pass: clamp(Trunc(v + (v - mean) * k)), the
// product and the sum in extended precision.
std::uint8_t SharpenByte(int v, int mean, double k);

// SharpenByte(v, mean, k) for every v and mean, at table[v * 256 + mean].
void SharpenTable(double k, std::uint8_t* table);

// Edge-weighted sharpening of a 24-bit image in place.
void AutoSharpBitmap(TIEBitmap& bmp, int Intensity, double Rate, const TSharpenProgress& progress = {},
                     int workers = 1);

// Wallis local-contrast filter of a 24-bit image in place, on the HSL
// lightness.
void WallisBitmap(TIEBitmap& bmp, int WinWidth, int WinHeight, int Mean, int StDev, int InGain, int Edge, int Limit,
                  bool Thresholding, const TSharpenProgress& progress = {}, int workers = 1);

// Window width and height the Wallis filter derives for an image of w x h
// pixels from the WinWidth and WinHeight percentages.
struct TWallisWindow {
  int winW, winH, halfW, halfH;
};
TWallisWindow WallisWindow(int w, int h, int WinWidth, int WinHeight);

}  // namespace silbrix
