#include "ui/DisplayCopy.h"

#include <algorithm>
#include <cstdint>
#include <vector>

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
  // Box average: every source pixel lands in exactly one target pixel, so
  // the pass reads the image once, row by row.
  std::vector<int> col(static_cast<std::size_t>(sw));
  std::vector<std::uint32_t> colCount(static_cast<std::size_t>(w), 0);
  for (int x = 0; x < sw; ++x) {
    col[static_cast<std::size_t>(x)] = static_cast<int>(static_cast<std::int64_t>(x) * w / sw);
    ++colCount[static_cast<std::size_t>(col[static_cast<std::size_t>(x)])];
  }
  QImage out(w, h, QImage::Format_RGB32);
  std::vector<std::uint64_t> sum(static_cast<std::size_t>(w) * 3);
  int sy = 0;
  for (int ty = 0; ty < h; ++ty) {
    const int syEnd = static_cast<int>(static_cast<std::int64_t>(ty + 1) * sh / h);
    std::fill(sum.begin(), sum.end(), std::uint64_t{0});
    const int rows = std::max(syEnd - sy, 1);
    for (; sy < syEnd; ++sy) {
      const TRGB* src = image.Row24(sy);
      for (int x = 0; x < sw; ++x) {
        std::uint64_t* s = &sum[static_cast<std::size_t>(col[static_cast<std::size_t>(x)]) * 3];
        s[0] += src[x].r;
        s[1] += src[x].g;
        s[2] += src[x].b;
      }
    }
    auto* dst = reinterpret_cast<QRgb*>(out.scanLine(ty));
    for (int tx = 0; tx < w; ++tx) {
      const std::uint64_t n = static_cast<std::uint64_t>(colCount[static_cast<std::size_t>(tx)]) * static_cast<std::uint64_t>(rows);
      const std::uint64_t* s = &sum[static_cast<std::size_t>(tx) * 3];
      dst[tx] = n ? qRgb(static_cast<int>((s[0] + n / 2) / n), static_cast<int>((s[1] + n / 2) / n),
                         static_cast<int>((s[2] + n / 2) / n))
                  : qRgb(0, 0, 0);
    }
  }
  return out;
}

}  // namespace silbrix::ui
