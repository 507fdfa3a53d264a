#include <stdexcept>

#include "curve/TIEColorCurve.h"

namespace silbrix {

void TIEColorCurve::ApplyCurve(TIEBitmap& Bitmap) const {
  if (Bitmap.Empty()) Bitmap.Assign(fBitmap);
  if (Bitmap.Empty()) return;
  // The tables map 8-bit RGB channels; any other layout would be rewritten
  // as if its bytes were such channels.
  if (Bitmap.PixelFormat() != ie24RGB)
    throw std::invalid_argument(std::string("tone curves need a 24-bit RGB image, not ") +
                                PixelFormatName(Bitmap.PixelFormat()));
  // The channel curve acts first, the master curve second; folding both into
  // one table per channel leaves three look-ups per pixel.
  std::uint8_t TR[256], TG[256], TB[256];
  const TCurveLut& m = fLut[ieccRGB];
  for (int i = 0; i < 256; ++i) {
    TR[i] = m[fLut[ieccRed][i]];
    TG[i] = m[fLut[ieccGreen][i]];
    TB[i] = m[fLut[ieccBlue][i]];
  }
  const int w = Bitmap.Width();
  for (int y = 0; y < Bitmap.Height(); ++y) {
    std::uint8_t* p = Bitmap.GetScanLine(y);
    std::uint8_t* const end = p + 3 * static_cast<std::size_t>(w);
    for (; p != end; p += 3) {
      const std::uint8_t b = p[0], g = p[1], r = p[2];
      p[0] = TB[b];
      p[1] = TG[g];
      p[2] = TR[r];
    }
  }
}

}  // namespace silbrix
