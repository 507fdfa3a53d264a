#include <algorithm>
#include <array>
#include <cstdint>
#include <mutex>

#include "core/Parallel.h"
#include "core/TImageEnProc.h"
#include "filters/FilterRow.h"
#include "filters/TonalTables.h"

namespace silbrix {

namespace {

// Sums the samples of a row by channel. Whole 48-byte blocks (16 pixels)
// are summed lane by lane in local arrays, which the compiler turns into
// vector adds; lane k holds channel k mod 3.
std::array<std::uint64_t, 3> RowSums(const std::uint8_t* p, std::size_t n) {
  std::uint32_t lanes[48] = {};
  std::size_t i = 0;
  // A lane is emptied every 32768 blocks, far below the 2^32 / 255 that
  // could overflow it.
  constexpr std::size_t kChunk = 48 * 32768;
  std::array<std::uint64_t, 3> sum{0, 0, 0};
  while (i + 48 <= n) {
    const std::size_t end = std::min(n - (n - i) % 48, i + kChunk);
    for (; i < end; i += 48)
      for (std::size_t k = 0; k < 48; ++k) lanes[k] += p[i + k];
    for (std::size_t k = 0; k < 48; ++k) {
      sum[k % 3] += lanes[k];
      lanes[k] = 0;
    }
  }
  for (; i < n; ++i) sum[i % 3] += p[i];
  return sum;
}

}  // namespace

void TImageEnProc::WhiteBalance_GrayWorld() {
  int x1, y1, x2, y2;
  TIEBitmap* bmp = nullptr;
  const TIEMask* mask = nullptr;
  if (!BeginImageProcessing({ie24RGB}, x1, y1, x2, y2, "WhiteBalance_GrayWorld", bmp, mask, 105, true)) return;

  // Integer sums equal the double sums exactly (far below 2^53).
  std::array<std::uint64_t, 3> sum{0, 0, 0};
  const std::int64_t count = static_cast<std::int64_t>(std::max(x2 - x1, 0)) * std::max(y2 - y1, 0);
  // Integer partial sums of bands add up exactly, whatever the cuts.
  const int workers = WorkerCount();
  std::mutex merge;
  ParallelFor(y1, y2, workers, [&](int b, int e) {
    std::array<std::uint64_t, 3> part{0, 0, 0};
    for (int y = b; y < e; ++y) {
      const auto row = RowSums(bmp->GetScanLine(y) + static_cast<std::size_t>(std::max(x1, 0)) * 3,
                               static_cast<std::size_t>(std::max(x2 - x1, 0)) * 3);
      for (std::size_t k = 0; k < 3; ++k) part[k] += row[k];
    }
    const std::lock_guard<std::mutex> lock(merge);
    for (std::size_t k = 0; k < 3; ++k) sum[k] += part[k];
  });

  const std::array<std::array<std::uint8_t, 256>, 3> table = tonal::GrayWorldTables(sum, count);

  // Rows are mapped in pieces; the progress of each row goes out from this
  // thread, in row order, as the pieces finish.
  const int h = bmp->Height();
  const double step = h > 0 ? static_cast<double>(100.0L / h) : 0.0;
  TIEProgress progress(*this);
  tonal::MapChannels24(*bmp, x1, y1, x2, y2, table, workers, EachFinished(y1, [&](int y) {
    progress.Report(static_cast<int>(static_cast<long double>(y) * step));
  }));

  EndImageProcessing(bmp, mask);
  DoFinishWork();
}

const TFilterInfo& GrayWorldFilterRow() {
  static const TFilterInfo row = MakeFilterRow<TNoFilterParams>(
      {"gray-world", TFilterType::WhiteBalance_GrayWorld, "", "", "Gray-world white balance"}, {},
      [](TImageEnProc& proc, const TNoFilterParams&) { proc.WhiteBalance_GrayWorld(); });
  return row;
}

}  // namespace silbrix
