#pragma once
// The readers take file names, as the program hands them: each input is
// written to one scratch file of this process, under the extension the
// reader expects, and read from there.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace silbrix::fuzz {

inline std::string ScratchFile(const std::uint8_t* data, std::size_t size, const char* ext) {
  static const std::string path = [&] {
    const char* t = std::getenv("TMPDIR");
    return std::string(t && *t ? t : "/tmp") + "/silbrix-fuzz-" + std::to_string(::getpid()) + ext;
  }();
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  if (size && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);
  return path;
}

}  // namespace silbrix::fuzz
