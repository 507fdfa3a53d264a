#pragma once
#include <string_view>

namespace silbrix::update {

// True for an absolute http or https address with a host ("https://x/..."),
// the only kind of address from the maker's server the program hands to the
// browser. A file: or javascript: address, a program path or a relative
// path could make the desktop's opener run or reveal something local.
bool IsWebAddress(std::string_view url);

}  // namespace silbrix::update
