#pragma once
// When the window asks for a Raw Bitmap's layout, and whether the layout the
// user gave fits the file. A Raw Bitmap has no header: only its size says
// whether width, height, pixels and skipped header bytes describe it.
#include <cstdint>
#include <string>

#include "io/TIOParams.h"

namespace silbrix {

// True when the file opens but neither its content nor its extension names
// a format: only the Raw Bitmap reader, told its layout, can read it.
bool OpensOnlyAsRaw(const std::string& path);

// Whether a layout fits a file of `fileBytes`, and a German sentence saying
// so or saying what does not fit.
struct TRawSizeCheck {
  bool fits = false;
  std::string text;
};
TRawSizeCheck CheckRawSize(const TRawBitmapLayout& layout, std::uint64_t fileBytes);

}  // namespace silbrix
