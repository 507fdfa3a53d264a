#include <algorithm>
#include <memory>
#include <stdexcept>
#include <vector>

#include "core/Parallel.h"
#include "curve/TIEColorCurve.h"

namespace silbrix {

namespace {

struct TCombinedTables {
  std::uint8_t r[256], g[256], b[256];
};

// Below this many pixels the hand-over to the worker threads costs more
// than it saves.
constexpr std::int64_t kPixelsPerThread = 256 * 1024;

void CheckRgb24(const TIEBitmap& bmp) {
  // The tables map 8-bit RGB channels; any other layout would be rewritten
  // as if its bytes were such channels.
  if (bmp.PixelFormat() != ie24RGB)
    throw std::invalid_argument(std::string("tone curves need a 24-bit RGB image, not ") +
                                PixelFormatName(bmp.PixelFormat()));
}

// Two pixels are six bytes: the pairs blue-green, red-blue and green-red.
// One 16-bit look-up per pair halves the look-ups; the three tables (384
// KB) pay for their building from about a megapixel on.
struct TPairTables {
  std::vector<std::uint16_t> bg, rb, gr;
  explicit TPairTables(const TCombinedTables& t) : bg(65536), rb(65536), gr(65536) {
    for (int lo = 0; lo < 256; ++lo)
      for (int hi = 0; hi < 256; ++hi) {
        const std::size_t i = static_cast<std::size_t>(lo | hi << 8);
        bg[i] = static_cast<std::uint16_t>(t.b[lo] | t.g[hi] << 8);
        rb[i] = static_cast<std::uint16_t>(t.r[lo] | t.b[hi] << 8);
        gr[i] = static_cast<std::uint16_t>(t.g[lo] | t.r[hi] << 8);
      }
  }
};
constexpr std::int64_t kPairTablePixels = 1024 * 1024;

// Two 8-bit values read as the 16-bit index lo | hi << 8, in any byte order
// of the machine.
inline std::uint16_t Pair(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
inline void PutPair(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v & 0xFF);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

// dst rows := src rows through the tables; src and dst may be one image.
// Every pixel is looked up on its own, so bands on several threads give the
// same bytes as one pass.
void MapRows(const TIEBitmap& src, TIEBitmap& dst, const TCombinedTables& t) {
  const int w = src.Width(), h = src.Height();
  const std::int64_t pixels = static_cast<std::int64_t>(w) * h;
  std::unique_ptr<TPairTables> pairs;
  if (pixels >= kPairTablePixels) pairs = std::make_unique<TPairTables>(t);
  auto rows = [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
      const std::uint8_t* s = src.GetScanLine(y);
      std::uint8_t* d = dst.GetScanLine(y);
      const std::uint8_t* const end = s + 3 * static_cast<std::size_t>(w);
      if (pairs) {
        const std::uint8_t* const pairEnd = s + 6 * (static_cast<std::size_t>(w) / 2);
        for (; s != pairEnd; s += 6, d += 6) {
          // All three read before any is written: src and dst may be one row.
          const std::uint16_t a = Pair(s), b = Pair(s + 2), c = Pair(s + 4);
          PutPair(d, pairs->bg[a]);
          PutPair(d + 2, pairs->rb[b]);
          PutPair(d + 4, pairs->gr[c]);
        }
      }
      for (; s != end; s += 3, d += 3) {
        const std::uint8_t b = s[0], g = s[1], r = s[2];
        d[0] = t.b[b];
        d[1] = t.g[g];
        d[2] = t.r[r];
      }
    }
  };
  const int threads = static_cast<int>(std::min<std::int64_t>(DefaultWorkers(), pixels / kPixelsPerThread));
  // A few pieces per worker even out a worker that starts late.
  ParallelFor(0, h, std::max(threads, 1), rows);
}

// The channel curve acts first, the master curve second; folding both into
// one table per channel leaves three look-ups per pixel.
TCombinedTables Combined(const std::array<TCurveLut, kCurveChannelCount>& lut) {
  TCombinedTables t;
  const TCurveLut& m = lut[ieccRGB];
  for (int i = 0; i < 256; ++i) {
    t.r[i] = m[lut[ieccRed][i]];
    t.g[i] = m[lut[ieccGreen][i]];
    t.b[i] = m[lut[ieccBlue][i]];
  }
  return t;
}

}  // namespace

void TIEColorCurve::ApplyCurve(TIEBitmap& Bitmap) const {
  if (Bitmap.Empty()) Bitmap.Assign(fBitmap);
  if (Bitmap.Empty()) return;
  CheckRgb24(Bitmap);
  MapRows(Bitmap, Bitmap, Combined(fLut));
}

void TIEColorCurve::ApplyCurveFrom(const TIEBitmap& Source, TIEBitmap& Bitmap) const {
  if (&Source == &Bitmap) {
    ApplyCurve(Bitmap);
    return;
  }
  if (Source.Empty()) {
    Bitmap.Free();
    return;
  }
  CheckRgb24(Source);
  // A target of the same geometry keeps its block: during a drag the same
  // preview is rewritten again and again.
  if (Bitmap.Width() != Source.Width() || Bitmap.Height() != Source.Height() || Bitmap.PixelFormat() != ie24RGB)
    Bitmap.Allocate(Source.Width(), Source.Height(), ie24RGB);
  Bitmap.Palette() = Source.Palette();
  MapRows(Source, Bitmap, Combined(fLut));
}

}  // namespace silbrix
