// The HEIF box walk that finds coded items and grids, and the HEVC/AV1
// parameter parsers behind it, on whole files and on bare configurations:
// any input gives an answer, and a size read is what its fields can hold.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

#include "io/HeifCodedSize.h"
#include "io/HeifGrid.h"

namespace {

void Check(const std::optional<silbrix::codec::CodedSize>& s, bool av1) {
  if (!s) return;
  // ue(v) of at most 32 leading zeros; AV1 sizes of at most 16 bits, plus one.
  const std::uint64_t most = av1 ? 65536 : (std::uint64_t{1} << 33) - 2;
  if (s->width > most || s->height > most || (av1 && (s->width == 0 || s->height == 0))) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::uint8_t> bytes(data, data + size);
  for (const silbrix::codec::HeifCodedItem& item : silbrix::codec::FindCodedItems(bytes))
    Check(item.av1 ? silbrix::codec::Av1CodedSize(item.config, item.data)
                   : silbrix::codec::HevcCodedSize(item.config, item.data),
          item.av1);
  (void)silbrix::codec::FindPrimaryGrid(bytes);
  Check(silbrix::codec::HevcCodedSize(bytes, {}), false);
  Check(silbrix::codec::HevcCodedSize({}, bytes), false);
  Check(silbrix::codec::Av1CodedSize(bytes, bytes), true);
  return 0;
}
