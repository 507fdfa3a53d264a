#pragma once
#include <string>

namespace silbrix {

// Host name of the maker's web server: the EXIF Software tag names it and the
// update check fetches from it. SILBRIX_MAKER_HOST overrides the default.
std::string MakerHost();

}  // namespace silbrix
