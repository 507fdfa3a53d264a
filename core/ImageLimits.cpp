#include "core/ImageLimits.h"

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace silbrix::limits {

std::int64_t MaxPixels() {
  if (const char* v = std::getenv("SILBRIX_MAX_PIXELS"); v && *v) {
    char* end = nullptr;
    const long long n = std::strtoll(v, &end, 10);
    if (end && *end == 0 && n > 0) return n;
  }
  return 512LL * 1000 * 1000;
}

void CheckPixelCount(std::int64_t width, std::int64_t height) {
  if (width > 0 && height > 0 && (width > MaxPixels() / height))
    throw std::length_error("an image of " + std::to_string(width) + "x" + std::to_string(height) +
                            " pixels exceeds the limit of " + std::to_string(MaxPixels()) +
                            " pixels (SILBRIX_MAX_PIXELS)");
}

}  // namespace silbrix::limits
