#include <stdexcept>

#include "core/TImageEnProc.h"

namespace silbrix {

void TImageEnProc::WallisFilter(int, int, int, int, int, int, int, bool) { throw std::logic_error("operation not built yet"); }

}  // namespace silbrix
