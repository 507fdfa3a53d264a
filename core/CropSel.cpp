/*
 * Crops the current bitmap to the bounding rectangle of its selection, keeping the pixel format.
 * The result starts as the fill colour in 24 bits, is converted to the image's format and given
 * its palette, then receives the image's pixels as one rectangle copy or, for an irregular
 * selection, as runs of selected pixels per row. The selection is then removed and the processing
 * opened by BeginImageProcessing is ended.
 */
#include <stdexcept>

#include "core/TImageEnProc.h"

namespace silbrix {

void TImageEnProc::CropSel(bool TransparencyOnly, TColor FillColor) {
  TIEBitmap* image = AttachedBitmap();
  if (!image) throw std::runtime_error("Active layer does not contain bitmap");
  if (TransparencyOnly) throw std::invalid_argument("CropSel: cropping to transparency only is not supported");
  const TIEMask* sel = host_->HasSelection() ? host_->SelectionMask() : nullptr;
  // No selection, or an empty one, leaves the image as it is, without an exception.
  if (!sel || sel->IsEmpty()) return;
  int x1, y1, x2, y2;
  TIEBitmap* proc = nullptr;
  const TIEMask* mask = nullptr;
  if (!BeginImageProcessing({}, x1, y1, x2, y2, "CropSel", proc, mask, kCropSelOpID, false)) return;
  // The bounding rectangle, with inclusive corners, clipped to the image.
  const int left = std::max(sel->X1(), 0), top = std::max(sel->Y1(), 0);
  const int right = std::min(sel->X2(), image->Width() - 1), bottom = std::min(sel->Y2(), image->Height() - 1);
  const int w = right - left + 1, h = bottom - top + 1;
  if (w <= 0 || h <= 0) return;
  // Pixels of the rectangle outside the selection show the fill colour,
  // made in 24 bits and converted like any picture.
  const TColor colour = FillColor == clNone || FillColor == -1 ? Background : FillColor;
  TIEBitmap out;
  out.SetMinFileSize(image->MinFileSize());
  out.Allocate(w, h, ie24RGB);
  const TRGB fill{static_cast<std::uint8_t>((colour >> 16) & 0xFF), static_cast<std::uint8_t>((colour >> 8) & 0xFF),
                  static_cast<std::uint8_t>(colour & 0xFF)};
  for (int y = 0; y < h; ++y) std::fill(out.Row24(y), out.Row24(y) + w, fill);
  if (image->PixelFormat() != ie24RGB) out.ConvertTo(image->PixelFormat());
  // Set after the conversion, so the copied indices name the image's own colours.
  if (image->PixelFormat() == ie8p) out.Palette() = image->Palette();
  if (sel->IsRectangle()) {
    out.CopyRectFrom(*image, left, top, 0, 0, w, h);
  } else {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w;) {
        if (!sel->GetPixel(left + x, top + y)) {
          ++x;
          continue;
        }
        int run = 1;
        while (x + run < w && sel->GetPixel(left + x + run, top + y)) ++run;
        out.CopyRectFrom(*image, left + x, top + y, x, y, run, 1);
        x += run;
      }
  }
  *image = std::move(out);
  host_->Deselect();
  EndImageProcessing(image, nullptr);
  DoFinishWork();
}

}  // namespace silbrix
