#include <stdexcept>

#include "core/TImageEnProc.h"

namespace silbrix {

void TImageEnProc::AutoSharp(int, double) { throw std::logic_error("operation not built yet"); }

}  // namespace silbrix
