#include "ui/DisplayCopy.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "core/Parallel.h"

namespace silbrix::ui {

namespace {

// Copies any pixel format into 24 bits for display, a rectangle at a time.
QImage ConvertedRect(const TIEBitmap& image, const QRect& r) {
  TIEBitmap part(r.width(), r.height(), image.PixelFormat());
  part.Palette() = image.Palette();
  part.CopyRectFrom(image, r.x(), r.y(), 0, 0, r.width(), r.height());
  part.ConvertTo(ie24RGB);
  QImage out(r.width(), r.height(), QImage::Format_RGB32);
  for (int y = 0; y < r.height(); ++y) {
    const TRGB* src = part.Row24(y);
    auto* dst = reinterpret_cast<QRgb*>(out.scanLine(y));
    for (int x = 0; x < r.width(); ++x) dst[x] = qRgb(src[x].r, src[x].g, src[x].b);
  }
  return out;
}

}  // namespace

QImage WrapRect(const TIEBitmap& image, const QRect& r) {
  if (image.Empty() || r.isEmpty()) return {};
  if (image.PixelFormat() != ie24RGB) return ConvertedRect(image, r);
  const std::uint8_t* first = image.GetScanLine(r.y()) + static_cast<std::size_t>(r.x()) * 3;
  return QImage(first, r.width(), r.height(), static_cast<qsizetype>(image.RowLen()), QImage::Format_BGR888);
}

QImage ReducedCopy(const TIEBitmap& image, int w, int h) {
  if (image.Empty() || w <= 0 || h <= 0) return {};
  const int sw = image.Width(), sh = image.Height();
  if (image.PixelFormat() != ie24RGB) {
    return ConvertedRect(image, QRect(0, 0, sw, sh)).scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  }
  if (w > sw || h > sh) {
    return WrapRect(image, QRect(0, 0, sw, sh))
        .scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
        .convertToFormat(QImage::Format_RGB32);
  }
  // Box average: every source pixel lands in exactly one target pixel, and
  // the source columns of a target column are one run, summed in registers
  // before they meet the row's sums.
  std::vector<int> colStart(static_cast<std::size_t>(w) + 1);
  for (int tx = 0; tx <= w; ++tx) {
    // The first source column x with x * w / sw == tx.
    colStart[static_cast<std::size_t>(tx)] =
        static_cast<int>((static_cast<std::int64_t>(tx) * sw + w - 1) / w);
  }
  QImage out(w, h, QImage::Format_RGB32);
  // Target rows are independent, so bands of them on several threads give
  // the same pixels as one pass. The live tone-curve preview repaints a
  // full-size photo this way on every step of a drag.
  auto targetRows = [&](int ty0, int ty1) {
    std::vector<std::uint64_t> sum(static_cast<std::size_t>(w) * 3);
    for (int ty = ty0; ty < ty1; ++ty) {
      const int sy0 = static_cast<int>(static_cast<std::int64_t>(ty) * sh / h);
      const int sy1 = static_cast<int>(static_cast<std::int64_t>(ty + 1) * sh / h);
      std::fill(sum.begin(), sum.end(), std::uint64_t{0});
      for (int sy = sy0; sy < sy1; ++sy) {
        const std::uint8_t* row = image.GetScanLine(sy);
        for (int tx = 0; tx < w; ++tx) {
          const std::uint8_t* p = row + 3 * static_cast<std::size_t>(colStart[static_cast<std::size_t>(tx)]);
          const std::uint8_t* const end = row + 3 * static_cast<std::size_t>(colStart[static_cast<std::size_t>(tx) + 1]);
          // A run is at most one image row: its sums fit 64 bits, and 32
          // would do for any run below 16 million pixels.
          std::uint64_t b = 0, g = 0, r = 0;
          for (; p != end; p += 3) {
            b += p[0];
            g += p[1];
            r += p[2];
          }
          std::uint64_t* s = &sum[static_cast<std::size_t>(tx) * 3];
          s[0] += r;
          s[1] += g;
          s[2] += b;
        }
      }
      const std::uint64_t rows = static_cast<std::uint64_t>(std::max(sy1 - sy0, 1));
      auto* dst = reinterpret_cast<QRgb*>(out.scanLine(ty));
      for (int tx = 0; tx < w; ++tx) {
        const std::uint64_t n =
            static_cast<std::uint64_t>(colStart[static_cast<std::size_t>(tx) + 1] - colStart[static_cast<std::size_t>(tx)]) * rows;
        const std::uint64_t* s = &sum[static_cast<std::size_t>(tx) * 3];
        dst[tx] = n ? qRgb(static_cast<int>((s[0] + n / 2) / n), static_cast<int>((s[1] + n / 2) / n),
                           static_cast<int>((s[2] + n / 2) / n))
                    : qRgb(0, 0, 0);
      }
    }
  };
  const std::int64_t pixels = static_cast<std::int64_t>(sw) * sh;
  const int threads = static_cast<int>(std::min<std::int64_t>(DefaultWorkers(), pixels / (512 * 1024)));
  ParallelFor(0, h, std::max(threads, 1), targetRows);
  return out;
}

}  // namespace silbrix::ui
