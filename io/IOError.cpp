#include "io/IOError.h"

#include <cstdlib>

namespace silbrix {

std::int64_t MaxPixels() {
  if (const char* v = std::getenv("SILBRIX_MAX_PIXELS"); v && *v) {
    char* end = nullptr;
    const long long n = std::strtoll(v, &end, 10);
    if (end && *end == 0 && n > 0) return n;
  }
  return 512LL * 1000 * 1000;
}

void CheckImageSize(std::int64_t width, std::int64_t height, const std::string& path) {
  if (width <= 0 || height <= 0)
    ThrowRead(path, "invalid image size " + std::to_string(width) + "x" + std::to_string(height));
  if (width > 2147483647LL || height > 2147483647LL || width * height > MaxPixels())
    ThrowRead(path, "image of " + std::to_string(width) + "x" + std::to_string(height) +
                        " pixels exceeds the limit of " + std::to_string(MaxPixels()) +
                        " pixels (SILBRIX_MAX_PIXELS)");
}

}  // namespace silbrix
