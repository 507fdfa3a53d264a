#pragma once
// A histogram display without labels: the gray histogram filled, the three
// channels as lines over it, of the image a processor is attached to.
#include <QWidget>

#include "app/Histogram.h"
#include "core/TImageEnProc.h"

namespace silbrix::ui {

class THistogramBox : public QWidget {
  Q_OBJECT
 public:
  explicit THistogramBox(QWidget* parent = nullptr);
  void AttachProc(TImageEnProc* proc) { proc_ = proc; }
  // Recounts the attached image.
  void Refresh();
  const THistogram& Histogram() const { return hist_; }

 protected:
  void paintEvent(QPaintEvent* e) override;

 private:
  TImageEnProc* proc_ = nullptr;
  THistogram hist_;
};

}  // namespace silbrix::ui
