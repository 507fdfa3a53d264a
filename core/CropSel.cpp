#include <stdexcept>

#include "core/TImageEnProc.h"

namespace silbrix {

void TImageEnProc::CropSel(bool, TColor) { throw std::logic_error("operation not built yet"); }

}  // namespace silbrix
