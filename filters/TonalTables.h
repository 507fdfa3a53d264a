#pragma once
// Exact per-call tables of the tonal filters. Each builder forms its values
// with the precision and store points the filter's result depends on, so the
// pixel loops only look them up; the tests check the tables directly.
#include <array>
#include <cstdint>
#include <vector>

#include "core/Parallel.h"
#include "core/PixelFormat.h"

namespace silbrix {
class TIEBitmap;
}

namespace silbrix::tonal {

// Maps the rectangle [x1, x2) x [y1, y2) of a 24-bit image through one table
// per channel (blue, green, red), in pieces of rows over `workers` threads;
// `done` hears of the finished rows on the calling thread.
void MapChannels24(TIEBitmap& bmp, int x1, int y1, int x2, int y2,
                   const std::array<std::array<std::uint8_t, 256>, 3>& tables, int workers,
                   const ParallelDone& done = {});
// The n pixels from p through one table per channel (blue, green, red), on
// the widest path this processor runs; MapChannelsRowPlain is the plain
// path, which gives the same bytes.
void MapChannelsRow(TRGB* p, int n, const std::array<std::array<std::uint8_t, 256>, 3>& tables);
void MapChannelsRowPlain(TRGB* p, int n, const std::array<std::array<std::uint8_t, 256>, 3>& tables);
// Each of the n pixels from p becomes the gray table[its blue byte] (for
// gray pixels, the table applied to every byte), on the widest path this
// processor runs; MapGrayRowPlain is the plain path.
void MapGrayRow(TRGB* p, int n, const std::array<std::uint8_t, 256>& table);
void MapGrayRowPlain(TRGB* p, int n, const std::array<std::uint8_t, 256>& table);


// Counts of each value in each channel (blue, green, red) of a whole 24-bit
// image, gathered in pieces of rows over `workers` threads.
using ChannelHistograms = std::array<std::array<std::uint64_t, 256>, 3>;
ChannelHistograms ChannelHistograms24(const TIEBitmap& bmp, int workers);
// Adds the counts of rows [from, to) of a 24-bit image to `into`, on the
// calling thread: the one counting loop behind ChannelHistograms24 and the
// count a reader makes of rows as they are decoded.
void AddChannelCounts24(const TIEBitmap& bmp, int from, int to, ChannelHistograms& into);

// The sum of each channel's values (blue, green, red) over pixels: all the
// gray-world balance asks of an image.
using ChannelSums = std::array<std::uint64_t, 3>;
// Adds the sums of n pixels to `into`.
void AddChannelSums24(const TRGB* p, int n, ChannelSums& into);

// ---- gain and offset stretch ----

// top / range divided in extended precision and stored as a double; range > 0.
double GainOffsetFactor(int range, int top);
// table[d] = Trunc(d * factor) for d = 0..range, the product in extended
// precision (not rounded to a double first).
std::vector<std::uint16_t> GainOffsetTable(int range, int top);
// Sample -> stretched sample for 0..top, for a channel whose samples lie in
// minimum..maximum.
std::vector<std::uint16_t> StretchTable(int minimum, int maximum, int top);

// ---- gray-world white balance ----

// Extended quotient stored as a double.
inline double ExtendedQuotient(long double a, long double b) { return static_cast<double>(a / b); }
// Trunc(i * gain) clamped to 0..255, the product in extended precision.
std::array<std::uint8_t, 256> GainTable(double gain);
// The balance's tables (blue, green, red) from the channel sums of `count`
// pixels.
std::array<std::array<std::uint8_t, 256>, 3> GrayWorldTables(const std::array<std::uint64_t, 3>& sum, std::int64_t count);

// ---- blend ----

// The blend of a filtered sample c with its unfiltered u at pcf percent, at
// index c * 256 + u. Made once per pcf and kept: a batch asks for the same
// few tables for every file, and each takes 65536 extended roundings.
const std::vector<std::uint8_t>& BlendTable(int pcf);

// ---- contrast ----

// The amount as the filter uses it: a float, raised to -0.999 when below it
// or not a number.
float ContrastAmount(double amount);
// Weight of a bin: the count as a float raised to the amount (as
// ContrastAmount gives it, so at least -0.999), stored as a
// float. Throws std::overflow_error when the float store overflows.
float ContrastWeight(std::int32_t count, float amount);
// V -> V' for a brightness histogram; hist holds the counts by V. Throws
// std::overflow_error when a weight or a running sum overflows a float.
std::array<std::uint8_t, 256> ContrastVMap(const std::array<std::int32_t, 256>& hist, float amount);

struct Hsv {
  int h, s, v;
};
// Integer HSV conversions with truncating divisions; r, g, b are 0..255.
Hsv RgbToHsv(int r, int g, int b);
void HsvToRgb(int h, int s, int v, int& r, int& g, int& b);

// ---- histogram auto-equalize ----

// Gray value with the program's colour-to-gray coefficients.
inline int EqualizeGray(int r, int g, int b) { return (21 * r + 71 * g + 8 * b) / 100; }
struct EqualizeLevels {
  std::array<int, 256> lo{}, hi{};
};
// Level tables for a gray histogram of `pixels` samples: each output level
// should receive pixels / 256 of them.
EqualizeLevels EqualizeLevelTables(const std::array<std::uint32_t, 256>& hist, std::int64_t pixels);

}  // namespace silbrix::tonal
