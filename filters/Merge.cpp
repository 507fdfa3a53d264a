#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "core/Parallel.h"
#include "core/TImageEnProc.h"
#include "filters/TonalTables.h"

namespace silbrix {

void TImageEnProc::Merge(const TIEBitmap& SrcBitmapIn, int pcf) {
  // An unfiltered copy taken before a format change is blended as 24-bit.
  TIEBitmap converted;
  if (SrcBitmapIn.PixelFormat() != ie24RGB) {
    converted.Assign(SrcBitmapIn);
    converted.ConvertTo(ie24RGB);
  }
  const TIEBitmap& SrcBitmap = converted.Empty() ? SrcBitmapIn : converted;
  int x1, y1, x2, y2;
  TIEBitmap* bmp = nullptr;
  const TIEMask* mask = nullptr;
  if (!BeginImageProcessing({ie24RGB}, x1, y1, x2, y2, "Merge", bmp, mask, 64, true)) return;
  if (bmp->PixelFormat() == ie24RGB) {
    const std::vector<std::uint8_t>& table = tonal::BlendTable(pcf);
    // The copy holds the whole image; a region copy starts at the mask's corner.
    const int ox = mask ? mask->X1() : 0, oy = mask ? mask->Y1() : 0;
    // Rows are independent; pieces of them go to workers and the progress of
    // every row goes out from this thread, in row order, as they finish.
    TIEProgress progress(*this);
    const int lastRow = y2 - 1;
    const ParallelDone done = EachFinished(y1, [&](int y) {
      progress.Report(static_cast<int>(static_cast<long double>(y - y1 + 1) * 100 /
                                       (static_cast<long double>(lastRow - y1) + 0.5L)));
    });
    ParallelFor(y1, y2, WorkerCount(), [&](int b, int e) {
      for (int y = b; y < e; ++y) {
        const int sy = y + oy;
        if (sy < 0 || sy >= SrcBitmap.Height()) continue;
        TRGB* row = bmp->Row24(y);
        const TRGB* src = SrcBitmap.Row24(sy);
        const int xEnd = std::min(x2, SrcBitmap.Width() - ox);
        for (int x = x1; x < xEnd; ++x) {
          const TRGB s = src[x + ox];
          TRGB& d = row[x];
          d.b = table[static_cast<std::size_t>(d.b * 256 + s.b)];
          d.g = table[static_cast<std::size_t>(d.g * 256 + s.g)];
          d.r = table[static_cast<std::size_t>(d.r * 256 + s.r)];
        }
      }
    }, done);
  }
  EndImageProcessing(bmp, mask);
  DoFinishWork();
}

}  // namespace silbrix
