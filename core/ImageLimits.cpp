#include "core/ImageLimits.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace silbrix::limits {

std::int64_t MaxPixels() {
  const char* v = std::getenv("SILBRIX_MAX_PIXELS");
  if (!v || !*v) return 512LL * 1000 * 1000;
  // A limit that was meant but mistyped must not silently become the
  // default: the user set it to keep memory in bounds.
  char* end = nullptr;
  errno = 0;
  const long long n = std::strtoll(v, &end, 10);
  if (!std::isdigit(static_cast<unsigned char>(v[0])) || *end != 0 || errno == ERANGE || n <= 0)
    throw std::invalid_argument(std::string("SILBRIX_MAX_PIXELS must be a positive whole number of pixels, not '") + v +
                                "'");
  return n;
}

void CheckPixelCount(std::int64_t width, std::int64_t height) {
  if (width > 0 && height > 0 && (width > MaxPixels() / height))
    throw std::length_error("an image of " + std::to_string(width) + "x" + std::to_string(height) +
                            " pixels exceeds the limit of " + std::to_string(MaxPixels()) +
                            " pixels (SILBRIX_MAX_PIXELS)");
}

}  // namespace silbrix::limits
