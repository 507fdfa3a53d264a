#pragma once
#include <cstdint>
#include <optional>
#include <vector>

namespace silbrix::codec {

// The picture size a HEIF/AVIF item's coded stream will decode to, read
// from its decoder configuration, which a decoder follows whatever the
// container declares.
struct CodedSize {
  std::uint64_t width = 0, height = 0;
};

// HEVC: the largest pic_width/height_in_luma_samples (the decoded size
// before the conformance window crops it) of the sequence parameter sets in
// an 'hvcC' body and among the item's length-prefixed NAL units, where a
// stream may carry more. Nothing when there is none or one cannot be read.
std::optional<CodedSize> HevcCodedSize(const std::vector<std::uint8_t>& hvcC, const std::vector<std::uint8_t>& data);

// AV1: the largest max_frame_width/height_minus_1 plus one of the sequence
// header OBUs among an 'av1C' body's configOBUs and the item's OBUs.
// Nothing as above.
std::optional<CodedSize> Av1CodedSize(const std::vector<std::uint8_t>& av1C, const std::vector<std::uint8_t>& data);

}  // namespace silbrix::codec
