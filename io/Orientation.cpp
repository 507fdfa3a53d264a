/*
 * Turns a bitmap upright by an EXIF orientation value. MapFor gives, for each value 2..8, an
 * affine map from source to destination coordinates. ApplyOrientation walks the source in 64-pixel
 * tiles, writes each pixel where the map sends it in a new bitmap, and then moves that bitmap over
 * the old one. Only ie24RGB and ie1g are moved; other formats and values return with the bitmap
 * unchanged.
 */
#include "io/Orientation.h"

#include <algorithm>
#include <cstring>

namespace silbrix {

namespace {

// Destination of source pixel (x, y): X = ax*x + bx*y + cx, Y = ay*x + by*y + cy.
struct Map {
  int ax, bx, cx, ay, by, cy;
  bool swaps;
};

// Example, value 6 on a 4x3 image: X = 2 - y and Y = x, so source (0,0) lands at (2,0) of the
// 3-wide destination, and the top row becomes the right column. Values outside 2..8 give the
// identity.
Map MapFor(int o, int w, int h) {
  switch (o) {
    case 2: return {-1, 0, w - 1, 0, 1, 0, false};
    case 3: return {-1, 0, w - 1, 0, -1, h - 1, false};
    case 4: return {1, 0, 0, 0, -1, h - 1, false};
    case 5: return {0, 1, 0, 1, 0, 0, true};
    case 6: return {0, -1, h - 1, 1, 0, 0, true};
    case 7: return {0, -1, h - 1, -1, 0, w - 1, true};
    case 8: return {0, 1, 0, -1, 0, w - 1, true};
    default: return {1, 0, 0, 0, 1, 0, false};
  }
}

}  // namespace

void ApplyOrientation(TIEBitmap& bmp, int orientation) {
  if (orientation < 2 || orientation > 8 || bmp.Empty()) return;
  const TIEPixelFormat pf = bmp.PixelFormat();
  if (pf != ie24RGB && pf != ie1g) return;
  const int w = bmp.Width(), h = bmp.Height();
  const Map m = MapFor(orientation, w, h);
  TIEBitmap dst(m.swaps ? h : w, m.swaps ? w : h, pf);
  // Square tiles keep both the reads and the scattered writes in cache when
  // the turn walks the destination column-wise.
  constexpr int kTile = 64;
  for (int ty = 0; ty < h; ty += kTile) {
    const int y1 = std::min(h, ty + kTile);
    for (int tx = 0; tx < w; tx += kTile) {
      const int x1 = std::min(w, tx + kTile);
      for (int y = ty; y < y1; ++y) {
        const std::uint8_t* s = bmp.GetScanLine(y);
        for (int x = tx; x < x1; ++x) {
          const int X = m.ax * x + m.bx * y + m.cx, Y = m.ay * x + m.by * y + m.cy;
          std::uint8_t* d = dst.GetScanLine(Y);
          if (pf == ie24RGB) {
            std::memcpy(d + 3 * X, s + 3 * x, 3);
          } else {
            // Bits run from the high bit of each byte. The destination bit is set or cleared
            // explicitly, so nothing depends on what the new bitmap's bytes held.
            const bool on = (s[x >> 3] >> (7 - (x & 7))) & 1;
            const std::uint8_t bit = static_cast<std::uint8_t>(0x80 >> (X & 7));
            d[X >> 3] = static_cast<std::uint8_t>(on ? d[X >> 3] | bit : d[X >> 3] & ~bit);
          }
        }
      }
    }
  }
  bmp = std::move(dst);
}

}  // namespace silbrix
