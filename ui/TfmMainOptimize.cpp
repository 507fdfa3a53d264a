// The main window's side of the filter commands: a reduced copy of the
// photo into the optimize dialog, and on "Übernehmen" the same filter at
// the dialog's settings on the full image, with one undo step.
#include <QApplication>

#include "app/OptimizePreview.h"
#include "ui/ImageView.h"
#include "ui/TfmDefaultOptimize.h"
#include "ui/TfmMain.h"

namespace silbrix::ui {

void TfmMain::OptimizeImage(TFilterType aCurrentFilter) {
  if (!fmDefaultOptimize) return;
  TfmDefaultOptimize& dialog = *fmDefaultOptimize;

  // The whole image, whatever is selected, without an undo step. The
  // resampling reads the photo on a worker so the window keeps painting;
  // the copy reaches the dialog on this thread.
  const TPreviewSize size = PreviewSize(view_->Bitmap().Width(), view_->Bitmap().Height());
  TIEBitmap preview;
  RunOperation([this, &preview, size] { view_->Proc().ResampleTo(preview, size.width, size.height, rfLanczos3, false); });
  dialog.SetPreview(std::move(preview));

  const int result = dialog.ShowEx(aCurrentFilter);
  // The sliders are where the dispatcher reads its strengths.
  Session().DeckkraftPosition = dialog.DeckkraftPosition();
  Session().ContrastPosition = dialog.ContrastPosition();
  if (result == 1) ApplyFilter(aCurrentFilter);
}

void TfmMain::ApplyFilter(TFilterType aCurrentFilter) {
  view_->SetBusyCursor(true);
  Session().ImageLoaded = false;
  UpdateActions();
  // The wait cursor and the disabled commands show before the work starts;
  // the user's input waits, so no command slips in between.
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  view_->LockUpdate();
  // Whatever happens below, the window is handed back usable before the
  // error goes on to the error box.
  auto restore = [this] {
    view_->SetBusyCursor(false);
    Session().ImageLoaded = true;
    view_->UnlockUpdate();
    UpdateActions();
  };
  const int deckkraft = Session().DeckkraftPosition;
  const int contrast = Session().ContrastPosition;
  try {
    RunOperation([this, aCurrentFilter, deckkraft, contrast] {
      TImageEnProc& proc = MainImageEnProc();
      proc.SaveUndo(ieuImage, false);
      // The snapshot just taken is the unfiltered image the blend needs; a
      // photo too small for a snapshot is copied by the dispatcher itself.
      if (proc.UndoCount() > 0)
        FilterImageOver(proc, aCurrentFilter, deckkraft, contrast, *proc.UndoEntry(proc.UndoCount() - 1).snapshot);
      else
        FilterImage(proc, aCurrentFilter, deckkraft, contrast);
    });
  } catch (...) {
    restore();
    throw;
  }
  restore();
}

}  // namespace silbrix::ui
