#pragma once
// The Raw Bitmap dialog: a file without a header says nothing of its size
// and pixels, so before it is read the user gives width, height, pixel
// layout and the bytes of a foreign header to skip, checked live against
// the file's size. Prefilled with the last layout used.
#include <QDialog>
#include <cstdint>

#include "io/TIOParams.h"

class QComboBox;
class QLabel;
class QPushButton;
class QSpinBox;

namespace silbrix::ui {

class TfmRawBitmap : public QDialog {
  Q_OBJECT
 public:
  explicit TfmRawBitmap(QWidget* parent = nullptr);

  // Prepares the dialog for `file`, runs it modally and returns the modal
  // result (1 OK, 2 Cancel). On OK `layout` holds the values, and they are
  // kept as the last used.
  int ShowEx(const QString& file, TRawBitmapLayout& layout);
  // Shows the file's name and size and the last used layout; ShowEx's first
  // step, for tests and screenshots that drive the dialog without a modal loop.
  void Prepare(const QString& file);
  // The layout the controls say.
  TRawBitmapLayout Layout() const;

  QSpinBox* seWidth;
  QSpinBox* seHeight;
  QComboBox* cbPixels;
  QSpinBox* seHeader;
  QLabel* lbFile;
  QLabel* lbCheck;
  QPushButton* btnOK;
  QPushButton* btnCancel;

 private:
  void UpdateCheck();
  std::uint64_t fileBytes_ = 0;
};

// The layout last confirmed in the dialog (settings), or 640x480 rgb24.
TRawBitmapLayout LastRawLayout();
void StoreRawLayout(const TRawBitmapLayout& layout);

}  // namespace silbrix::ui
