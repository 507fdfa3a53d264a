#include <stdexcept>

#include "io/TImageEnIO.h"

namespace silbrix {

void TImageEnIO::UpdateEXIFThumbnail(int, int, TResampleFilter, bool) { throw std::logic_error("not built yet"); }

}  // namespace silbrix
