/*
 * Implements a horizontal slider that steps by 1, jumps straight to a clicked point, and draws
 * each tick's value beneath the tick marks. Its height grows by one text row, and the style lays
 * out the slider in the rows above it. TickCentre asks the style where the handle would sit, so
 * each number lines up with its tick. While a mouse, key or wheel event is being handled,
 * TUserInput raises a counter, and userChanged is emitted only during that time. Values set by
 * code change the slider silently.
 */
#include "ui/TrackBar.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QProxyStyle>
#include <QStyleOptionSlider>
#include <QWheelEvent>
#include <algorithm>

namespace silbrix::ui {

namespace {

// A click anywhere on the groove moves the handle there, instead of
// stepping a page towards it.
class TJumpStyle : public QProxyStyle {
 public:
  using QProxyStyle::QProxyStyle;
  int styleHint(StyleHint hint, const QStyleOption* option = nullptr, const QWidget* widget = nullptr,
                QStyleHintReturn* returnData = nullptr) const override {
    // A left click sets the value at the click point absolutely; all other hints come from the
    // base style.
    if (hint == SH_Slider_AbsoluteSetButtons) return Qt::LeftButton;
    return QProxyStyle::styleHint(hint, option, widget, returnData);
  }
};

// Counts an input event of the user for as long as it is handled.
class TUserInput {
 public:
  // A depth rather than a flag, so a nested input handler cannot clear it early.
  explicit TUserInput(int& depth) : depth_(depth) { ++depth_; }
  ~TUserInput() { --depth_; }
  TUserInput(const TUserInput&) = delete;
  TUserInput& operator=(const TUserInput&) = delete;

 private:
  int& depth_;
};

constexpr int kGap = 1;  // between the tick marks and the numbers

}  // namespace

TTrackBar::TTrackBar(QWidget* parent) : QSlider(Qt::Horizontal, parent) {
  // A proxy built without a base style wraps the application style; parenting it to the slider
  // ties its lifetime to the slider's.
  auto* jump = new TJumpStyle;  // the application's style underneath
  jump->setParent(this);
  setStyle(jump);
  setTickPosition(QSlider::TicksBelow);
  setTickInterval(1);
  setSingleStep(1);
  // Page step 1 as well, so Page Up and Page Down move one value like the arrow keys.
  setPageStep(1);
  setFocusPolicy(Qt::StrongFocus);
  connect(this, &QSlider::valueChanged, this, [this](int v) {
    // valueChanged also fires on setValue from code; the counter tells the two cases apart.
    if (userInput_ > 0) emit userChanged(v);
  });
}

// One text line plus a 1-pixel gap, added to both size hints.
int TTrackBar::NumbersHeight() const { return fontMetrics().height() + kGap; }

QSize TTrackBar::sizeHint() const {
  const QSize s = QSlider::sizeHint();
  return {s.width(), s.height() + NumbersHeight()};
}

QSize TTrackBar::minimumSizeHint() const {
  const QSize s = QSlider::minimumSizeHint();
  return {s.width(), s.height() + NumbersHeight()};
}

QStyleOptionSlider TTrackBar::SliderOption() const {
  // The style lays the slider out in the rows above the numbers; across,
  // the layout is the one QSlider maps mouse positions with.
  QStyleOptionSlider opt;
  initStyleOption(&opt);
  // At least 1 pixel high, so a very short widget still gives the style a valid rectangle.
  opt.rect.setHeight(std::max(1, height() - NumbersHeight()));
  return opt;
}

int TTrackBar::TickCentre(int value) const {
  QStyleOptionSlider opt = SliderOption();
  opt.sliderPosition = value;
  opt.sliderValue = value;
  // The handle's centre for `value` is where that value's tick sits, since both use the same
  // layout.
  const QRect handle = style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, this);
  return handle.center().x();
}

void TTrackBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  QStyleOptionSlider opt = SliderOption();
  opt.subControls = QStyle::SC_SliderGroove | QStyle::SC_SliderHandle;
  if (tickPosition() != NoTicks) opt.subControls |= QStyle::SC_SliderTickmarks;
  if (isSliderDown()) {
    opt.activeSubControls = QStyle::SC_SliderHandle;
    opt.state |= QStyle::State_Sunken;
  }
  style()->drawComplexControl(QStyle::CC_Slider, &opt, &p, this);

  p.setFont(font());
  p.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
  const QFontMetrics fm = fontMetrics();
  const int top = height() - fm.height();
  // An interval of 0 is treated as 1, so the loop always advances.
  for (int v = minimum(); v <= maximum(); v += std::max(1, tickInterval())) {
    const QString text = QString::number(v);
    const int w = fm.horizontalAdvance(text);
    // The box is 2 pixels wider on each side than the text, so rounding in centring cannot clip
    // the digits.
    p.drawText(QRect(TickCentre(v) - w / 2 - 2, top, w + 4, fm.height()), Qt::AlignCenter, text);
  }
}

void TTrackBar::mousePressEvent(QMouseEvent* e) {
  // Marks the event as user input for as long as QSlider handles it, so any value change it causes
  // emits userChanged.
  const TUserInput in(userInput_);
  QSlider::mousePressEvent(e);
}

void TTrackBar::mouseMoveEvent(QMouseEvent* e) {
  const TUserInput in(userInput_);
  QSlider::mouseMoveEvent(e);
}

void TTrackBar::mouseReleaseEvent(QMouseEvent* e) {
  const TUserInput in(userInput_);
  QSlider::mouseReleaseEvent(e);
}

void TTrackBar::keyPressEvent(QKeyEvent* e) {
  const TUserInput in(userInput_);
  QSlider::keyPressEvent(e);
}

void TTrackBar::wheelEvent(QWheelEvent* e) {
  const TUserInput in(userInput_);
  QSlider::wheelEvent(e);
}

}  // namespace silbrix::ui
