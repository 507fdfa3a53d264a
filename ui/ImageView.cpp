/*
 * Implements the image view, which owns the bitmap, its selection mask and its processor, and
 * paints the image either scaled to fit (from a cached reduced copy) or at one image pixel per
 * device pixel (reading only the visible part). Every unlocked paint first renders into lastFrame_
 * and then copies that to the viewport. While a paint lock, update lock or work count is nonzero,
 * Showing() is false and paintEvent reuses the stored frame without reading the bitmap. Changes
 * reported from a worker thread set dirty_ and queue ChangedOnUiThread onto the UI thread, while
 * BeginWork and EndWork bracket a long operation so that imageChanged is emitted once at its end.
 */
#include "ui/ImageView.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QThread>
#include <algorithm>
#include <cmath>

#include "ui/DisplayCopy.h"

namespace silbrix::ui {

// The processor is constructed with this view, which implements the image-host interface, and
// keeps automatic undo on.
TImageEnView::TImageEnView(QWidget* parent) : QAbstractScrollArea(parent), proc_(this) {
  proc_.AutoUndo = true;
  setFrameShape(QFrame::NoFrame);
  setFocusPolicy(Qt::StrongFocus);
  // paintEvent always covers the whole viewport, with either the stored frame or a freshly filled
  // one, so Qt need not erase it first.
  viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
  viewport()->setAutoFillBackground(false);
  setAccessibleName(QStringLiteral("Bild"));
}

TImageEnView::~TImageEnView() = default;

double TImageEnView::DeviceRatio() const { return viewport()->devicePixelRatioF(); }

// The dragging flag is cleared too so that a half-drawn rubber band disappears, and the signal
// fires only when a selection really existed, so repeated calls stay silent.
void TImageEnView::Deselect() {
  const bool had = selected_;
  selected_ = false;
  dragging_ = false;
  mask_ = TIEMask();
  viewport()->update();
  if (had) emit selectionChanged();
}

// dirty_ is atomic and may be set from any thread; widget calls must run on the view's own thread,
// so a worker only queues the refresh.
void TImageEnView::Update() {
  dirty_ = true;
  if (QThread::currentThread() != thread()) {
    QMetaObject::invokeMethod(this, [this] { ChangedOnUiThread(); }, Qt::QueuedConnection);
    return;
  }
  ChangedOnUiThread();
}

// A worker thread only marks the image dirty and queues a refresh; imageChanged is left to
// EndWork, which runs on the UI thread when the work is over.
void TImageEnView::ImageChange() {
  if (QThread::currentThread() != thread()) {
    dirty_ = true;
    QMetaObject::invokeMethod(this, [this] { ChangedOnUiThread(); }, Qt::QueuedConnection);
    return;
  }
  if (Working()) return;  // EndWork announces the change once the work is over
  emit imageChanged();
}

void TImageEnView::ChangedOnUiThread() {
  if (Working()) return;  // the image may be half-way through a change
  // A mask of another size no longer matches the image, for example after cropping 800×600 to
  // 400×300, so the selection is dropped.
  if (selected_ && (mask_.Width() != bitmap_.Width() || mask_.Height() != bitmap_.Height())) Deselect();
  UpdateScrollBars();
  // Scroll ranges follow the new size even under an update lock; only the repaint waits for
  // UnlockUpdate.
  if (updateLocks_ == 0) viewport()->update();
}

void TImageEnView::BeginWork() {
  // Only the outermost BeginWork repaints; that paint already sees Working() and shows the last
  // frame.
  if (work_++ == 0) viewport()->update();
}

void TImageEnView::EndWork() {
  // An EndWork without a matching BeginWork is ignored, and inner ends of nested work return
  // early; the outermost one marks the image dirty so the display copy is rebuilt from what the
  // worker left.
  if (work_ == 0 || --work_ > 0) return;
  dirty_ = true;
  ChangedOnUiThread();
  emit imageChanged();
}

void TImageEnView::LockPaint() { ++paintLocks_; }

void TImageEnView::UnlockPaint() {
  // Refreshes only on the step from one lock to none, and an extra unlock at zero is ignored.
  if (paintLocks_ > 0 && --paintLocks_ == 0) {
    UpdateScrollBars();
    viewport()->update();
  }
}

void TImageEnView::LockUpdate() { ++updateLocks_; }

void TImageEnView::UnlockUpdate() {
  if (updateLocks_ > 0 && --updateLocks_ == 0) {
    UpdateScrollBars();
    viewport()->update();
  }
}

void TImageEnView::SetBusyCursor(bool on) {
  if (on) {
    // The count nests, so only the first request sets the wait cursor and only the last release
    // restores the mode's cursor.
    if (busyCursor_++ == 0) viewport()->setCursor(Qt::WaitCursor);
  } else if (busyCursor_ > 0 && --busyCursor_ == 0) {
    SetMouseInteract(interact_);  // back to the hand or the cross of the current mode
  }
}

void TImageEnView::SetAutoFit(bool on) {
  autoFit_ = on;
  UpdateScrollBars();
  viewport()->update();
}

void TImageEnView::SetZoom100() { SetAutoFit(false); }

// At 100 % the result is 1/ratio, e.g. 0.5 at ratio 2, so one image pixel covers one device pixel.
// When fitting, the smaller axis ratio wins and small images are enlarged too: 1000×500 in a
// 500×400 viewport gives min(0.5, 0.8) = 0.5.
double TImageEnView::Zoom() const {
  if (!autoFit_) return 1.0 / DeviceRatio();
  const int w = bitmap_.Width(), h = bitmap_.Height();
  if (w <= 0 || h <= 0) return 1.0;
  return std::min(static_cast<double>(viewport()->width()) / w, static_cast<double>(viewport()->height()) / h);
}

// In logical viewport pixels. Continuing the fit example, the rectangle is 500×250 at (0, 75). At
// 100 % the size is the image size over the ratio, rounded up, and each axis is centred when it
// fits or shifted by its scroll bar value otherwise.
QRect TImageEnView::ImageRectInViewport() const {
  const int w = bitmap_.Width(), h = bitmap_.Height();
  if (w <= 0 || h <= 0) return {};
  const QSize vp = viewport()->size();
  if (autoFit_) {
    const double z = Zoom();
    const int dw = std::max(1, static_cast<int>(std::lround(w * z)));
    const int dh = std::max(1, static_cast<int>(std::lround(h * z)));
    return QRect((vp.width() - dw) / 2, (vp.height() - dh) / 2, dw, dh);
  }
  const double r = DeviceRatio();
  const int dw = static_cast<int>(std::ceil(w / r)), dh = static_cast<int>(std::ceil(h / r));
  const int x = dw < vp.width() ? (vp.width() - dw) / 2 : -horizontalScrollBar()->value();
  const int y = dh < vp.height() ? (vp.height() - dh) / 2 : -verticalScrollBar()->value();
  return QRect(x, y, dw, dh);
}

// Scales by image size over displayed size and floors, so positions left of or above the image
// give negative pixels. With the image at (0, 75, 500, 250) and 1000×500 pixels, the point (100,
// 100) maps to (200, 50).
QPoint TImageEnView::ViewportToBitmap(const QPoint& p) const {
  const QRect r = ImageRectInViewport();
  if (r.isEmpty()) return {};
  const double sx = static_cast<double>(bitmap_.Width()) / r.width();
  const double sy = static_cast<double>(bitmap_.Height()) / r.height();
  return QPoint(static_cast<int>(std::floor((p.x() - r.x()) * sx)), static_cast<int>(std::floor((p.y() - r.y()) * sy)));
}

void TImageEnView::UpdateScrollBars() {
  // Skipped during work because the worker may be changing the bitmap's size.
  if (Working()) return;
  const QSize vp = viewport()->size();
  if (autoFit_ || bitmap_.Empty()) {
    horizontalScrollBar()->setRange(0, 0);
    verticalScrollBar()->setRange(0, 0);
    return;
  }
  const double r = DeviceRatio();
  const int dw = static_cast<int>(std::ceil(bitmap_.Width() / r)), dh = static_cast<int>(std::ceil(bitmap_.Height() / r));
  // The range is how far the logical image overhangs the viewport: 2000 wide in an 800 wide
  // viewport scrolls from 0 to 1200.
  horizontalScrollBar()->setRange(0, std::max(0, dw - vp.width()));
  verticalScrollBar()->setRange(0, std::max(0, dh - vp.height()));
  horizontalScrollBar()->setPageStep(vp.width());
  verticalScrollBar()->setPageStep(vp.height());
  horizontalScrollBar()->setSingleStep(20);
  verticalScrollBar()->setSingleStep(20);
}

void TImageEnView::resizeEvent(QResizeEvent* e) {
  QAbstractScrollArea::resizeEvent(e);
  UpdateScrollBars();
}

// Scrolling only repaints, because ImageRectInViewport reads the scroll bar values at paint time.
void TImageEnView::scrollContentsBy(int, int) { viewport()->update(); }

void TImageEnView::RebuildFitCopyIfNeeded() {
  const QRect r = ImageRectInViewport();
  const double dpr = DeviceRatio();
  // The wanted copy has the fitted rectangle's size in device pixels.
  const QSize want(static_cast<int>(std::lround(r.width() * dpr)), static_cast<int>(std::lround(r.height() * dpr)));
  // Consumes the dirty flag, so each change of the image forces exactly one rebuild here.
  if (dirty_.exchange(false)) fitValid_ = false;
  if (fitValid_ && fitCopy_.size() == want) return;
  fitCopy_ = ReducedCopy(bitmap_, want.width(), want.height());
  // With the ratio set, drawImage places the device-sized copy at its logical size.
  fitCopy_.setDevicePixelRatio(dpr);
  fitValid_ = true;
  ++displayBuilds_;
}

void TImageEnView::PaintImage(QPainter& p) {
  const QRect r = ImageRectInViewport();
  // A soft shadow under the picture, as a print lies on a darker table.
  for (int i = 1; i <= 4; ++i) p.fillRect(r.translated(i, i), QColor(0, 0, 0, 40));
  if (autoFit_) {
    RebuildFitCopyIfNeeded();
    p.drawImage(r.topLeft(), fitCopy_);
  } else {
    // At 100 % only the visible part is read, straight from the image.
    const double dpr = DeviceRatio();
    const QRect visible = r.intersected(viewport()->rect());
    if (visible.isEmpty()) return;
    // The visible area is converted to image pixels: the offset is floored and the size rounded up
    // plus one so partly visible pixels at fractional ratios are included. At ratio 1.5 with the
    // image at x = -100, visible x 0 gives source x 150, drawn again at -100 + 150/1.5 = 0.
    QRect src(static_cast<int>(std::floor((visible.x() - r.x()) * dpr)), static_cast<int>(std::floor((visible.y() - r.y()) * dpr)),
              static_cast<int>(std::ceil(visible.width() * dpr)) + 1, static_cast<int>(std::ceil(visible.height() * dpr)) + 1);
    src = src.intersected(QRect(0, 0, bitmap_.Width(), bitmap_.Height()));
    QImage part = WrapRect(bitmap_, src);
    part.setDevicePixelRatio(dpr);
    p.drawImage(QPointF(r.x() + src.x() / dpr, r.y() + src.y() / dpr), part);
    // Consumes the flag here too, so a later switch to fit still rebuilds the copy.
    if (dirty_.exchange(false)) fitValid_ = false;
  }
}

void TImageEnView::paintEvent(QPaintEvent*) {
  QPainter vp(viewport());
  // Locked or working: the stored frame is repeated unchanged and the bitmap is not read.
  if (!Showing() && !lastFrame_.isNull()) {
    vp.fillRect(viewport()->rect(), palette().color(QPalette::Dark));
    vp.drawImage(QPoint(0, 0), lastFrame_);
    return;
  }
  const double dpr = DeviceRatio();
  const QSize size(static_cast<int>(std::ceil(viewport()->width() * dpr)), static_cast<int>(std::ceil(viewport()->height() * dpr)));
  // The frame is in device pixels and is reallocated only when the viewport's device size changes.
  if (lastFrame_.size() != size) lastFrame_ = QImage(size, QImage::Format_RGB32);
  lastFrame_.setDevicePixelRatio(dpr);
  {
    QPainter p(&lastFrame_);
    p.fillRect(QRect(QPoint(0, 0), viewport()->size()), palette().color(QPalette::Dark));
    if (Showing() && !bitmap_.Empty()) PaintImage(p);
    // The outline is drawn white and then dashed black on top, so it stays visible on light and
    // dark parts of the image.
    if (selected_ || dragging_) {
      const QRect sel = SelectionRect();
      const QRect r = ImageRectInViewport();
      // Image pixels are scaled to viewport pixels; the max(1, …) guards the division for an empty
      // bitmap.
      const double sx = static_cast<double>(r.width()) / std::max(1, bitmap_.Width());
      const double sy = static_cast<double>(r.height()) / std::max(1, bitmap_.Height());
      const QRectF vr(r.x() + sel.x() * sx, r.y() + sel.y() * sy, sel.width() * sx, sel.height() * sy);
      p.setPen(QPen(Qt::white, 1));
      p.drawRect(vr.adjusted(0, 0, -1, -1));
      p.setPen(QPen(Qt::black, 1, Qt::DashLine));
      p.drawRect(vr.adjusted(0, 0, -1, -1));
    }
  }
  vp.drawImage(QPoint(0, 0), lastFrame_);
}

void TImageEnView::SetMouseInteract(TMouseInteract m) {
  interact_ = m;
  viewport()->setCursor(m == TMouseInteract::Select ? Qt::CrossCursor : Qt::OpenHandCursor);
  // A pending busy state keeps the wait cursor over the mode's cursor.
  if (busyCursor_ > 0) viewport()->setCursor(Qt::WaitCursor);
}

void TImageEnView::SelectRect(int x1, int y1, int x2, int y2) {
  // Corners are put in order and clamped into the image, and the mask is allocated at the image's
  // size, the size ChangedOnUiThread later checks against.
  if (bitmap_.Empty()) return;
  if (x1 > x2) std::swap(x1, x2);
  if (y1 > y2) std::swap(y1, y2);
  x1 = std::clamp(x1, 0, bitmap_.Width() - 1);
  x2 = std::clamp(x2, 0, bitmap_.Width() - 1);
  y1 = std::clamp(y1, 0, bitmap_.Height() - 1);
  y2 = std::clamp(y2, 0, bitmap_.Height() - 1);
  mask_.Allocate(bitmap_.Width(), bitmap_.Height());
  mask_.SelectRect(x1, y1, x2, y2);
  selected_ = true;
  viewport()->update();
  emit selectionChanged();
}

QRect TImageEnView::SelectionRect() const {
  // While a selection is dragged, dragStart_ holds the image pixel under the pointer, not a
  // viewport position.
  if (dragging_ && interact_ == TMouseInteract::Select) {
    // Being drawn: from the press to the pointer, inclusive corners.
    return QRect(selStart_, dragStart_).normalized();
  }
  if (!selected_ || mask_.IsEmpty()) return {};
  return QRect(QPoint(mask_.X1(), mask_.Y1()), QPoint(mask_.X2(), mask_.Y2()));
}

void TImageEnView::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton || Working() || bitmap_.Empty()) return;
  dragging_ = true;
  if (interact_ == TMouseInteract::Select) {
    const QPoint b = ViewportToBitmap(e->position().toPoint());
    // The press is clamped into the image, so a press beside the picture starts at its nearest
    // edge pixel.
    selStart_ = QPoint(std::clamp(b.x(), 0, bitmap_.Width() - 1), std::clamp(b.y(), 0, bitmap_.Height() - 1));
    dragStart_ = selStart_;
    viewport()->update();
  } else {
    dragStart_ = e->position().toPoint();
    // Scroll mode remembers the viewport press point and the scroll values so each move is
    // measured from the start of the drag.
    scrollStart_ = QPoint(horizontalScrollBar()->value(), verticalScrollBar()->value());
    viewport()->setCursor(Qt::ClosedHandCursor);
  }
}

void TImageEnView::mouseMoveEvent(QMouseEvent* e) {
  if (!dragging_) return;
  if (interact_ == TMouseInteract::Select) {
    const QPoint b = ViewportToBitmap(e->position().toPoint());
    dragStart_ = QPoint(std::clamp(b.x(), 0, bitmap_.Width() - 1), std::clamp(b.y(), 0, bitmap_.Height() - 1));
    viewport()->update();
  } else {
    const QPoint d = e->position().toPoint() - dragStart_;
    // Dragging 30 pixels right lowers the scroll value by 30, so the image follows the pointer;
    // the scroll bar clamps the value to its range.
    horizontalScrollBar()->setValue(scrollStart_.x() - d.x());
    verticalScrollBar()->setValue(scrollStart_.y() - d.y());
  }
}

void TImageEnView::mouseReleaseEvent(QMouseEvent* e) {
  if (!dragging_ || e->button() != Qt::LeftButton) return;
  if (interact_ == TMouseInteract::Select) {
    // The release position is taken as the final corner before the rectangle is applied.
    mouseMoveEvent(e);
    dragging_ = false;
    // A click without a drag removes the selection instead of selecting one pixel.
    if (selStart_ == dragStart_) {
      Deselect();
    } else {
      SelectRect(selStart_.x(), selStart_.y(), dragStart_.x(), dragStart_.y());
    }
  } else {
    dragging_ = false;
    // Restores the open hand, or the wait cursor if the view became busy meanwhile.
    SetMouseInteract(interact_);
  }
}

}  // namespace silbrix::ui
