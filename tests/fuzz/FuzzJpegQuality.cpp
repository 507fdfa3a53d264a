// The quality estimate's table scanner reads any bytes: at most 15
// estimates, each from 0 to 100.
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "io/TImageEnIO.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  const std::vector<int> q = silbrix::ReadJpegTableQualities(in);
  if (q.size() > 15) std::abort();
  for (int v : q)
    if (v < 0 || v > 100) std::abort();
  return 0;
}
