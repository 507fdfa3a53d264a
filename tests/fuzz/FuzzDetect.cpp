// Format sniffing: any head and tail give a format number of the table or 0.
#include <cstdint>
#include <cstdlib>

#include "io/Detect.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::size_t head = size < 4096 ? size : 4096;
  const std::size_t tail = size < 26 ? size : 26;
  const silbrix::TContentFormat f = silbrix::DetectContent(data, head, data + size - tail, tail);
  if (f.format < 0 || f.format > 99) std::abort();
  return 0;
}
