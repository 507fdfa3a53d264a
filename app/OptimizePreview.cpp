#include "app/OptimizePreview.h"

#include <cstdint>

namespace silbrix {

namespace {
constexpr std::int64_t kPreviewSide = 400;
}  // namespace

TPreviewSize PreviewSize(int W, int H) {
  // The products are taken in 64 bits: for every image the pixel limit
  // admits they fit in 32 bits anyway and give the same quotients, and a
  // caller passing an absurd size gets a sound answer instead of a wrap.
  std::int64_t w, h;
  if (W > H) {
    w = kPreviewSide;
    h = H > 0 && W > 0 ? static_cast<std::int64_t>(H) * kPreviewSide / W : 0;
  } else {
    h = kPreviewSide;
    w = H > 0 ? static_cast<std::int64_t>(W) * kPreviewSide / H : 0;
  }
  // Both quotients lie between 0 and 400; a 0 takes the source's side.
  return {w == 0 ? W : static_cast<int>(w), h == 0 ? H : static_cast<int>(h)};
}

}  // namespace silbrix
