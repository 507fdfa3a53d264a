#pragma once
// The size of the reduced copy the optimize dialog filters while the user
// moves its sliders: 400 pixels on the longer side (the width when the
// image is square), the other side in proportion, truncated.
namespace silbrix {

struct TPreviewSize {
  int width;
  int height;
};

// The preview of a W x H image. A side that truncates to 0 (a very long,
// thin image) keeps the source's length on that side, as the resampler
// does for a requested side of 0.
TPreviewSize PreviewSize(int W, int H);

}  // namespace silbrix
