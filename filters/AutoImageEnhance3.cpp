#include <stdexcept>

#include "core/TImageEnProc.h"

namespace silbrix {

void TImageEnProc::AutoImageEnhance3(double, int) { throw std::logic_error("operation not built yet"); }

}  // namespace silbrix
