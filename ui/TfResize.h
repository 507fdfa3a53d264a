#pragma once
// The resize dialog: new width and height, optionally coupled by the
// image's aspect ratio, and the resampling filter.
#include <QDialog>

class QLineEdit;
class QCheckBox;
class QComboBox;

namespace silbrix::ui {

class TfResize : public QDialog {
  Q_OBJECT
 public:
  explicit TfResize(QWidget* parent = nullptr);

  // The image size when the dialog is shown, set by the caller.
  int OrgWidth = 1;
  int OrgHeight = 1;
  // True while the dialog itself writes the two fields.
  bool DontChange = false;

  QLineEdit* Edit1;
  QLineEdit* Edit2;
  QCheckBox* CheckBox1;
  QComboBox* ComboBox1;

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  void FormActivate();
  void Edit1Change();
  void Edit2Change();
};

}  // namespace silbrix::ui
