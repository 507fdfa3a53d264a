#include <algorithm>
#include <cmath>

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
  // A processor of its own that records nothing, so the caller's undo store
  // and the image stay as they are.
  TImageEnProc temp(host_);
  temp.SetUndoLimit(0);
  temp.AutoUndo = false;
  temp.ResampleTo(*Params.EXIF_Bitmap, w, h, ResampleFilter, false);
}

}  // namespace silbrix
