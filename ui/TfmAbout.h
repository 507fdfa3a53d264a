#pragma once
#include <QDialog>

namespace silbrix::ui {

// The about box: product name, version, logo and maker, closed by "OK" or Escape.
class TfmAbout : public QDialog {
  Q_OBJECT
 public:
  explicit TfmAbout(QWidget* parent = nullptr);
};

}  // namespace silbrix::ui
