// Point sampling: every target pixel copies the source pixel its position
// truncates to, in any pixel format.
#include <algorithm>
#include <cstring>

#include "core/ResampleImpl.h"

namespace silbrix {

namespace {

// Source index of every target index along one axis. The ratio is a double;
// the product with the index is formed in extended precision.
std::vector<int> PointMap(int N, int N2) {
  const double ratio = static_cast<double>(N) / N2;
  std::vector<int> map(static_cast<std::size_t>(N2));
  for (int i = 0; i < N2; ++i)
    map[static_cast<std::size_t>(i)] =
        static_cast<int>(std::min<long long>(static_cast<long long>(i * static_cast<long double>(ratio)), N - 1));
  return map;
}

}  // namespace

void ResamplePoint(const TIEBitmap& src, TIEBitmap& dst, const ResampleProgress& progress) {
  const int W2 = dst.Width(), H2 = dst.Height();
  const std::vector<int> mx = PointMap(src.Width(), W2), my = PointMap(src.Height(), H2);
  const int bits = BitsPerPixel(src.PixelFormat());
  if (dst.PixelFormat() == ie8p) dst.Palette() = src.Palette();
  for (int y = 0; y < H2; ++y) {
    const std::uint8_t* s = src.GetScanLine(my[static_cast<std::size_t>(y)]);
    std::uint8_t* d = dst.GetScanLine(y);
    if (bits % 8 == 0) {
      const std::size_t bpp = static_cast<std::size_t>(bits / 8);
      for (int x = 0; x < W2; ++x)
        std::memcpy(d + x * bpp, s + static_cast<std::size_t>(mx[static_cast<std::size_t>(x)]) * bpp, bpp);
    } else {
      // 1-bit rows, most significant bit first.
      std::memset(d, 0, dst.RowLen());
      for (int x = 0; x < W2; ++x) {
        const int sx = mx[static_cast<std::size_t>(x)];
        if ((s[sx >> 3] >> (7 - (sx & 7))) & 1) d[x >> 3] = static_cast<std::uint8_t>(d[x >> 3] | (0x80 >> (x & 7)));
      }
    }
    if (progress) progress(static_cast<int>(static_cast<long long>(y + 1) * 100 / H2));
  }
}

}  // namespace silbrix
