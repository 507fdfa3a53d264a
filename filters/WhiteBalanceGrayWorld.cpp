#include <stdexcept>

#include "core/TImageEnProc.h"

namespace silbrix {

void TImageEnProc::WhiteBalance_GrayWorld() { throw std::logic_error("operation not built yet"); }

}  // namespace silbrix
