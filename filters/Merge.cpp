#include <stdexcept>

#include "core/TImageEnProc.h"

namespace silbrix {

void TImageEnProc::Merge(const TIEBitmap&, int) { throw std::logic_error("operation not built yet"); }

}  // namespace silbrix
