#pragma once
// The PaintBrush image shared by the single-page PCX codec and the
// multipage DCX container, which holds whole PCX images one after another.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/TIEBitmap.h"

namespace silbrix::codec {

// Decodes the PCX image in data[begin, end). One-bit monochrome images stay
// ie1g, everything else becomes ie24RGB. TIOError naming `path` when the
// image is damaged or cut off.
void DecodePcx(const std::vector<std::uint8_t>& data, std::size_t begin, std::size_t end, const std::string& path,
               TIEBitmap& out);

// Size and pixel format of the PCX image at data[begin], from its header.
void PcxHeaderInfo(const std::vector<std::uint8_t>& data, std::size_t begin, const std::string& path, int& width,
                   int& height, TIEPixelFormat& pf);

// Encodes a 24-bit image as three run-length planes (version 5), a one-bit
// image as one run-length plane; appended to `out`.
void EncodePcx(const TIEBitmap& in, const std::string& path, std::vector<std::uint8_t>& out);

}  // namespace silbrix::codec
