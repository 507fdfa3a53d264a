#pragma once
// The tone-curve dialog: the curve control on the left, the channel
// selector, the resets and the preset list on the right, "Ok" and "Cancel"
// below. While it is shown, the main window's image is its live preview.
#include <QDialog>

#include "curve/CurvePresets.h"

class QComboBox;
class QLabel;
class QListWidget;
class QPushButton;

namespace silbrix::ui {

class TCurveControl;
class TImageEnView;

class TfmRGBKurve : public QDialog {
  Q_OBJECT
 public:
  explicit TfmRGBKurve(QWidget* parent = nullptr);
  ~TfmRGBKurve() override;

  // Runs the dialog for the image of PrevImage, which shows the live
  // preview meanwhile; 1 for Ok, 2 otherwise.
  int ShowEx(TImageEnView& PrevImage);

  TCurveControl* IEColorCurve1;
  QComboBox* cbChannel;
  QPushButton* btnReset;
  QPushButton* btnResetAll;
  QLabel* labPreset;
  QListWidget* cbPreset2;
  QPushButton* btnAdd;
  QPushButton* btnUpdate;
  QPushButton* btnDelete;
  QPushButton* btnOk;
  QPushButton* btnCancel;

  const TCurvePresetLibrary& Presets() const { return presets_; }

  // ---- handlers ----
  void FormCreate();
  void LoadPresetList();
  void cbChannelChange();
  void btnResetClick();
  void btnResetAllClick();
  void btnOkClick();
  void btnCancelClick();
  void btnAddClick();
  void btnUpdateClick();
  void btnDeleteClick();
  void cbPreset2Click();

 public slots:
  // The close box (and any other way of closing but the buttons): result 2,
  // the curves stay as they are; the caller's undo restores the image.
  void reject() override;

 protected:
  void keyPressEvent(QKeyEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  // Puts the library's names and selection into the list box without
  // raising the list's click handler.
  void ShowPresetList();
  // Runs a preset handler; its error shows in an error box and the dialog
  // stays open.
  template <class F>
  void Guarded(F&& f);

  TCurvePresetLibrary presets_{""};
  int rowAtPress_ = -1;
};

}  // namespace silbrix::ui
