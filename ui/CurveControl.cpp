/*
 * A Qt widget around a TIEColorCurve model. The constructor connects the model's repaint, change
 * and error callbacks to the widget. Mouse events are mapped to the model's buttons and passed on
 * in control coordinates. Each paint first lets the model rebuild its stale tables, then draws the
 * histogram, grid, diagonal, cross-hair, curve and points from the model and the draw state. An
 * attached preview view is watched for resizes and reached through lambdas that DetachView clears.
 */
#include "ui/CurveControl.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <exception>

#include "ui/ImageView.h"
#include "ui/Prompts.h"

namespace silbrix::ui {

namespace {

// Channels not listed here, whatever they are, draw in light gray.
QColor ChannelColor(TIECurveChannel ch) {
  switch (ch) {
    case ieccRed: return {235, 80, 80};
    case ieccGreen: return {80, 205, 80};
    case ieccBlue: return {100, 140, 255};
    default: return {225, 225, 225};
  }
}

// Returns false for buttons the model has no value for, and callers then drop the event.
bool MouseButton(Qt::MouseButton b, TIEMouseButton& out) {
  switch (b) {
    case Qt::LeftButton: out = mbLeft; return true;
    case Qt::RightButton: out = mbRight; return true;
    case Qt::MiddleButton: out = mbMiddle; return true;
    default: return false;
  }
}

}  // namespace

TCurveControl::TCurveControl(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("IEColorCurve1"));
  setAccessibleName(QStringLiteral("Kurve"));
  // paintEvent fills the whole rectangle first, so Qt need not clear the background.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setMouseTracking(true);  // the cross-hair follows the mouse without a button
  setCursor(Qt::CrossCursor);
  curve_.OnRepaint = [this] {
    // A paint that rebuilds the table must not schedule itself again.
    if (!painting_) update();
  };
  curve_.OnChange = [this] { emit changed(); };
  // Verbose errors open a dialog; any other action only beeps.
  curve_.OnReportError = [this](TIEErrorAction action, const std::string& message) {
    if (action == ieeaVerbose)
      Prompts().ShowError(this, QString::fromStdString(message));
    else
      Prompts().Beep();
  };
  // The model gets the starting size, so the mouse mapping works before the first resize.
  curve_.Resize(width(), height());
}

// Detaching removes the event filter from a view that outlives the control and drops the model's
// lambdas that hold the view.
TCurveControl::~TCurveControl() { DetachView(); }

TImageEnView* TCurveControl::PreviewImageEnView() const { return view_.data(); }

void TCurveControl::SetDisplayOptions(TCurveDisplayOptions o) {
  draw_.options = o;
  update();
}

void TCurveControl::SetPointFill(const QColor& c) {
  draw_.pointFill = c;
  update();
}

void TCurveControl::SetPointColor(const QColor& c) {
  draw_.pointColor = c;
  update();
}

// view_ is a QPointer, so a view that is already gone reads as null and needs no unhooking. The
// three callbacks must be cleared because they hold the raw view pointer.
void TCurveControl::DetachView() {
  if (view_) {
    view_->removeEventFilter(this);
    disconnect(view_, nullptr, this, nullptr);
  }
  view_ = nullptr;
  curve_.PreviewUpdateLocked = nullptr;
  curve_.PreviewPaintLock = nullptr;
  curve_.PreviewViewSize = nullptr;
}

void TCurveControl::SetPreviewImageEnView(TImageEnView* view) {
  // Passing the same view again keeps the existing hookup, but the model is still told about it
  // below.
  if (view != view_) {
    DetachView();
    if (view) {
      view_ = view;
      view->installEventFilter(this);
      // The model must never write into a view that is gone.
      connect(view, &QObject::destroyed, this, [this] {
        DetachView();
        curve_.SetPreviewImageEnView(nullptr);
      });
      // These lambdas capture the raw pointer and stay valid only until DetachView clears them.
      curve_.PreviewUpdateLocked = [view] { return view->UpdateLockCount() > 0; };
      curve_.PreviewPaintLock = [view](bool lock) { lock ? view->LockPaint() : view->UnlockPaint(); };
      curve_.PreviewViewSize = [view] {
        const QSize s = view->viewport()->size();
        return TIESize{s.width(), s.height()};
      };
    }
  }
  curve_.SetPreviewImageEnView(view);
}

bool TCurveControl::eventFilter(QObject* watched, QEvent* e) {
  // Only resizes of the attached view reach the model. The event is still handed to the base
  // class, so the view gets it as well.
  if (watched == view_ && e->type() == QEvent::Resize) curve_.PreviewViewResized();
  return QWidget::eventFilter(watched, e);
}

// The plot lies inside Margin plus one pixel on each side. For example, with Margin 4 on a control
// 200 wide, the plot starts at x 5 and is 190 wide.
QRectF TCurveControl::PlotRect() const {
  const int m = curve_.Margin + 1;
  return {static_cast<qreal>(m), static_cast<qreal>(m), static_cast<qreal>(width() - 2 * m),
          static_cast<qreal>(height() - 2 * m)};
}

// Levels 0 to 255 map linearly onto the plot, with y reversed so that 255 sits at the top. With
// the plot above, x 255 lands at 5 + 190 = 195.
QPointF TCurveControl::LevelToPosition(int x, int y) const {
  const QRectF r = PlotRect();
  return {r.left() + x * r.width() / 255.0, r.top() + (255 - y) * r.height() / 255.0};
}

void TCurveControl::paintEvent(QPaintEvent*) {
  // A drag marks the table stale; it is rebuilt here, once per paint, so a
  // burst of mouse moves costs one rebuild of the table and the preview.
  painting_ = true;
  try {
    curve_.EnsureCurve();
  } catch (const std::exception& e) {
    // No error may leave a paint; it is shown once the paint is over.
    QMetaObject::invokeMethod(
        this, [this, text = QString::fromUtf8(e.what())] { Prompts().ShowError(this, text); }, Qt::QueuedConnection);
  }
  // The flag is cleared before drawing, so repaint requests made after the rebuild still schedule
  // a paint.
  painting_ = false;

  QPainter p(this);
  p.fillRect(rect(), QColor(24, 24, 24));
  const QRectF plot = PlotRect();
  // A control too small for a plot shows only its background.
  if (plot.width() <= 0 || plot.height() <= 0) return;
  const TIECurveChannel ch = curve_.Channel();
  const QColor color = ChannelColor(ch);

  if ((draw_.options & coHistogram) && curve_.HistogramValid()) {
    const auto& h = curve_.Histogram(ch);
    // Scaled to the tallest bar but the two extremes, which clipped photos
    // pile up and which would flatten everything else.
    std::uint32_t top = 0;
    // When bins 1 to 254 are all empty, the scale falls back to the larger extreme, or to 1, so
    // the division never divides by zero.
    for (int i = 1; i < 255; ++i) top = std::max(top, h[static_cast<std::size_t>(i)]);
    if (top == 0) top = std::max({h[0], h[255], 1u});
    QPainterPath path;
    path.moveTo(plot.left(), plot.bottom());
    for (int i = 0; i < 256; ++i) {
      // The share is capped at 1, so the extreme bars that exceed the scale stop at the top of the
      // plot.
      const double share = std::min(1.0, static_cast<double>(h[static_cast<std::size_t>(i)]) / top);
      path.lineTo(LevelToPosition(i, 0).x(), plot.bottom() - share * plot.height());
    }
    path.lineTo(plot.right(), plot.bottom());
    path.closeSubpath();
    QColor fill = color;
    fill.setAlpha(60);
    p.fillPath(path, fill);
  }
  if (draw_.options & coFrame) {
    p.setPen(QColor(110, 110, 110));
    const int m = curve_.Margin;
    // The frame lies one pixel outside the plot, and the -1 keeps its right and bottom edges
    // inside the control.
    p.drawRect(QRect(m, m, width() - 2 * m - 1, height() - 2 * m - 1));
  }
  // Quarter lines help to read the levels.
  p.setPen(QPen(QColor(60, 60, 60), 1, Qt::DotLine));
  // The grid lines fall at levels 64, 128 and 192.
  for (int q = 64; q < 255; q += 64) {
    p.drawLine(LevelToPosition(q, 0), LevelToPosition(q, 255));
    p.drawLine(LevelToPosition(0, q), LevelToPosition(255, q));
  }
  if (draw_.options & coDiagonal) {
    p.setPen(QPen(QColor(100, 100, 100), 1, Qt::DashLine));
    p.drawLine(LevelToPosition(0, 0), LevelToPosition(255, 255));
  }
  if ((draw_.options & coCursorSight) && draw_.cursorInside && plot.contains(draw_.cursor)) {
    p.setPen(QPen(QColor(160, 160, 160), 1, Qt::DotLine));
    p.drawLine(QPointF(plot.left(), draw_.cursor.y()), QPointF(plot.right(), draw_.cursor.y()));
    p.drawLine(QPointF(draw_.cursor.x(), plot.top()), QPointF(draw_.cursor.x(), plot.bottom()));
    // The readout uses CurvePositionToLevel, the same mapping the mouse edits use, so it shows the
    // level a click would set.
    const TPoint lv = CurvePositionToLevel(draw_.cursor.x(), draw_.cursor.y(), width(), height(), curve_.Margin);
    p.setPen(QColor(200, 200, 200));
    p.drawText(plot.adjusted(6, 4, -6, -4), Qt::AlignLeft | Qt::AlignTop,
               QStringLiteral("%1 → %2").arg(lv.X).arg(lv.Y));
  }

  p.setRenderHint(QPainter::Antialiasing);
  const TCurveLut& lut = curve_.Lut(ch);
  QPolygonF line;
  line.reserve(256);
  // The curve is drawn as one point per input level, at the height the channel's table gives it.
  for (int i = 0; i < 256; ++i) line << LevelToPosition(i, lut[static_cast<std::size_t>(i)]);
  p.setPen(QPen(color, 1.5));
  p.drawPolyline(line);

  // Each point is a square PointSize wide, centred on its level pair.
  const double half = curve_.PointSize / 2.0;
  p.setPen(QPen(draw_.pointColor, 1));
  p.setBrush(draw_.pointFill.isValid() ? QBrush(draw_.pointFill) : QBrush(Qt::NoBrush));
  for (int i = 0, n = curve_.GetCurvePointCount(ch); i < n; ++i) {
    const TPoint pt = curve_.GetCurvePoint(ch, i);
    const QPointF c = LevelToPosition(pt.X, pt.Y);
    p.drawRect(QRectF(c.x() - half, c.y() - half, curve_.PointSize, curve_.PointSize));
  }
}

void TCurveControl::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  // The model needs the new size to map mouse positions to levels.
  curve_.Resize(width(), height());
}

void TCurveControl::mousePressEvent(QMouseEvent* e) {
  TIEMouseButton b;
  if (!MouseButton(e->button(), b)) return;
  const QPoint at = e->position().toPoint();
  curve_.MouseDown(b, at.x(), at.y());
}

void TCurveControl::mouseMoveEvent(QMouseEvent* e) {
  const QPoint at = e->position().toPoint();
  draw_.cursor = at;
  draw_.cursorInside = true;
  // Every move is passed on, with a flag for a held left button that marks a drag. The repaint
  // moves the cross-hair.
  curve_.MouseMove((e->buttons() & Qt::LeftButton) != 0, at.x(), at.y());
  update();
}

void TCurveControl::mouseReleaseEvent(QMouseEvent* e) {
  TIEMouseButton b;
  if (!MouseButton(e->button(), b)) return;
  const QPoint at = e->position().toPoint();
  curve_.MouseUp(b, at.x(), at.y());
}

void TCurveControl::leaveEvent(QEvent* e) {
  // Leaving the control hides the cross-hair.
  draw_.cursorInside = false;
  update();
  QWidget::leaveEvent(e);
}

}  // namespace silbrix::ui
