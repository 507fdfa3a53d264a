#pragma once
// How preset names compare: they are the user's own words, in any language,
// kept as UTF-8 on every system. Two names that differ only in letter case
// (by full Unicode case folding: "Ü" and "ü", "STRASSE" and "Straße") name
// the same preset, and the list is sorted by the user's collation ignoring
// case. The library, the command-line tool and the window's preset list all
// use these functions, so they never disagree about which preset is meant.
#include <cstddef>
#include <string>
#include <vector>

namespace silbrix {

// Whether `text` is well-formed UTF-8 (no stray or overlong bytes, no
// surrogates, nothing beyond U+10FFFF).
bool IsValidUtf8(const std::string& text);
// Offset of the first byte where `text` stops being well-formed UTF-8, or
// std::string::npos when it is.
std::size_t Utf8ErrorOffset(const std::string& text);

// The full case folding of a UTF-8 name; std::invalid_argument when it is
// not valid UTF-8.
std::string FoldPresetName(const std::string& name);

// True when the two names differ at most in letter case.
bool SamePresetName(const std::string& a, const std::string& b);

// The list's order: negative when `a` comes before `b`, 0 for the same
// bytes, positive after. By the user's collation (LC_ALL, LC_COLLATE or LANG,
// else the system's locale) ignoring case; names equal so are ordered by
// their folded code points, then by their bytes, so the order is total.
int ComparePresetNames(const std::string& a, const std::string& b);

// Sorts names into the list's order.
void SortPresetNames(std::vector<std::string>& names);

}  // namespace silbrix
