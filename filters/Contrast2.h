#pragma once
// The contrast step for a caller that has already counted the image's
// pixels by their largest channel (the step's own histogram), so that it
// need not count them again.
#include <array>
#include <cstdint>

namespace silbrix {

class TImageEnProc;

// TImageEnProc::Contrast2(amount) with `brightness` as its histogram: the
// counts of the whole image. With a selection the step counts it itself.
// `allGray` tells that every pixel is gray (red, green and blue equal), as
// the gray conversion leaves an image: each byte then maps through the
// brightness curve alone, with no pixel-by-pixel colour model.
void Contrast2Counted(TImageEnProc& proc, double amount, const std::array<std::int32_t, 256>& brightness,
                      bool allGray = false);

}  // namespace silbrix
