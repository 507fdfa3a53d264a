// The main window's side of the tone-curve command.
#include <stdexcept>

#include "ui/TfmMain.h"

namespace silbrix::ui {

void TfmMain::acRGBKurveShowExecute() {
  throw std::runtime_error("Der Kurven-Dialog ist in dieser Version noch nicht enthalten.");
}

}  // namespace silbrix::ui
