/*
 * Builds the open and save dialogs' filter strings from the format table. Patterns turns a
 * format's extensions into lowercase globs, and each list skips any format without the needed
 * reader or writer, or without extensions.
 */
#include "app/DialogFilters.h"

#include <algorithm>
#include <cctype>

#include "io/FormatTable.h"

namespace silbrix {

namespace {

// Extensions are lowercased and joined with spaces, so {"JPG", "Jpeg"} gives "*.jpg *.jpeg".
std::string Patterns(const TIEFormatInfo& f) {
  std::string out;
  for (const std::string& ext : f.extensions) {
    std::string lower = ext;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (!out.empty()) out += ' ';
    out += "*." + lower;
  }
  return out;
}

}  // namespace

std::string OpenDialogFilter() {
  std::string all, each;
  for (const TIEFormatInfo& f : FormatTable()) {
    if (!f.canRead || !f.reader || f.extensions.empty()) continue;
    const std::string p = Patterns(f);
    all += (all.empty() ? "" : " ") + p;
    each += std::string(";;") + f.name + " (" + p + ")";
  }
  // Every per-format entry begins with ";;", so the first one follows the all-images entry
  // directly; the raw bitmap entry closes the list.
  return "Alle Bilder (" + all + ")" + each + ";;" + RawBitmapOpenFilter();
}

std::string RawBitmapOpenFilter() { return "Raw Bitmap (*)"; }

std::string SaveDialogFilter() {
  std::string jpeg, rest;
  for (const TIEFormatInfo& f : FormatTable()) {
    if (!f.canWrite || !f.writer || f.extensions.empty()) continue;
    const std::string entry = std::string(f.name) + " (" + Patterns(f) + ")";
    // Only the entry numbered 3 goes ahead of the rest; if several had that number, the last one
    // read would win.
    if (f.number == 3) {
      jpeg = entry;
    } else {
      rest += ";;" + entry;
    }
  }
  return jpeg + rest;
}

}  // namespace silbrix
