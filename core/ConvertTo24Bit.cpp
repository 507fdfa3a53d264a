/*
 * Replaces a 1-bit bitmap with a 24-bit copy, each set bit white and each clear bit black; any
 * other format, or no bitmap, returns before undo is saved or progress is reported.
 */
#include "core/TImageEnProc.h"

namespace silbrix {

void TImageEnProc::ConvertTo24Bit() {
  TIEBitmap* image = AttachedBitmap();
  if (!image || image->PixelFormat() != ie1g) return;
  if (AutoUndo) SaveUndo(std::string(), ieuImage, true, 28, nullptr);
  const int w = image->Width(), h = image->Height();
  TIEBitmap out;
  out.SetMinFileSize(image->MinFileSize());
  out.Allocate(w, h, ie24RGB);
  for (int y = 0; y < h; ++y) {
    const std::uint8_t* s = image->GetScanLine(y);
    std::uint8_t* d = out.GetScanLine(y);
    for (int x = 0; x < w; ++x) {
      // Bits are read most significant first: x = 10 takes byte 1 shifted right by 5.
      const std::uint8_t v = ((s[x >> 3] >> (7 - (x & 7))) & 1) ? 255 : 0;
      d[3 * x] = d[3 * x + 1] = d[3 * x + 2] = v;
    }
    // Reported after every row, without the change test.
    DoProgress(static_cast<int>(static_cast<long double>(y + 1) * 100 / (static_cast<long double>(h) + 0.5L)));
  }
  *image = std::move(out);
  Update();
  DoFinishWork();
}

}  // namespace silbrix
