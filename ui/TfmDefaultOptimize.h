#pragma once
// The optimize dialog: a reduced copy of the photo with one filter kind
// applied, the strength ("Deckkraft") and, for the contrast filter, the
// amount on sliders, and the copy's histogram. Created once and reused for
// every filter command; the main window applies the accepted settings to
// the full image.
#include <QDialog>
#include <memory>

#include "core/TIEBitmap.h"
#include "core/TImageEnProc.h"
#include "filters/FilterTable.h"

class QLabel;
class QPushButton;
class QWidget;

namespace silbrix::ui {

class TImageEnView;
class THistogramBox;
class TTrackBar;

class TfmDefaultOptimize : public QDialog {
  Q_OBJECT
 public:
  explicit TfmDefaultOptimize(QWidget* parent = nullptr);
  ~TfmDefaultOptimize() override;

  // Replaces the preview with a new reduced copy of the photo.
  void SetPreview(TIEBitmap&& image);

  // Prepares the dialog for a filter kind, shows it modally and returns 1
  // after "Übernehmen", 2 after "Abbrechen", Escape or the close box.
  int ShowEx(TFilterType FilterType);

  // The filter kind at the dialog's slider positions, blended, on the
  // image of `proc`. Records no undo step.
  void FilterImage(TImageEnProc& proc, TFilterType aCurrentFilter);

  // Either slider moved by the user: the unfiltered preview back, then
  // filtered once at the new positions.
  void tbPropertiesChange();

  int DeckkraftPosition() const;
  int ContrastPosition() const;

  TFilterType CurrentFilter = TFilterType::Contrast;

  TImageEnView* ProfileImage;
  TImageEnProc ImageEnProcPrev;
  QWidget* Panel1;
  QLabel* Label1;
  TTrackBar* tbDeckkraft;
  TTrackBar* tbContrast;
  THistogramBox* HistogramBox;
  QPushButton* cxButton1;
  QPushButton* cxButton2;

 public slots:
  void done(int r) override;
  // Escape and the close box answer "Abbrechen".
  void reject() override;

 private:
  void ProfileImageImageChange();
  void FormClose();

  // The unfiltered preview when the undo store refuses to keep it: images
  // under 2 pixels on a side get no snapshot, yet must not be filtered
  // again on top of their last filtering.
  std::unique_ptr<TIEBitmap> unfiltered_;
};

}  // namespace silbrix::ui
