#include "app/Settings.h"

#include <cstdlib>

namespace silbrix {

std::string MakerHost() {
  if (const char* v = std::getenv("SILBRIX_MAKER_HOST"); v && *v) return v;
  return "www.silbrix.de";
}

}  // namespace silbrix
