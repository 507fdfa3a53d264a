#include "filters/TonalTables.h"

#include "core/GrayPixels.h"
#include "core/TIEBitmap.h"
#include "core/Parallel.h"
#include "core/Simd.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <map>
#include <mutex>
#include <stdexcept>

namespace silbrix::tonal {

namespace {

// Rounds an extended value to a float. An overflowing store is a
// floating-point fault in the program's numeric model, so it is an error
// here too rather than a silent infinity.
float StoreFloat(long double v) {
  const float f = static_cast<float>(v);
  if (std::isinf(f) && !std::isinf(v))
    throw std::overflow_error("Contrast: the amount is too large for this image (floating-point overflow)");
  if (std::isinf(f) || std::isnan(f))
    throw std::overflow_error("Contrast: the amount gives no finite tone curve (floating-point overflow)");
  return f;
}

}  // namespace

double GainOffsetFactor(int range, int top) {
  return static_cast<double>(static_cast<long double>(top) / static_cast<long double>(range));
}

std::vector<std::uint16_t> GainOffsetTable(int range, int top) {
  const double factor = GainOffsetFactor(range, top);
  std::vector<std::uint16_t> t(static_cast<std::size_t>(range) + 1);
  // The product keeps the double factor's shortfall from the exact quotient:
  // for ranges like 9 or 254 the brightest sample lands one below top.
  for (int d = 0; d <= range; ++d)
    t[static_cast<std::size_t>(d)] = static_cast<std::uint16_t>(static_cast<long double>(d) * factor);
  return t;
}

// A channel whose samples are all equal has no defined gain (top / 0): it
// is left as it is, so a single-colour image or an empty channel still
// opens.
std::vector<std::uint16_t> StretchTable(int minimum, int maximum, int top) {
  std::vector<std::uint16_t> t(static_cast<std::size_t>(top) + 1);
  for (int v = 0; v <= top; ++v) t[static_cast<std::size_t>(v)] = static_cast<std::uint16_t>(v);
  const int range = maximum - minimum;
  if (range <= 0) return t;
  const std::vector<std::uint16_t> stretch = GainOffsetTable(range, top);
  std::copy(stretch.begin(), stretch.end(), t.begin() + minimum);
  return t;
}

std::array<std::array<std::uint8_t, 256>, 3> GrayWorldTables(const std::array<std::uint64_t, 3>& sum, std::int64_t count) {
  std::array<double, 3> mean{0, 0, 0}, gain{1, 1, 1};
  // An image without pixels has no means (0 / 0); it is left as it is.
  if (count > 0) {
    double largest = 0;
    for (std::size_t k = 0; k < 3; ++k) {
      mean[k] = ExtendedQuotient(static_cast<long double>(sum[k]), static_cast<long double>(count));
      if (mean[k] > largest) largest = mean[k];
    }
    for (std::size_t k = 0; k < 3; ++k) gain[k] = mean[k] == 0 ? 1.0 : ExtendedQuotient(largest, mean[k]);
  }
  std::array<std::array<std::uint8_t, 256>, 3> table;
  for (std::size_t k = 0; k < 3; ++k) table[k] = GainTable(gain[k]);
  return table;
}

namespace {
std::vector<std::uint8_t> MakeBlendTable(int pcf) {
  const double w = static_cast<double>(pcf / 100.0L);
  const double wu = static_cast<double>((100 - pcf) / 100.0L);
  // Every (filtered, unfiltered) pair once, with the extended products and
  // sum of the blend, rounded half to even and clamped.
  std::vector<std::uint8_t> table(256 * 256);
  for (int c = 0; c < 256; ++c)
    for (int u = 0; u < 256; ++u) {
      const long double v = std::nearbyintl(static_cast<long double>(c) * w + static_cast<long double>(u) * wu);
      table[static_cast<std::size_t>(c * 256 + u)] = static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
    }
  return table;
}
}  // namespace

const std::vector<std::uint8_t>& BlendTable(int pcf) {
  // Elements of a map stay where they are while others are added.
  static std::mutex guard;
  static std::map<int, std::vector<std::uint8_t>> made;
  const std::lock_guard<std::mutex> lock(guard);
  auto it = made.find(pcf);
  if (it == made.end()) it = made.emplace(pcf, MakeBlendTable(pcf)).first;
  return it->second;
}

void AddChannelCounts24(const TIEBitmap& bmp, int from, int to, ChannelHistograms& into) {
  const int w = bmp.Width();
  // 32-bit counters, emptied into `into` before any can overflow.
  const int rowsAtOnce = std::max(1, static_cast<int>((std::int64_t{1} << 31) / std::max(w, 1)));
  for (int block = from; block < to; block += rowsAtOnce) {
    // Two counters a channel, so that neighbouring equal pixels do not
    // wait on each other's increment; a local table, so that the compiler
    // need not reload the samples after each increment.
    std::array<std::array<std::uint32_t, 256>, 6> part{};
    for (int y = block; y < std::min(to, block + rowsAtOnce); ++y) {
      const TRGB* p = bmp.Row24(y);
      int x = 0;
      for (; x + 2 <= w; x += 2) {
        ++part[0][p[x].b];
        ++part[1][p[x].g];
        ++part[2][p[x].r];
        ++part[3][p[x + 1].b];
        ++part[4][p[x + 1].g];
        ++part[5][p[x + 1].r];
      }
      for (; x < w; ++x) {
        ++part[0][p[x].b];
        ++part[1][p[x].g];
        ++part[2][p[x].r];
      }
    }
    for (std::size_t c = 0; c < 3; ++c)
      for (std::size_t v = 0; v < 256; ++v) into[c][v] += std::uint64_t{part[c][v]} + part[c + 3][v];
  }
}

void AddChannelSums24(const TRGB* p, int n, ChannelSums& into) {
  static_assert(sizeof(TRGB) == 3, "a row of pixels is a row of bytes, blue first");
  std::uint64_t sum[3] = {0, 0, 0};
  int x = 0;
#if SILBRIX_SSE2
  // Sixteen pixels are three vectors of bytes in which every channel keeps
  // its places: each channel's bytes, masked out of each vector, add up in
  // one sum of absolute differences against zero.
  alignas(16) static const std::array<std::array<std::array<std::uint8_t, 16>, 3>, 3> kMask = [] {
    std::array<std::array<std::array<std::uint8_t, 16>, 3>, 3> m{};
    for (int c = 0; c < 3; ++c)
      for (int k = 0; k < 3; ++k)
        for (int i = 0; i < 16; ++i) m[c][k][i] = (16 * k + i) % 3 == c ? 0xff : 0;
    return m;
  }();
  const std::uint8_t* bytes = reinterpret_cast<const std::uint8_t*>(p);
  __m128i mask[3][3], acc[3];
  for (int c = 0; c < 3; ++c) {
    acc[c] = _mm_setzero_si128();
    for (int k = 0; k < 3; ++k) mask[c][k] = _mm_load_si128(reinterpret_cast<const __m128i*>(kMask[c][k].data()));
  }
  const __m128i zero = _mm_setzero_si128();
  for (; x + 16 <= n; x += 16) {
    const std::uint8_t* at = bytes + 3 * static_cast<std::size_t>(x);
    const __m128i v[3] = {_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)),
                          _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 16)),
                          _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 32))};
    for (int c = 0; c < 3; ++c)
      for (int k = 0; k < 3; ++k) acc[c] = _mm_add_epi64(acc[c], _mm_sad_epu8(_mm_and_si128(v[k], mask[c][k]), zero));
  }
  for (int c = 0; c < 3; ++c) {
    alignas(16) std::uint64_t half[2];
    _mm_store_si128(reinterpret_cast<__m128i*>(half), acc[c]);
    sum[c] = half[0] + half[1];
  }
#endif
  for (; x < n; ++x) {
    sum[0] += p[x].b;
    sum[1] += p[x].g;
    sum[2] += p[x].r;
  }
  for (std::size_t c = 0; c < 3; ++c) into[c] += sum[c];
}

ChannelHistograms ChannelHistograms24(const TIEBitmap& bmp, int workers) {
  ChannelHistograms total{};
  std::mutex merge;
  ParallelFor(0, bmp.Height(), workers, [&](int b, int e) {
    ChannelHistograms piece{};
    AddChannelCounts24(bmp, b, e, piece);
    const std::lock_guard<std::mutex> lock(merge);
    for (std::size_t c = 0; c < 3; ++c)
      for (std::size_t v = 0; v < 256; ++v) total[c][v] += piece[c][v];
  });
  return total;
}

std::array<std::uint8_t, 256> GainTable(double gain) {
  std::array<std::uint8_t, 256> t{};
  for (int i = 0; i < 256; ++i) {
    const long double v = static_cast<long double>(i) * gain;
    t[static_cast<std::size_t>(i)] = v >= 255.0L ? 255 : (v <= 0.0L ? 0 : static_cast<std::uint8_t>(v));
  }
  return t;
}

float ContrastAmount(double amount) {
  const float floorValue = static_cast<float>(-0.999L);
  // Below the floor (minus infinity and huge negative values included) or
  // not a number: the floor, without an error.
  if (std::isnan(amount) || static_cast<long double>(amount) < -0.999L) return floorValue;
  const float f = static_cast<float>(amount);
  if (std::isinf(f))
    throw std::overflow_error("Contrast: the amount is too large (it does not fit a 32-bit float)");
  // The comparison is repeated on the float: an amount just above -0.999 can
  // round below it.
  if (static_cast<long double>(f) < -0.999L) return floorValue;
  return f;
}

float ContrastWeight(std::int32_t count, float amount) {
  const float base = static_cast<float>(count);  // counts above 2^24 round here
  const long double a = amount;
  if (std::trunc(a) == a && std::fabs(a) <= 2147483647.0L) {
    // Whole amounts: a left-to-right product of the base in extended
    // precision, so amount 0 gives 1 even for an empty bin.
    const auto n = static_cast<std::int64_t>(a);
    // ContrastAmount keeps whole amounts at 0 or above.
    if (n < 0) throw std::logic_error("Contrast: amount below the floor");
    if (base == 0.0f) return n == 0 ? 1.0f : 0.0f;
    if (base == 1.0f) return 1.0f;
    // base >= 2: the product only grows, so once it is past the float range
    // the store must overflow and the remaining factors need not be formed.
    long double p = 1.0L;
    for (std::int64_t i = 0; i < n; ++i) {
      p *= base;
      if (p > static_cast<long double>(FLT_MAX) * 2) break;
    }
    return StoreFloat(p);
  }
  // Fractional amounts: an empty bin weighs 0, whatever the sign.
  if (count == 0) return 0.0f;
  return StoreFloat(std::exp(a * std::log(static_cast<long double>(base))));
}

std::array<std::uint8_t, 256> ContrastVMap(const std::array<std::int32_t, 256>& hist, float amount) {
  std::array<float, 256> weight{};
  float total = 0.0f;
  for (std::size_t i = 0; i < 256; ++i) {
    weight[i] = ContrastWeight(hist[i], amount);
    total = StoreFloat(static_cast<long double>(total) + weight[i]);
  }
  std::array<std::uint8_t, 256> map{};
  if (total == 0.0f) {
    // Only an image without pixels gets here; the table is never read.
    for (int i = 0; i < 256; ++i) map[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
    return map;
  }
  // The quotient stays in extended precision: with amount 1, 195 pixels and
  // a cumulative count of 39 give 50, where 255 * 39 / 195 would give 51.
  const long double scale = 255.0L / static_cast<long double>(total);
  float cumulative = 0.0f;
  for (std::size_t i = 0; i < 256; ++i) {
    cumulative = i == 0 ? weight[0] : StoreFloat(static_cast<long double>(cumulative) + weight[i]);
    const long double v = scale * static_cast<long double>(cumulative);
    map[i] = v >= 255.0L ? 255 : static_cast<std::uint8_t>(v);
  }
  return map;
}

Hsv RgbToHsv(int r, int g, int b) {
  const int v = std::max(r, std::max(g, b));
  const int m = std::min(r, std::min(g, b));
  const int d = v - m;
  const int s = v > 0 ? (d * 255) / v : 0;
  int h = 0;
  if (s != 0) {
    if (r == v)
      h = ((g - b) * 60) / d;
    else if (g == v)
      h = ((b - r) * 60) / d + 120;
    else
      h = ((r - g) * 60) / d + 240;
    if (h < 0) h += 360;
  }
  return Hsv{h, s, v};
}

void HsvToRgb(int h, int s, int v, int& r, int& g, int& b) {
  if (s == 0) {
    r = g = b = v;
    return;
  }
  if (h == 360) h = 0;
  const int f = h % 60, sector = h / 60;
  const int P = v * s;
  const int p = v - P / 255;
  const int q = v - (P * f) / 15300;
  const int t = v - (P * (60 - f)) / 15300;
  switch (sector) {
    case 0: r = v, g = t, b = p; break;
    case 1: r = q, g = v, b = p; break;
    case 2: r = p, g = v, b = t; break;
    case 3: r = p, g = q, b = v; break;
    case 4: r = t, g = p, b = v; break;
    default: r = v, g = p, b = q; break;
  }
}

EqualizeLevels EqualizeLevelTables(const std::array<std::uint32_t, 256>& hist, std::int64_t pixels) {
  EqualizeLevels L;
  const double q = static_cast<double>(static_cast<long double>(pixels) / 256.0L);
  double a = 0.0;
  int j = 0;
  for (std::size_t i = 0; i < 256; ++i) {
    L.lo[i] = std::min(j, 255);
    a += hist[i];  // multiples of 1/256 far below 2^53: every step is exact
    // Strictly greater: a level that meets its quota exactly is not left yet.
    if (q > 0.0)
      while (a > q) {
        a -= q;
        ++j;
      }
    L.hi[i] = std::min(j, 255);
  }
  return L;
}

#if SILBRIX_VBMI_ROWS
void MapChannelsRowWide(TRGB* p, int n, const std::array<std::array<std::uint8_t, 256>, 3>& tables);
void MapGrayRowWide(TRGB* p, int n, const std::array<std::uint8_t, 256>& table);
#endif

void MapChannelsRowPlain(TRGB* p, int n, const std::array<std::array<std::uint8_t, 256>, 3>& tables) {
  for (int x = 0; x < n; ++x) {
    p[x].b = tables[0][p[x].b];
    p[x].g = tables[1][p[x].g];
    p[x].r = tables[2][p[x].r];
  }
}

void MapChannelsRow(TRGB* p, int n, const std::array<std::array<std::uint8_t, 256>, 3>& tables) {
#if SILBRIX_VBMI_ROWS
  if (HasVbmiRows()) return MapChannelsRowWide(p, n, tables);
#endif
  MapChannelsRowPlain(p, n, tables);
}

void MapGrayRowPlain(TRGB* p, int n, const std::array<std::uint8_t, 256>& table) {
  constexpr int kBlock = 16;
  std::uint8_t v[kBlock];
  for (int x0 = 0; x0 < n; x0 += kBlock) {
    const int m = std::min(kBlock, n - x0);
    for (int i = 0; i < m; ++i) v[i] = table[p[x0 + i].b];
    StoreGrayPixels(p + x0, v, m);
  }
}

void MapGrayRow(TRGB* p, int n, const std::array<std::uint8_t, 256>& table) {
#if SILBRIX_VBMI_ROWS
  if (HasVbmiRows()) return MapGrayRowWide(p, n, table);
#endif
  MapGrayRowPlain(p, n, table);
}

void MapChannels24(TIEBitmap& bmp, int x1, int y1, int x2, int y2,
                   const std::array<std::array<std::uint8_t, 256>, 3>& tables, int workers,
                   const ParallelDone& done) {
  ParallelFor(y1, y2, workers, [&](int b, int e) {
    for (int y = b; y < e; ++y) MapChannelsRow(bmp.Row24(y) + x1, x2 - x1, tables);
  }, done);
}

}  // namespace silbrix::tonal
