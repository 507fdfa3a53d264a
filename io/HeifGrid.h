#pragma once
#include <cstdint>
#include <optional>
#include <vector>

namespace silbrix::codec {

// The primary image of a HEIF/AVIF file when it is a grid of tiles: the
// size its grid description says the decoder will assemble, next to the
// size its own 'ispe' property declares and the first tile's declared size.
// libheif allocates the assembled picture from the grid description alone,
// so a reader has to compare these before decoding.
struct HeifGrid {
  std::uint32_t rows = 0, columns = 0;
  std::uint32_t outputWidth = 0, outputHeight = 0;
  std::uint32_t declaredWidth = 0, declaredHeight = 0;  // 0: no 'ispe'
  std::uint32_t tileWidth = 0, tileHeight = 0;          // 0: not found
};

// Reads the boxes of a whole file. Nothing when the primary image is not a
// grid or the boxes cannot be followed (libheif has the last word on those).
std::optional<HeifGrid> FindPrimaryGrid(const std::vector<std::uint8_t>& file);

// An item of coded image data ('hvc1' HEVC or 'av01' AV1): the size its
// 'ispe' property declares, the body of its decoder configuration property
// ('hvcC' or 'av1C'), which holds the stream's parameter sets, and its data.
struct HeifCodedItem {
  std::uint32_t id = 0;
  bool av1 = false;
  bool declared = false;  // has an 'ispe'
  std::uint32_t declaredWidth = 0, declaredHeight = 0;
  std::vector<std::uint8_t> config;                     // empty: none
  std::vector<std::uint8_t> data;                       // the coded stream
};

// Every coded item of the file: the primary image, the tiles of a grid, an
// alpha plane, a thumbnail. Empty when the boxes cannot be followed.
std::vector<HeifCodedItem> FindCodedItems(const std::vector<std::uint8_t>& file);

}  // namespace silbrix::codec
