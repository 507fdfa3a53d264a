#pragma once
#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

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

// Bytes the header promises against bytes the file has, before allocating:
// `leastBytes` is the smallest amount of data that can hold the image (its
// raw size for uncompressed data, the raw size divided by the format's
// largest compression ratio for compressed data). A file with fewer bytes is
// truncated or lies about its size; either way it is an error, not a
// picture padded with black.
void CheckDataSize(std::uint64_t leastBytes, std::uint64_t fileBytes, std::int64_t width, std::int64_t height,
                   const std::string& path);

// Throws TIOError naming the file when it exists but is no ordinary file (a
// named pipe, a device, a folder): reading one would wait for ever or never
// end. Called before an input is opened.
void CheckOrdinaryInput(const std::string& path);

// The whole file's bytes; TIOError naming the file and the system's reason
// when it cannot be opened or read.
std::vector<std::uint8_t> ReadWholeFile(const std::string& path);
// Replaces `path` with `bytes` through platform::AtomicFile: a failure
// leaves the old file as it was and no temporary file behind.
void WriteFileAtomic(const std::string& path, const std::uint8_t* bytes, std::size_t size);
// The same with the file's bytes given as pieces, written in order.
struct TBytes {
  const std::uint8_t* data;
  std::size_t size;
};
void WriteFileAtomic(const std::string& path, std::initializer_list<TBytes> pieces);

}  // namespace silbrix
