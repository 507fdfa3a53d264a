// The HEIF/AVIF box reader behind `info`: any bytes give a header or
// nothing, reading only inside the file and never past its stated size.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "io/HeifHeader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto read = [data, size](std::uint64_t offset, std::size_t n, std::uint8_t* to) {
    if (offset > size || n > size - offset) std::abort();  // the reader checks before it reads
    if (n != 0) std::memcpy(to, data + offset, n);  // an empty read may come with no buffer
    return true;
  };
  const auto header = silbrix::codec::ParseHeifHeader(read, size);
  if (header && (header->width == 0 || header->height == 0 || header->rotation < 0 || header->rotation > 3))
    std::abort();
  return 0;
}
