#include <stdexcept>

#include "core/TImageEnProc.h"

namespace silbrix {

void TImageEnProc::Resample(int, int, TResampleFilter, bool) { throw std::logic_error("operation not built yet"); }
void TImageEnProc::ResampleTo(TIEBitmap&, int, int, TResampleFilter, bool) { throw std::logic_error("operation not built yet"); }

}  // namespace silbrix
