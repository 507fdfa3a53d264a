// The main window's side of the tone-curve command.
#include "core/TImageEnProc.h"
#include "ui/ImageView.h"
#include "ui/TfmMain.h"
#include "ui/TfmRGBKurve.h"

namespace silbrix::ui {

void TfmMain::acRGBKurveShowExecute() {
  if (!fmRGBKurve) return;
  // The image before the dialog becomes the one snapshot: after Ok, Ctrl+Z
  // takes the curve back; otherwise it puts the image back at once.
  MainImageEnProc().ClearAllUndo();
  MainImageEnProc().SaveUndo(ieuImage, false);
  int result = 2;
  try {
    result = fmRGBKurve->ShowEx(ImageEnView());
  } catch (...) {
    // A failed dialog may have left a half-written preview in the view.
    MainImageEnProc().Undo(false);
    ImageEnView().Update();
    throw;
  }
  if (result != 1) MainImageEnProc().Undo(false);
  ImageEnView().Update();
}

}  // namespace silbrix::ui
