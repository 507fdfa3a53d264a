// Quarter turns: exact transpositions, no interpolation, no background.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "core/Parallel.h"
#include "core/ResampleImpl.h"
#include "core/TImageEnProc.h"

namespace silbrix {

namespace {

// Source pixel of target pixel (c, r) for q counter-clockwise quarter turns
// of a W x H source.
struct QuarterMap {
  int q, W, H;
  void operator()(int c, int r, int& sx, int& sy) const {
    switch (q) {
      case 1: sx = W - 1 - r; sy = c; break;          // +90: (x, y) -> (y, W - 1 - x)
      case 2: sx = W - 1 - c; sy = H - 1 - r; break;  // 180
      default: sx = r; sy = H - 1 - c; break;         // -90: (x, y) -> (H - 1 - y, x)
    }
  }
};

template <std::size_t B>
struct Px {
  std::uint8_t v[B];
};

// Side of the square tiles, and the rows of target a task turns.
constexpr int kTile = 32;

// Walks the target in square tiles so that the source rows a tile reads
// stay in cache while its columns are gathered.
template <std::size_t B>
void Turn(const TIEBitmap& s, TIEBitmap& d, const QuarterMap& map, int rBegin, int rEnd) {
  constexpr int T = kTile;
  const int W = s.Width(), H = s.Height(), W2 = d.Width(), H2 = rEnd;
  std::vector<const Px<B>*> rows(static_cast<std::size_t>(H));
  for (int y = 0; y < H; ++y) rows[static_cast<std::size_t>(y)] = reinterpret_cast<const Px<B>*>(s.GetScanLine(y));
  for (int r0 = rBegin; r0 < H2; r0 += T)
    for (int c0 = 0; c0 < W2; c0 += T) {
      const int r1 = std::min(r0 + T, H2), c1 = std::min(c0 + T, W2);
      for (int r = r0; r < r1; ++r) {
        Px<B>* out = reinterpret_cast<Px<B>*>(d.GetScanLine(r));
        if (map.q == 1) {
          const int sx = W - 1 - r;
          for (int c = c0; c < c1; ++c) out[c] = rows[static_cast<std::size_t>(c)][sx];
        } else if (map.q == 3) {
          for (int c = c0; c < c1; ++c) out[c] = rows[static_cast<std::size_t>(H - 1 - c)][r];
        } else {
          const Px<B>* in = rows[static_cast<std::size_t>(H - 1 - r)];
          for (int c = c0; c < c1; ++c) out[c] = in[W - 1 - c];
        }
      }
    }
}

// 3-byte pixels move as 4-byte words, which compile to one load and one
// store instead of a byte and a half-word each. A word also writes the first
// byte of the next pixel of its row; that pixel is moved later (columns
// ascend within a row, and tiles of a tile row ascend too) and replaces it.
// The last pixel of a target row moves as 3 bytes, since its fourth byte
// belongs to the padding or to the next row, and so does a pixel from the
// source's last column, whose fourth byte may lie past the pixel buffer.
inline void Move3(std::uint8_t* to, const std::uint8_t* from) {
  std::uint32_t v;
  std::memcpy(&v, from, 4);
  std::memcpy(to, &v, 4);
}

void Turn3(const TIEBitmap& s, TIEBitmap& d, int q, int rBegin, int rEnd) {
  constexpr int T = kTile;
  const int W = s.Width(), H = s.Height(), W2 = d.Width(), H2 = rEnd;
  const std::size_t pitch = s.RowLen();
  const std::uint8_t* base = s.GetScanLine(0);
  for (int r0 = rBegin; r0 < H2; r0 += T)
    for (int c0 = 0; c0 < W2; c0 += T) {
      const int r1 = std::min(r0 + T, H2), c1 = std::min(c0 + T, W2);
      const int cw = std::min(c1, W2 - 1);  // columns moved as words
      for (int r = r0; r < r1; ++r) {
        std::uint8_t* out = d.GetScanLine(r);
        if (q == 2) {
          const std::uint8_t* in = s.GetScanLine(H - 1 - r);
          for (int c = c0; c < c1; ++c) {
            const std::uint8_t* from = in + static_cast<std::size_t>(W - 1 - c) * 3;
            if (c < cw && c > 0)
              Move3(out + static_cast<std::size_t>(c) * 3, from);
            else
              std::memcpy(out + static_cast<std::size_t>(c) * 3, from, 3);
          }
          continue;
        }
        // Quarter turns: target row r is source column sx, read top down
        // (q = 1) or bottom up (q = 3).
        const int sx = q == 1 ? W - 1 - r : r;
        const std::ptrdiff_t step = q == 1 ? static_cast<std::ptrdiff_t>(pitch) : -static_cast<std::ptrdiff_t>(pitch);
        const std::uint8_t* from =
            base + static_cast<std::size_t>(q == 1 ? c0 : H - 1 - c0) * pitch + static_cast<std::size_t>(sx) * 3;
        std::uint8_t* to = out + static_cast<std::size_t>(c0) * 3;
        int c = c0;
        if (sx != W - 1)
          for (; c < cw; ++c, from += step, to += 3) Move3(to, from);
        for (; c < c1; ++c, from += step, to += 3) std::memcpy(to, from, 3);
      }
    }
}

void TurnBits(const TIEBitmap& s, TIEBitmap& d, const QuarterMap& map, int rBegin, int rEnd) {
  for (int r = rBegin; r < rEnd; ++r) {
    std::uint8_t* out = d.GetScanLine(r);
    std::memset(out, 0, d.RowLen());
    for (int c = 0; c < d.Width(); ++c) {
      int sx, sy;
      map(c, r, sx, sy);
      if ((s.GetScanLine(sy)[sx >> 3] >> (7 - (sx & 7))) & 1) out[c >> 3] = static_cast<std::uint8_t>(out[c >> 3] | (0x80 >> (c & 7)));
    }
  }
}

// Target rows are independent (every pixel of a row, including the word
// moves' spill into the next pixel, stays in that row), so bands of tile rows
// run side by side for large images, in pieces of whole tile rows.
template <class Body>
void InBands(int rows, long long pixels, const Body& body) {
  const int threads = pixels >= kResampleThreadThreshold ? DefaultWorkers() : 1;
  if (threads <= 1 || rows <= kTile) return body(0, rows);
  ParallelChunks(0, rows, threads, kTile, [&](int r0, int r1, int) { body(r0, r1); });
}

}  // namespace

void TImageEnProc::Rotate(double Angle, TIEAntialiasMode, TColor) {
  TIEBitmap* image = AttachedBitmap();
  if (!image) throw std::runtime_error("Active layer does not contain bitmap");
  const double turns = Angle / 90;
  if (!std::isfinite(turns) || turns != std::floor(turns))
    throw std::invalid_argument("Rotate: only whole multiples of 90 degrees are supported");
  int q = static_cast<int>(std::fmod(turns, 4.0));
  if (q < 0) q += 4;
  if (q == 0 || image->Empty()) return;
  int x1, y1, x2, y2;
  TIEBitmap* proc = nullptr;
  const TIEMask* mask = nullptr;
  // The selection plays no part: the whole image turns.
  if (!BeginImageProcessing({}, x1, y1, x2, y2, "Rotate", proc, mask, kRotateOpID, false)) return;
  const int W = image->Width(), H = image->Height();
  TIEBitmap out;
  out.SetMinFileSize(image->MinFileSize());
  if (q == 2)
    out.Allocate(W, H, image->PixelFormat());
  else
    out.Allocate(H, W, image->PixelFormat());
  if (image->PixelFormat() == ie8p) out.Palette() = image->Palette();
  const QuarterMap map{q, W, H};
  const long long pixels = static_cast<long long>(W) * H;
  const TIEBitmap& from = *image;
  switch (BitsPerPixel(image->PixelFormat())) {
    case 1: InBands(out.Height(), pixels, [&](int r0, int r1) { TurnBits(from, out, map, r0, r1); }); break;
    case 8: InBands(out.Height(), pixels, [&](int r0, int r1) { Turn<1>(from, out, map, r0, r1); }); break;
    case 16: InBands(out.Height(), pixels, [&](int r0, int r1) { Turn<2>(from, out, map, r0, r1); }); break;
    case 24: InBands(out.Height(), pixels, [&](int r0, int r1) { Turn3(from, out, q, r0, r1); }); break;
    case 32: InBands(out.Height(), pixels, [&](int r0, int r1) { Turn<4>(from, out, map, r0, r1); }); break;
    case 48: InBands(out.Height(), pixels, [&](int r0, int r1) { Turn<6>(from, out, map, r0, r1); }); break;
    default: throw std::invalid_argument("Rotate: unsupported pixel format");
  }
  *image = std::move(out);
  EndImageProcessing(image, nullptr);
  DoFinishWork();
}

}  // namespace silbrix
