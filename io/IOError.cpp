/*
 * Checks that run before a read or a decode allocates (an ordinary file, the pixel limit, the data
 * size against the file's bytes), plus the whole-file read and the atomic write built on them.
 * Each read failure throws TIOError through ThrowRead, so the message names the path.
 * ReadWholeFile calls CheckOrdinaryInput before fopen, so a pipe or device is refused before it
 * could block.
 */
#include "io/IOError.h"

#include <cstdlib>

#include "core/ImageLimits.h"
#include "core/Platform.h"

namespace silbrix {

std::int64_t MaxPixels() { return limits::MaxPixels(); }

void CheckDataSize(std::uint64_t leastBytes, std::uint64_t fileBytes, std::int64_t width, std::int64_t height,
                   const std::string& path) {
  if (leastBytes > fileBytes)
    ThrowRead(path, "file is truncated: a " + std::to_string(width) + "x" + std::to_string(height) +
                        " image needs at least " + std::to_string(leastBytes) + " bytes of data, the file has " +
                        std::to_string(fileBytes));
}

void CheckOrdinaryInput(const std::string& path) {
  const std::string why = platform::NotAnOrdinaryFile(path);
  if (!why.empty()) ThrowRead(path, why);
}

void CheckImageSize(std::int64_t width, std::int64_t height, const std::string& path) {
  if (width <= 0 || height <= 0)
    ThrowRead(path, "invalid image size " + std::to_string(width) + "x" + std::to_string(height));
  // With each side at most 2^31-1, width * height stays below 2^62, so the product cannot overflow
  // int64 before it is compared with MaxPixels().
  if (width > 2147483647LL || height > 2147483647LL || width * height > MaxPixels())
    ThrowRead(path, "image of " + std::to_string(width) + "x" + std::to_string(height) +
                        " pixels exceeds the limit of " + std::to_string(MaxPixels()) +
                        " pixels (SILBRIX_MAX_PIXELS)");
}

}  // namespace silbrix

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "core/Platform.h"

namespace silbrix {

std::vector<std::uint8_t> ReadWholeFile(const std::string& path) {
  CheckOrdinaryInput(path);
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!f) ThrowRead(path, std::strerror(errno));
  std::vector<std::uint8_t> data;
  // Sized from the file where it can be; read on until the end regardless,
  // in case the file changes meanwhile.
  if (std::fseek(f.get(), 0, SEEK_END) == 0) {
    const long size = std::ftell(f.get());
    // ftell gives -1 on failure; the reserve is only a hint, and the loop below still reads to the
    // end.
    if (size > 0) data.reserve(static_cast<std::size_t>(size));
    std::rewind(f.get());
  }
  std::uint8_t buf[1 << 16];
  for (;;) {
    const std::size_t n = std::fread(buf, 1, sizeof buf, f.get());
    data.insert(data.end(), buf, buf + n);
    // A short read means end of file or an error; ferror below tells which.
    if (n < sizeof buf) break;
  }
  // A folder that fopen accepted fails at fread with EISDIR, reported here in words.
  if (std::ferror(f.get())) ThrowRead(path, errno == EISDIR ? "it is a folder" : std::strerror(errno));
  return data;
}

void WriteFileAtomic(const std::string& path, const std::uint8_t* bytes, std::size_t size) {
  WriteFileAtomic(path, {{bytes, size}});
}

void WriteFileAtomic(const std::string& path, std::initializer_list<TBytes> pieces) {
  try {
    platform::AtomicFile file(path);
    for (const TBytes& p : pieces)
      if (p.size > 0) file.Write(p.data, p.size);
    file.Commit();
  } catch (const TIOError&) {
    throw;
  } catch (const std::exception& e) {
    // AtomicFile's messages already name the target.
    throw TIOError(e.what());
  }
}

}  // namespace silbrix
