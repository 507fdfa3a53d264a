/*
 * Counts each channel and a weighted gray for every pixel of a 24-bit image; an empty image or
 * another format gives all-zero counts with pixels 0.
 */
#include "app/Histogram.h"

namespace silbrix {

THistogram ComputeHistogram(const TIEBitmap& image) {
  THistogram h;
  if (image.Empty() || image.PixelFormat() != ie24RGB) return h;
  for (int y = 0; y < image.Height(); ++y) {
    const TRGB* row = image.Row24(y);
    for (int x = 0; x < image.Width(); ++x) {
      const TRGB p = row[x];
      ++h.red[p.r];
      ++h.green[p.g];
      ++h.blue[p.b];
      // The weights sum to 100, so white (255, 255, 255) gives 25500 / 100 = 255 and the index
      // stays within 0..255.
      ++h.gray[(21 * p.r + 71 * p.g + 8 * p.b) / 100];
    }
  }
  h.pixels = static_cast<std::uint64_t>(image.Width()) * static_cast<std::uint64_t>(image.Height());
  return h;
}

}  // namespace silbrix
