// One decoder entry point through our reader, chosen when this file is
// compiled (SILBRIX_FUZZ_READER, SILBRIX_FUZZ_EXT). Every input must end in
// a picture or in TIOError; anything else (a crash, a sanitizer report, an
// exception of another kind) is a finding.
#include <cstdint>
#include <cstdlib>

#include "FuzzFile.h"
#include "io/Codecs.h"
#include "io/IOError.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Images past a few megapixels only cost the fuzzer time.
  setenv("SILBRIX_MAX_PIXELS", "4000000", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = silbrix::fuzz::ScratchFile(data, size, SILBRIX_FUZZ_EXT);
  try {
    silbrix::TIEBitmap out;
    silbrix::TIOParams params;
    silbrix::codec::SILBRIX_FUZZ_READER(path, out, params);
  } catch (const silbrix::TIOError&) {
  }
  return 0;
}
