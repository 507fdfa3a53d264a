/*
 * A label-free histogram widget. Refresh counts the image attached to the processor and schedules
 * a paint. The paint scales all channels to one common height, fills the gray histogram and draws
 * the colour channels as lines only when they differ.
 */
#include "ui/HistogramBox.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

namespace silbrix::ui {

THistogramBox::THistogramBox(QWidget* parent) : QWidget(parent) {
  // The minimum width gives one pixel per level plus the 4-pixel inset on each side that
  // paintEvent uses.
  setMinimumWidth(256 + 8);
  setAccessibleName(QStringLiteral("Histogramm"));
}

void THistogramBox::Refresh() {
  const TIEBitmap* image = proc_ ? proc_->AttachedBitmap() : nullptr;
  // With no processor or no image, the histogram is empty and the paint shows only the background.
  hist_ = image ? ComputeHistogram(*image) : THistogram{};
  update();
}

void THistogramBox::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), QColor(24, 24, 24));
  const QRectF area = QRectF(rect()).adjusted(4, 4, -4, -4);
  if (hist_.pixels == 0 || area.width() <= 0 || area.height() <= 0) return;
  // Scale to the tallest bar but the two extremes, which a clipped photo
  // piles up and which would flatten everything else.
  std::uint64_t top = 1;
  for (int i = 1; i < 255; ++i)
    top = std::max({top, hist_.gray[i], hist_.red[i], hist_.green[i], hist_.blue[i]});
  // A closed path starts and ends on the baseline, so it can be filled. An open path starts at
  // level 0 and is drawn as a line only.
  auto curve = [&](const std::array<std::uint64_t, 256>& h, bool closed) {
    QPainterPath path;
    const double bottom = area.bottom();
    if (closed) path.moveTo(area.left(), bottom);
    for (int i = 0; i < 256; ++i) {
      const double x = area.left() + area.width() * i / 255.0;
      const double y = bottom - area.height() * std::min(1.0, static_cast<double>(h[i]) / static_cast<double>(top));
      if (i == 0 && !closed) path.moveTo(x, y); else path.lineTo(x, y);
    }
    if (closed) {
      path.lineTo(area.right(), bottom);
      path.closeSubpath();
    }
    return path;
  };
  p.setRenderHint(QPainter::Antialiasing);
  p.fillPath(curve(hist_.gray, true), QColor(200, 200, 200, 170));
  // In a gray image the three channels are equal, and their lines would only cover one another, so
  // they are skipped.
  const bool colour = hist_.red != hist_.green || hist_.green != hist_.blue;
  if (colour) {
    p.setPen(QPen(QColor(230, 60, 60, 200), 1));
    p.drawPath(curve(hist_.red, false));
    p.setPen(QPen(QColor(60, 200, 60, 200), 1));
    p.drawPath(curve(hist_.green, false));
    p.setPen(QPen(QColor(80, 120, 255, 200), 1));
    p.drawPath(curve(hist_.blue, false));
  }
}

}  // namespace silbrix::ui
