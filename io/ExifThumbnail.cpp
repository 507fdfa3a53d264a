#include <algorithm>
#include <cmath>

#include "core/Parallel.h"
#include "core/ResampleImpl.h"
#include "io/TImageEnIO.h"

namespace silbrix {

void TImageEnIO::UpdateEXIFThumbnail(int Width, int Height, TResampleFilter ResampleFilter, bool MaintainAspectRatio) {
  if (!Params.EXIF_Bitmap) Params.EXIF_Bitmap = std::make_shared<TIEBitmap>();
  TIEBitmap* image = host_ ? host_->CurrentBitmap() : nullptr;
  if (!image || image->Empty()) return;
  const long double W = image->Width(), H = image->Height();
  int w = Width, h = Height;
  if (MaintainAspectRatio) {
    // The long side gets the box; the other side is scaled and rounded half
    // to even, and never below one pixel.
    if (W <= H)
      w = static_cast<int>(std::nearbyintl(W * Height / H));
    else
      h = static_cast<int>(std::nearbyintl(H * Width / W));
  }
  w = std::max(w, 1);
  h = std::max(h, 1);
  // Straight through the resampler, which records no undo step and leaves
  // the image as it is; its row pass may use the save's threads, but only
  // the calling thread while another encodes the pixels (0 lets the
  // resampler choose by size).
  ResampleOptions options;
  if (encodingBeside_ || WorkersFor(Threads) == 1) options.threads = 1;
  ResampleBitmap(*image, *Params.EXIF_Bitmap, w, h, ResampleFilter, options, [](int) {});
}

}  // namespace silbrix
