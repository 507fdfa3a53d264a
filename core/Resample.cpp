/*
 * Validates a resampling request and dispatches it to the routine for its filter, converting
 * formats that have no 8-bit channels through 24-bit RGB. TImageEnProc::ResampleTo resamples the
 * attached bitmap into a given target. TImageEnProc::Resample settles the size, opens a processing
 * step, resamples into a fresh bitmap, moves it into the image and closes the step.
 */
#include <stdexcept>

#include "core/ResampleImpl.h"
#include "core/ResampleSize.h"
#include "core/TImageEnProc.h"

namespace silbrix {

// Channel count of the formats the filters handle directly; 0 sends a format through 24-bit
// conversion.
int ResampleChannels(TIEPixelFormat pf) {
  switch (pf) {
    case ie8g: return 1;
    case ie24RGB:
    case ieCIELab: return 3;
    case ieCMYK:
    case ie32RGB: return 4;
    default: return 0;
  }
}

void ResampleBitmap(const TIEBitmap& src, TIEBitmap& dst, int width, int height, TResampleFilter filter,
                    const ResampleOptions& options, const ResampleProgress& progress) {
  if (&src == &dst) throw std::invalid_argument("ResampleBitmap: source and target must differ");
  if (filter < rfNone || filter > rfBicubic) throw std::invalid_argument("unknown resampling filter");
  // The target is allocated first, so every branch below starts from the requested size and the
  // source format.
  dst.Allocate(width, height, src.PixelFormat());
  if (width == src.Width() && height == src.Height()) {
    dst.Assign(src);
    return;
  }
  // Point sampling handles every format, so it is dispatched before the channel check.
  if (filter == rfNone) return ResamplePoint(src, dst, progress);
  if (ResampleChannels(src.PixelFormat()) == 0) {
    // Formats without 8-bit channels (1-bit, palette, 16-bit, float, 48-bit)
    // are filtered as 24-bit pictures and stored back in their own format.
    TIEBitmap src24, dst24;
    src24.Assign(src);
    src24.ConvertTo(ie24RGB);
    // src24 has 3 channels, so this call never converts again.
    ResampleBitmap(src24, dst24, width, height, filter, options, progress);
    dst24.ConvertTo(src.PixelFormat());
    // Replaces the allocation made at the top with the converted result.
    dst = std::move(dst24);
    return;
  }
  switch (filter) {
    case rfFastLinear: return ResampleFastLinear(src, dst, progress);
    case rfBilinear:
    case rfBicubic: return ResampleArea(src, dst, filter == rfBicubic, progress);
    // Every remaining valid filter between rfNone and rfBicubic goes to the kernel resampler.
    default: return ResampleKernel(src, dst, filter, options, progress);
  }
}

void TImageEnProc::ResampleTo(TIEBitmap& Target, int TargetWidth, int TargetHeight, TResampleFilter FilterType,
                              bool MaintainAspectRatio) {
  TIEBitmap* image = AttachedBitmap();
  if (!image) throw std::runtime_error("Active layer does not contain bitmap");
  // An empty image returns without reporting progress or calling DoFinishWork.
  if (image->Width() <= 0 || image->Height() <= 0) return;
  const TIESize size =
      SettleResampleSize(image->Width(), image->Height(), TargetWidth, TargetHeight, MaintainAspectRatio);
  TIEProgress progress(*this);
  auto report = [&](int percent) { progress.Report(percent); };
  // ResampleBitmap refuses identical source and target, so resampling the image into itself goes
  // through a temporary.
  if (&Target == image) {
    TIEBitmap out;
    ResampleBitmap(*image, out, size.width, size.height, FilterType, {}, report);
    Target = std::move(out);
  } else {
    ResampleBitmap(*image, Target, size.width, size.height, FilterType, {}, report);
  }
  DoFinishWork();
}

void TImageEnProc::Resample(int NewWidth, int NewHeight, TResampleFilter FilterType, bool MaintainAspectRatio) {
  TIEBitmap* image = AttachedBitmap();
  if (!image) throw std::runtime_error("Active layer does not contain bitmap");
  // A target size of 0 would still reach here; only an empty image is skipped.
  if (image->Empty()) return;
  const TIESize size = SettleResampleSize(image->Width(), image->Height(), NewWidth, NewHeight, MaintainAspectRatio);
  // The current size changes nothing: no snapshot, no refresh.
  if (size.width == image->Width() && size.height == image->Height()) return;
  int x1, y1, x2, y2;
  TIEBitmap* proc = nullptr;
  const TIEMask* mask = nullptr;
  // Any format is accepted and the whole image is used, whatever is selected.
  if (!BeginImageProcessing({}, x1, y1, x2, y2, "Resample", proc, mask, kResampleOpID, false)) return;
  TIEBitmap out;
  out.SetMinFileSize(image->MinFileSize());
  // false because the size is already settled; settling it again could change it.
  ResampleTo(out, size.width, size.height, FilterType, false);
  *image = std::move(out);
  EndImageProcessing(image, nullptr);
  DoFinishWork();
}

}  // namespace silbrix
