#pragma once
// Histograms of an image for the histogram boxes: the gray level with the
// program's gray weights and each colour channel.
#include <array>
#include <cstdint>

#include "core/TIEBitmap.h"

namespace silbrix {

struct THistogram {
  std::array<std::uint64_t, 256> gray{}, red{}, green{}, blue{};
  std::uint64_t pixels = 0;
};

// Counts every pixel of a 24-bit image; other formats give an empty result.
THistogram ComputeHistogram(const TIEBitmap& image);

}  // namespace silbrix
