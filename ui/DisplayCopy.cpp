#include "ui/DisplayCopy.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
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

// acc[i] += row[i] for n bytes. Sixteen at a time through local copies, so
// the compiler sees that the sums cannot overwrite the bytes and adds them
// as one vector.
template <class Acc>
void AddRow(Acc* acc, const std::uint8_t* row, std::size_t n) {
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    std::uint8_t in[16];
    Acc sum[16];
    std::memcpy(in, row + i, sizeof in);
    std::memcpy(sum, acc + i, sizeof sum);
    for (int k = 0; k < 16; ++k) sum[k] = static_cast<Acc>(sum[k] + in[k]);
    std::memcpy(acc + i, sum, sizeof sum);
  }
  for (; i < n; ++i) acc[i] = static_cast<Acc>(acc[i] + row[i]);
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
  // Box average: every source pixel lands in exactly one target pixel.
  // The source rows of a target row are first added column by column (a
  // plain, vectorisable pass), then each target column sums its run of
  // those column totals.
  std::vector<int> colStart(static_cast<std::size_t>(w) + 1);
  for (int tx = 0; tx <= w; ++tx) {
    // The first source column x with x * w / sw == tx.
    colStart[static_cast<std::size_t>(tx)] =
        static_cast<int>((static_cast<std::int64_t>(tx) * sw + w - 1) / w);
  }
  QImage out(w, h, QImage::Format_RGB32);
  const std::int64_t maxRows = (static_cast<std::int64_t>(sh) + h - 1) / h;
  auto targetRows = [&](auto zero, int ty0, int ty1) {
    using Acc = decltype(zero);
    std::vector<Acc> acc(static_cast<std::size_t>(sw) * 3);
    const std::size_t rowBytes = static_cast<std::size_t>(sw) * 3;
    for (int ty = ty0; ty < ty1; ++ty) {
      const int sy0 = static_cast<int>(static_cast<std::int64_t>(ty) * sh / h);
      const int sy1 = static_cast<int>(static_cast<std::int64_t>(ty + 1) * sh / h);
      std::fill(acc.begin(), acc.end(), Acc{0});
      for (int sy = sy0; sy < sy1; ++sy) AddRow(acc.data(), image.GetScanLine(sy), rowBytes);
      const std::uint64_t rows = static_cast<std::uint64_t>(std::max(sy1 - sy0, 1));
      auto* dst = reinterpret_cast<QRgb*>(out.scanLine(ty));
      for (int tx = 0; tx < w; ++tx) {
        const int x0 = colStart[static_cast<std::size_t>(tx)], x1 = colStart[static_cast<std::size_t>(tx) + 1];
        std::uint64_t b = 0, g = 0, r = 0;
        for (const Acc* a = &acc[3 * static_cast<std::size_t>(x0)]; a != &acc[0] + 3 * static_cast<std::size_t>(x1); a += 3) {
          b += a[0];
          g += a[1];
          r += a[2];
        }
        const std::uint64_t n = static_cast<std::uint64_t>(x1 - x0) * rows;
        dst[tx] = n ? qRgb(static_cast<int>((r + n / 2) / n), static_cast<int>((g + n / 2) / n),
                           static_cast<int>((b + n / 2) / n))
                    : qRgb(0, 0, 0);
      }
    }
  };
  // The narrowest column total that cannot overflow: 16 bits hold up to
  // 257 rows of 255.
  auto rowsOf = [&](int ty0, int ty1) {
    if (maxRows * 255 <= 0xFFFF)
      targetRows(std::uint16_t{0}, ty0, ty1);
    else if (maxRows * 255 <= 0xFFFFFFFFLL)
      targetRows(std::uint32_t{0}, ty0, ty1);
    else
      targetRows(std::uint64_t{0}, ty0, ty1);
  };
  const std::int64_t pixels = static_cast<std::int64_t>(sw) * sh;
  const int threads = static_cast<int>(std::min<std::int64_t>(DefaultWorkers(), pixels / (512 * 1024)));
  // Target rows are independent: pieces on several workers give the same
  // pixels as one pass.
  ParallelFor(0, h, std::max(threads, 1), rowsOf);
  return out;
}

}  // namespace silbrix::ui
