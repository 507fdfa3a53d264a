#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace silbrix {

struct TContentFormat {
  bool opened = false;   // the file could be opened and read
  int format = 0;        // format number the signature names, 0 for none
  bool looksTiff = false;  // a TIFF header ("II*\0" or "MM\0*", BigTIFF too)
};

// Recognises a format by its signature bytes; `head` is the file's start,
// `tail` its last bytes (for formats that sign at the end); `fileSize`, when
// known (not 0), lets formats without a signature be recognised by their
// exact length.
TContentFormat DetectContent(const std::uint8_t* head, std::size_t headSize, const std::uint8_t* tail,
                             std::size_t tailSize, std::uint64_t fileSize = 0);
TContentFormat DetectFile(const std::string& path);

// The format LoadFromFileAuto reads a file as: the camera-raw rule, then the
// content, then the extension; 0 when none applies.
int ChooseReadFormat(const TContentFormat& content, int extensionFormat);

}  // namespace silbrix
