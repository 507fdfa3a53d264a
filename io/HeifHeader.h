#pragma once
// The header of a HEIF/AVIF file read from its boxes alone, without libheif:
// `info` and the window's file details need the size and the EXIF block,
// and loading libheif (and its decoders' start-up work) costs more than the
// rest of such a command.
//
// The reader answers only for files it follows completely; for anything
// unusual (a crop box, box versions or item kinds it does not know, sizes
// that do not add up, counts past libheif's own limits) it answers nothing,
// and the caller asks libheif, which then decides what the file is.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "io/Codecs.h"

namespace silbrix::codec {

struct THeifHeader {
  std::uint32_t width = 0, height = 0;  // as libheif gives the image (rotation applied)
  int rotation = 0;                     // counter-clockwise quarter turns, 0-3
  bool mirrored = false;
  int bitDepth = 0;                     // of the first channel, 0: no 'pixi'
  bool hasExif = false;
  std::vector<std::uint8_t> exif;       // the primary image's EXIF item as stored
};

// Fills `out` with `size` bytes from `offset` of the file; false when the
// file has no such bytes.
using THeifRead = std::function<bool(std::uint64_t offset, std::size_t size, std::uint8_t* out)>;

// The primary image's header from a file of `fileSize` bytes, or nothing
// when the file is not one this reader follows. Never throws for any input
// (std::bad_alloc aside).
std::optional<THeifHeader> ParseHeifHeader(const THeifRead& read, std::uint64_t fileSize);

}  // namespace silbrix::codec
