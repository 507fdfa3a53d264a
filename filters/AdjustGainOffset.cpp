#include <algorithm>
#include <array>
#include <cstdint>
#include <mutex>
#include <vector>

#include "core/Parallel.h"
#include "core/TImageEnProc.h"
#include "filters/FilterRow.h"
#include "filters/TonalTables.h"

namespace silbrix {

namespace {

struct Ranges {
  std::array<int, 3> minimum{65535, 65535, 65535};
  std::array<int, 3> maximum{0, 0, 0};
};

// Folds whole 48-byte blocks (16 pixels) of a row into per-lane minima and
// maxima; lane k always holds channel k mod 3. The blocks are kept in local
// arrays so that the compiler can use vector min and max on them.
std::size_t FoldBlocks(const std::uint8_t* p, std::size_t n, std::uint8_t* lanesMin, std::uint8_t* lanesMax) {
  std::uint8_t mn[48], mx[48];
  for (std::size_t k = 0; k < 48; ++k) {
    mn[k] = lanesMin[k];
    mx[k] = lanesMax[k];
  }
  std::size_t i = 0;
  for (; i + 48 <= n; i += 48)
    for (std::size_t k = 0; k < 48; ++k) {
      const std::uint8_t v = p[i + k];
      mn[k] = v < mn[k] ? v : mn[k];
      mx[k] = v > mx[k] ? v : mx[k];
    }
  for (std::size_t k = 0; k < 48; ++k) {
    lanesMin[k] = mn[k];
    lanesMax[k] = mx[k];
  }
  return i;
}

// Channel ranges of a 24-bit region.
Ranges Ranges24(const TIEBitmap& bmp, int x1, int y1, int x2, int y2) {
  std::array<std::uint8_t, 48> mn, mx;
  mn.fill(255);
  mx.fill(0);
  std::array<int, 3> smin{255, 255, 255}, smax{0, 0, 0};
  const std::size_t n = static_cast<std::size_t>(std::max(x2 - x1, 0)) * 3;
  for (int y = y1; y < y2; ++y) {
    const std::uint8_t* p = bmp.GetScanLine(y) + static_cast<std::size_t>(x1) * 3;
    for (std::size_t i = FoldBlocks(p, n, mn.data(), mx.data()); i < n; ++i) {
      const std::size_t c = i % 3;
      smin[c] = std::min<int>(smin[c], p[i]);
      smax[c] = std::max<int>(smax[c], p[i]);
    }
  }
  for (std::size_t k = 0; k < 48; ++k) {
    smin[k % 3] = std::min<int>(smin[k % 3], mn[k]);
    smax[k % 3] = std::max<int>(smax[k % 3], mx[k]);
  }
  Ranges r;
  if (n > 0 && y2 > y1) {
    r.minimum = smin;
    r.maximum = smax;
  }
  return r;
}

Ranges Ranges48(const TIEBitmap& bmp, int x1, int y1, int x2, int y2) {
  Ranges r;
  for (int y = y1; y < y2; ++y) {
    const auto* p = reinterpret_cast<const std::uint16_t*>(bmp.GetScanLine(y));
    for (int x = x1; x < x2; ++x)
      for (int c = 0; c < 3; ++c) {
        const int v = p[3 * x + c];
        if (v < r.minimum[c]) r.minimum[c] = v;
        if (v > r.maximum[c]) r.maximum[c] = v;
      }
  }
  return r;
}

}  // namespace

void TImageEnProc::AdjustGainOffset() {
  int x1, y1, x2, y2;
  TIEBitmap* bmp = nullptr;
  const TIEMask* mask = nullptr;
  if (!BeginImageProcessing({ie24RGB, ie48RGB}, x1, y1, x2, y2, "AdjustGainOffset", bmp, mask, 4, true)) return;

  const bool wide = bmp->PixelFormat() == ie48RGB;
  const int top = wide ? 65535 : 255;
  const int workers = WorkerCount();
  // Minima and maxima of bands merge exactly, whatever the cuts.
  Ranges ranges;
  std::mutex merge;
  ParallelFor(y1, y2, workers, [&](int b, int e) {
    const Ranges part = wide ? Ranges48(*bmp, x1, b, x2, e) : Ranges24(*bmp, x1, b, x2, e);
    const std::lock_guard<std::mutex> lock(merge);
    for (std::size_t c = 0; c < 3; ++c) {
      ranges.minimum[c] = std::min(ranges.minimum[c], part.minimum[c]);
      ranges.maximum[c] = std::max(ranges.maximum[c], part.maximum[c]);
    }
  });
  const std::array<std::vector<std::uint16_t>, 3> tables{
      tonal::StretchTable(ranges.minimum[0], ranges.maximum[0], top),
      tonal::StretchTable(ranges.minimum[1], ranges.maximum[1], top),
      tonal::StretchTable(ranges.minimum[2], ranges.maximum[2], top)};

  // Rows are mapped in pieces; the progress of each row goes out from this
  // thread, in row order, as the pieces finish.
  const int h = bmp->Height();
  // With no rows there is nothing to report (and no step to divide out).
  const double step = h > 0 ? static_cast<double>(100.0L / h) : 0.0;
  TIEProgress progress(*this);
  const ParallelDone done =
      EachFinished(y1, [&](int y) { progress.Report(static_cast<int>(static_cast<long double>(y) * step)); });
  if (wide) {
    ParallelFor(y1, y2, workers, [&](int b, int e) {
      for (int y = b; y < e; ++y) {
        auto* p = reinterpret_cast<std::uint16_t*>(bmp->GetScanLine(y));
        for (int x = x1; x < x2; ++x)
          for (int c = 0; c < 3; ++c) p[3 * x + c] = tables[c][p[3 * x + c]];
      }
    }, done);
  } else {
    std::array<std::array<std::uint8_t, 256>, 3> t8;
    for (std::size_t c = 0; c < 3; ++c)
      for (std::size_t v = 0; v < 256; ++v) t8[c][v] = static_cast<std::uint8_t>(tables[c][v]);
    tonal::MapChannels24(*bmp, x1, y1, x2, y2, t8, workers, done);
  }

  EndImageProcessing(bmp, mask);
  DoFinishWork();
}

const TFilterInfo& GainOffsetFilterRow() {
  static const TFilterInfo row = MakeFilterRow<TNoFilterParams>(
      {"gain-offset", std::nullopt, "", "", "Stretch each channel to the full range"}, {},
      [](TImageEnProc& proc, const TNoFilterParams&) { proc.AdjustGainOffset(); });
  return row;
}

}  // namespace silbrix
