#pragma once
// The tone-curve control: draws the curves of a TIEColorCurve model over the
// histogram of the channel being edited and forwards the mouse to the
// model's editing rules. The model holds the curves, tables and preview;
// this widget holds only what drawing needs (options, colours, the cursor).
#include <QColor>
#include <QPoint>
#include <QPointer>
#include <QWidget>

#include "curve/TIEColorCurve.h"

namespace silbrix::ui {

class TImageEnView;

// What the control draws besides the curve and its points.
enum TCurveDisplayOption : unsigned {
  coFrame = 1u << 0,
  coHistogram = 1u << 1,
  coDiagonal = 1u << 2,
  coCursorSight = 1u << 3,
};
using TCurveDisplayOptions = unsigned;

// The drawing state, apart from the model: a paint reads it and the model,
// and changes neither.
struct TCurveDrawState {
  TCurveDisplayOptions options = coFrame | coHistogram | coDiagonal | coCursorSight;
  QColor pointColor = Qt::red;
  // An invalid colour draws the points hollow.
  QColor pointFill = Qt::white;
  // Where the cross-hair stands, in control coordinates; only while the
  // mouse is over the control.
  QPoint cursor;
  bool cursorInside = false;
};

class TCurveControl : public QWidget {
  Q_OBJECT
 public:
  explicit TCurveControl(QWidget* parent = nullptr);
  ~TCurveControl() override;

  TIEColorCurve& Curve() { return curve_; }
  const TIEColorCurve& Curve() const { return curve_; }

  TCurveDisplayOptions DisplayOptions() const { return draw_.options; }
  void SetDisplayOptions(TCurveDisplayOptions o);
  QColor PointFill() const { return draw_.pointFill; }
  // An invalid QColor (the toolkit's "none") draws the points hollow.
  void SetPointFill(const QColor& c);
  QColor PointColor() const { return draw_.pointColor; }
  void SetPointColor(const QColor& c);
  const TCurveDrawState& DrawState() const { return draw_; }

  // The view whose image shows the live preview, or nullptr. The control
  // follows the view's size and forgets it when the view is destroyed.
  void SetPreviewImageEnView(TImageEnView* view);
  TImageEnView* PreviewImageEnView() const;

  // Control position of a level pair, as the mouse mapping reads it back.
  QPointF LevelToPosition(int x, int y) const;

 signals:
  // After every edit of the curves.
  void changed();

 protected:
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void leaveEvent(QEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  void DetachView();
  QRectF PlotRect() const;

  TIEColorCurve curve_;
  TCurveDrawState draw_;
  QPointer<TImageEnView> view_;
  bool painting_ = false;
};

}  // namespace silbrix::ui
