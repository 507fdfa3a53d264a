#pragma once
#include <string>

namespace silbrix {

// Host name of the maker's web server: the EXIF Software tag names it and the
// update check fetches from it. SILBRIX_MAKER_HOST overrides the default.
std::string MakerHost();

// False when SILBRIX_NO_UPDATE_CHECK is set to anything but "0" (say "1"):
// the program then never contacts the maker's server on its own.
bool UpdateCheckEnabled();

}  // namespace silbrix
