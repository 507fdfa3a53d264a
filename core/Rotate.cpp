#include <stdexcept>

#include "core/TImageEnProc.h"

namespace silbrix {

void TImageEnProc::Rotate(double, TIEAntialiasMode, TColor) { throw std::logic_error("operation not built yet"); }

}  // namespace silbrix
