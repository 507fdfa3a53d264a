#include "core/BWConvert.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>

#include "core/Parallel.h"

namespace silbrix {

double SrgbToLinear(std::uint8_t Value) {
  const double x = Value / 255.0L;
  if (x > 0.03928L) return static_cast<double>(std::exp(2.4L * std::log((x + 0.055L) / 1.055L)));
  return static_cast<double>(x / 12.92L);
}

std::uint8_t LinearToSrgbByte(double Linear) {
  double v;
  if (Linear > 0.00304L)
    v = static_cast<double>(1.055L * std::exp(std::log(static_cast<long double>(Linear)) / 2.4L) - 0.055L);
  else
    v = static_cast<double>(12.92L * Linear);
  const long double r = std::nearbyintl(255.0L * v);
  return static_cast<std::uint8_t>(std::clamp(r, 0.0L, 255.0L));
}

namespace {

// Products of the weights with the 256 linear values, each an extended
// product exactly as the per-pixel expression forms it.
struct LuminanceTables {
  std::array<long double, 256> r{}, g{}, b{};
  // thresholds[k]: smallest double Y with LinearToSrgbByte(Y) >= k.
  std::array<double, 257> thresholds{};
  // Coarse index: the byte of the smallest Y in each bucket of [0, 1].
  static constexpr int kBuckets = 4096;
  std::array<std::uint8_t, kBuckets + 1> bucket{};

  LuminanceTables() {
    for (int i = 0; i < 256; ++i) {
      const long double lin = SrgbToLinear(static_cast<std::uint8_t>(i));
      r[i] = 0.299L * lin;
      g[i] = 0.587L * lin;
      b[i] = 0.114L * lin;
    }
    // LinearToSrgbByte is non-decreasing on [0, 1]; find each step by
    // bisection over the ordered doubles.
    thresholds[0] = -1.0;
    for (int k = 1; k <= 255; ++k) {
      double lo = 0.0, hi = 1.0;  // LinearToSrgbByte(lo) < k <= LinearToSrgbByte(hi)
      while (std::nextafter(lo, 2.0) < hi) {
        const double mid = lo + (hi - lo) / 2;
        if (mid <= lo || mid >= hi) break;
        if (LinearToSrgbByte(mid) >= k) hi = mid; else lo = mid;
      }
      thresholds[k] = hi;
    }
    thresholds[256] = 2.0;
    for (int i = 0; i <= kBuckets; ++i) {
      const double y = static_cast<double>(i) / kBuckets;
      int k = 0;
      while (k < 255 && thresholds[k + 1] <= y) ++k;
      bucket[i] = static_cast<std::uint8_t>(k);
    }
  }

  std::uint8_t Gray(std::uint8_t R, std::uint8_t G, std::uint8_t B) const {
    const double y = static_cast<double>(r[R] + g[G] + b[B]);
    int k = bucket[static_cast<int>(y * kBuckets)];
    while (y >= thresholds[k + 1]) ++k;
    return static_cast<std::uint8_t>(k);
  }
};

const LuminanceTables& Tables() {
  static const LuminanceTables t;
  return t;
}

void ConvertRows(TIEBitmap& bmp, int y0, int y1, const LuminanceTables& t) {
  const int w = bmp.Width();
  for (int y = y0; y < y1; ++y) {
    TRGB* row = bmp.Row24(y);
    for (int x = 0; x < w; ++x) {
      const std::uint8_t v = t.Gray(row[x].r, row[x].g, row[x].b);
      row[x] = TRGB{v, v, v};
    }
  }
}

// Four interleaved counters keep runs of equal grays (smooth areas) from
// waiting on one counter's increment after another.
void ConvertRowsMapped(TIEBitmap& bmp, int y0, int y1, const LuminanceTables& t, const TBWChannelTables& map,
                       std::array<std::int32_t, 256>& grays) {
  const int w = bmp.Width();
  std::array<std::array<std::int32_t, 256>, 4> part{};
  for (int y = y0; y < y1; ++y) {
    TRGB* row = bmp.Row24(y);
    for (int x = 0; x < w; ++x) {
      const std::uint8_t v = t.Gray(map[2][row[x].r], map[1][row[x].g], map[0][row[x].b]);
      ++part[static_cast<std::size_t>(x) & 3][v];
      row[x] = TRGB{v, v, v};
    }
  }
  for (std::size_t i = 0; i < 256; ++i) grays[i] += part[0][i] + part[1][i] + part[2][i] + part[3][i];
}

// Pieces of rows on workers; every row's position goes out from this
// thread, in row order, as the pieces finish. Small images stay on one
// thread, where starting workers would cost more than it saves.
template <class Rows>
void EachRowBand(TIEBitmap& Bitmap, const TBWProgress& progress, int threads, const Rows& rows) {
  const int h = Bitmap.Height();
  const double p = static_cast<double>(100.0L / (static_cast<long double>(h - 1) + 0.5L));
  auto report = [&](int y) {
    if (progress) progress(static_cast<int>(static_cast<long double>(y + 1) * p));
  };
  if (h < 64) threads = 1;
  ParallelFor(0, h, std::clamp(threads, 1, 64), rows, progress ? EachFinished(0, report) : ParallelDone{});
}

}  // namespace

std::uint8_t LinearLuminance(std::uint8_t R, std::uint8_t G, std::uint8_t B) {
  const double y = static_cast<double>(0.299L * SrgbToLinear(R) + 0.587L * SrgbToLinear(G) + 0.114L * SrgbToLinear(B));
  return LinearToSrgbByte(y);
}

void ConvertToBW(TIEBitmap& Bitmap, const TBWProgress& progress, int threads) {
  if (Bitmap.PixelFormat() != ie24RGB) return;
  const int h = Bitmap.Height();
  if (h <= 0) return;
  const LuminanceTables& t = Tables();
  EachRowBand(Bitmap, progress, threads, [&](int y0, int y1) { ConvertRows(Bitmap, y0, y1, t); });
}

void ConvertToBWMapped(TIEBitmap& Bitmap, const TBWChannelTables& tables, std::array<std::int32_t, 256>& grays,
                       const TBWProgress& progress, int threads) {
  grays.fill(0);
  if (Bitmap.PixelFormat() != ie24RGB || Bitmap.Height() <= 0) return;
  const LuminanceTables& t = Tables();
  // Counts of bands add up exactly, whatever the cuts.
  std::mutex merge;
  EachRowBand(Bitmap, progress, threads, [&](int y0, int y1) {
    std::array<std::int32_t, 256> part{};
    ConvertRowsMapped(Bitmap, y0, y1, t, tables, part);
    const std::lock_guard<std::mutex> lock(merge);
    for (std::size_t i = 0; i < 256; ++i) grays[i] += part[i];
  });
}

}  // namespace silbrix
