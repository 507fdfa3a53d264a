#include "app/Settings.h"

#include <cstdlib>

namespace silbrix {

std::string MakerHost() {
  if (const char* v = std::getenv("SILBRIX_MAKER_HOST"); v && *v) return v;
  return "www.silbrix.de";
}

bool UpdateCheckEnabled() {
  // Any value but "0" switches the check off: someone who set the variable
  // at all wants no calls home, whatever word they chose for it.
  const char* v = std::getenv("SILBRIX_NO_UPDATE_CHECK");
  return !v || !*v || std::string(v) == "0";
}

}  // namespace silbrix
