// The update information file comes from the network: any text gives
// results, and an offered address is a web address.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "update/UpdateInfo.h"
#include "update/WebAddress.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  silbrix::update::TUpdateResults r;
  silbrix::update::ReadUpdateInfo(std::string_view(reinterpret_cast<const char*>(data), size), r);
  (void)silbrix::update::IsWebAddress(r.UpdateUrl);
  (void)silbrix::update::IsWebAddress(r.NewsPageUrl);
  return 0;
}
