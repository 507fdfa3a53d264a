#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include "core/Parallel.h"
#include "core/TImageEnProc.h"
#include "filters/FilterRow.h"
#include "filters/TonalTables.h"

namespace silbrix {

namespace {

// Column sums of three rows, per channel, for the 3x3 neighbourhood sums.
void ColumnSums(const TRGB* a, const TRGB* c, const TRGB* b, int w, std::vector<std::uint16_t>& sums) {
  for (int x = 0; x < w; ++x) {
    const std::size_t i = static_cast<std::size_t>(x) * 3;
    sums[i] = static_cast<std::uint16_t>(a[x].b + c[x].b + b[x].b);
    sums[i + 1] = static_cast<std::uint16_t>(a[x].g + c[x].g + b[x].g);
    sums[i + 2] = static_cast<std::uint16_t>(a[x].r + c[x].r + b[x].r);
  }
}

// The gray histogram of the whole image. Counts of bands add up exactly,
// whatever the cuts.
std::array<std::uint32_t, 256> GrayHistogram(const TIEBitmap& bmp, int workers) {
  const int W = bmp.Width();
  std::array<std::uint32_t, 256> hist{};
  std::mutex merge;
  ParallelFor(0, bmp.Height(), workers, [&](int b, int e) {
    std::array<std::uint32_t, 256> part{};
    for (int y = b; y < e; ++y) {
      const TRGB* p = bmp.Row24(y);
      for (int x = 0; x < W; ++x) ++part[static_cast<std::size_t>(tonal::EqualizeGray(p[x].r, p[x].g, p[x].b))];
    }
    const std::lock_guard<std::mutex> lock(merge);
    for (std::size_t i = 0; i < 256; ++i) hist[i] += part[i];
  });
  return hist;
}

// The level tables as bytes, and sums of nine samples (at most 2295) div 9,
// so the pixel loop only adds and looks up.
struct EqualizeTables {
  tonal::EqualizeLevels L;
  std::array<std::uint8_t, 256> lo8, hi8;
  std::array<std::uint8_t, 2296> div9;
  explicit EqualizeTables(const tonal::EqualizeLevels& levels) : L(levels) {
    for (std::size_t i = 0; i < 256; ++i) {
      lo8[i] = static_cast<std::uint8_t>(L.lo[i]);
      hi8[i] = static_cast<std::uint8_t>(L.hi[i]);
    }
    for (std::size_t i = 0; i < div9.size(); ++i) div9[i] = static_cast<std::uint8_t>(i / 9);
  }
};

// Columns x1 .. x2 of one row from the column sums of its 3x3 neighbourhood:
// a pixel whose neighbourhood gray lies outside its level's span takes the
// level's bound, otherwise the neighbourhood mean.
void EqualizeRow(const EqualizeTables& t, const std::vector<std::uint16_t>& sums, const TRGB* cur, int W, int x1,
                 int x2, TRGB* out) {
  for (int x = x1; x <= x2; ++x) {
    const std::size_t xa = static_cast<std::size_t>(std::max(x - 1, 0)) * 3;
    const std::size_t xc = static_cast<std::size_t>(x) * 3;
    const std::size_t xb = static_cast<std::size_t>(std::min(x + 1, W - 1)) * 3;
    const int mb = t.div9[static_cast<std::size_t>(sums[xa] + sums[xc] + sums[xb])];
    const int mg_ = t.div9[static_cast<std::size_t>(sums[xa + 1] + sums[xc + 1] + sums[xb + 1])];
    const int mr = t.div9[static_cast<std::size_t>(sums[xa + 2] + sums[xc + 2] + sums[xb + 2])];
    const int mg = tonal::EqualizeGray(mr, mg_, mb);
    const TRGB s = cur[x];
    const auto g = static_cast<std::size_t>(tonal::EqualizeGray(s.r, s.g, s.b));
    TRGB& o = out[x];
    if (t.L.lo[g] == t.L.hi[g] || mg < t.L.lo[g]) {
      o = TRGB{t.lo8[s.b], t.lo8[s.g], t.lo8[s.r]};
    } else if (mg > t.L.hi[g]) {
      o = TRGB{t.hi8[s.b], t.hi8[s.g], t.hi8[s.r]};
    } else {
      o = TRGB{static_cast<std::uint8_t>(mb), static_cast<std::uint8_t>(mg_), static_cast<std::uint8_t>(mr)};
    }
  }
}

}  // namespace

void TImageEnProc::HistAutoEqualize() {
  int x1, y1, x2, y2;
  TIEBitmap* bmp = nullptr;
  const TIEMask* mask = nullptr;
  // The callers record undo themselves, so no operation number here.
  if (!BeginImageProcessing({ie24RGB}, x1, y1, x2, y2, "HistAutoEqualize", bmp, mask, -1, true)) return;
  if (bmp->PixelFormat() != ie24RGB) {
    EndImageProcessing(bmp, mask);
    DoFinishWork();
    return;
  }
  const int W = bmp->Width(), H = bmp->Height();
  x2 = std::min(x2, W) - 1;
  y2 = std::min(y2, H) - 1;
  const EqualizeTables tables(tonal::EqualizeLevelTables(
      GrayHistogram(*bmp, WorkerCount()), static_cast<std::int64_t>(std::max(W, 0)) * std::max(H, 0)));

  if (x2 >= x1 && y2 >= y1) {
    // Reads must see the unchanged image: the rows above and at y are kept
    // as copies, since row y is rewritten before row y + 1 is computed; the
    // row below is still untouched when it is read.
    const std::size_t rowBytes = static_cast<std::size_t>(W) * 3;
    std::vector<TRGB> above(static_cast<std::size_t>(W)), cur(static_cast<std::size_t>(W)),
        out(static_cast<std::size_t>(W));
    std::vector<std::uint16_t> sums(static_cast<std::size_t>(W) * 3);
    if (y1 > 0) std::memcpy(above.data(), bmp->Row24(y1 - 1), rowBytes);
    std::memcpy(cur.data(), bmp->Row24(y1), rowBytes);
    TIEProgress progress(*this);
    const long double span = static_cast<long double>(y2 - y1) + 0.5L;
    for (int y = y1; y <= y2; ++y) {
      const TRGB* a = y > 0 ? above.data() : cur.data();
      const TRGB* b = y + 1 < H ? bmp->Row24(y + 1) : cur.data();
      ColumnSums(a, cur.data(), b, W, sums);
      EqualizeRow(tables, sums, cur.data(), W, x1, x2, out.data());
      if (y < y2) {
        std::swap(above, cur);
        std::memcpy(cur.data(), bmp->Row24(y + 1), rowBytes);
      }
      std::memcpy(bmp->Row24(y) + x1, out.data() + x1, static_cast<std::size_t>(x2 - x1 + 1) * 3);
      progress.Report(static_cast<int>(100.0L * (y - y1 + 1) / span));
    }
  }

  EndImageProcessing(bmp, mask);
  DoFinishWork();
}

const TFilterInfo& EqualizeFilterRow() {
  static const TFilterInfo row = MakeFilterRow<TNoFilterParams>(
      {"equalize", TFilterType::AutoEqualize, "Auto Equalize", "Auto Equalize", "Local histogram equalisation"}, {},
      [](TImageEnProc& proc, const TNoFilterParams&) { proc.HistAutoEqualize(); });
  return row;
}

}  // namespace silbrix
