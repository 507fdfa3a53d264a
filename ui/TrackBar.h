#pragma once
// A horizontal track bar as the dialogs use it: a tick at every position
// with its number below, a click on the groove jumps straight to the
// clicked position, and a signal that tells the user's changes apart from
// positions the program sets.
#include <QSlider>
#include <QStyleOptionSlider>

namespace silbrix::ui {

class TTrackBar : public QSlider {
  Q_OBJECT
 public:
  explicit TTrackBar(QWidget* parent = nullptr);

  // The x of the handle's centre at `value`, in widget coordinates: where
  // the tick and its number stand.
  int TickCentre(int value) const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 signals:
  // The position changed through the mouse, the keyboard or the wheel.
  // setValue() and setSliderPosition() called by the program do not send it.
  void userChanged(int value);

 protected:
  void paintEvent(QPaintEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;

 private:
  QStyleOptionSlider SliderOption() const;
  int NumbersHeight() const;

  int userInput_ = 0;  // > 0 while an input event of the user is handled
};

}  // namespace silbrix::ui
