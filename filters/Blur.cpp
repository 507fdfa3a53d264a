#include <stdexcept>

#include "core/TImageEnProc.h"

namespace silbrix {

void TImageEnProc::Blur(double) { throw std::logic_error("operation not built yet"); }

}  // namespace silbrix
