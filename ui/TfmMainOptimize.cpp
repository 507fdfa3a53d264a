// The main window's side of the filter commands.
#include <stdexcept>

#include "ui/TfmMain.h"

namespace silbrix::ui {

void TfmMain::OptimizeImage(TFilterType) {
  throw std::runtime_error("Der Optimieren-Dialog ist in dieser Version noch nicht enthalten.");
}

}  // namespace silbrix::ui
