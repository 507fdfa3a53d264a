/*
 * Defines the image-file entry points of TImageEnIO and two JPEG quality helpers so that each one
 * throws std::logic_error and does nothing else.
 */
#include <stdexcept>

#include "io/TImageEnIO.h"

namespace silbrix {

bool TImageEnIO::LoadFromFileAuto(const std::string&) { throw std::logic_error("image files are not built yet"); }
void TImageEnIO::SaveToFile(const std::string&, int) { throw std::logic_error("image files are not built yet"); }
int EstimateJpegQuality(const std::string&) { throw std::logic_error("not built yet"); }
std::vector<int> ReadJpegTableQualities(std::istream&) { throw std::logic_error("not built yet"); }

}  // namespace silbrix
