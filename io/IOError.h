#pragma once
#include <cstdint>
#include <stdexcept>
#include <string>

namespace silbrix {

// A file could not be read or written; the message names the file.
struct TIOError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

[[noreturn]] inline void ThrowRead(const std::string& path, const std::string& reason) {
  throw TIOError("cannot read " + path + ": " + reason);
}
[[noreturn]] inline void ThrowWrite(const std::string& path, const std::string& reason) {
  throw TIOError("cannot write " + path + ": " + reason);
}

// Largest pixel count a decoder may allocate: SILBRIX_MAX_PIXELS, default
// 512 megapixels.
std::int64_t MaxPixels();
// Throws TIOError naming the file when a header's size is zero, negative or
// above MaxPixels(); called before any pixel buffer is allocated.
void CheckImageSize(std::int64_t width, std::int64_t height, const std::string& path);

}  // namespace silbrix
