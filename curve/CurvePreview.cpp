// The live preview: a copy of the source at preview size, written through
// the current tables into the preview view after every table rebuild.
#include <algorithm>

#include "core/Numeric.h"
#include "curve/TIEColorCurve.h"

namespace silbrix {

namespace {

// Presents the control's source to a processor without copying it.
class BorrowedHost : public TIEImageHost {
 public:
  explicit BorrowedHost(TIEBitmap& bmp) : bmp_(bmp) {}
  TIEBitmap* CurrentBitmap() override { return &bmp_; }
  bool HasSelection() const override { return false; }
  const TIEMask* SelectionMask() const override { return nullptr; }
  void Deselect() override {}
  void Update() override {}
  void ImageChange() override {}

 private:
  TIEBitmap& bmp_;
};

class PaintLock {
 public:
  explicit PaintLock(const std::function<void(bool)>& lock) : lock_(lock) {
    if (lock_) lock_(true);
  }
  ~PaintLock() {
    if (lock_) lock_(false);
  }
  PaintLock(const PaintLock&) = delete;
  PaintLock& operator=(const PaintLock&) = delete;

 private:
  const std::function<void(bool)>& lock_;
};

}  // namespace

void TIEColorCurve::AssignSource(const TIEBitmap& Source) {
  fBitmap.Assign(Source);
  // The tables act on 24-bit pixels; a source in another format is shown
  // and measured in 24 bits rather than misread byte by byte.
  if (!fBitmap.Empty() && fBitmap.PixelFormat() != ie24RGB) fBitmap.ConvertTo(ie24RGB);
  fChanged = false;
  fPreviewValid = false;
  fHistogramValid = false;
  Update();
}

void TIEColorCurve::SetPreviewImageEnView(TIEImageHost* view) {
  fPreviewView = view;
  Update();
}

void TIEColorCurve::SetPreviewFullSize(bool v) {
  if (v == fPreviewFullSize) return;
  fPreviewFullSize = v;
  fPreviewValid = false;
  Update();
}

void TIEColorCurve::PreviewViewResized() {
  if (fPreviewFullSize) return;
  fPreviewValid = false;
  Update();
}

void TIEColorCurve::PreparePreview() {
  if (fBitmap.Empty() || !fPreviewView) return;
  if (PreviewUpdateLocked && PreviewUpdateLocked()) return;
  const int sw = fBitmap.Width(), sh = fBitmap.Height();
  int w = sw, h = sh;
  if (!fPreviewFullSize && PreviewViewSize) {
    const TIESize view = PreviewViewSize();
    // A view without an area yet (not laid out) cannot be fitted; the
    // source size serves until its first resize.
    const bool smaller = sw < view.width && sh < view.height;
    if (!smaller && view.width > 0 && view.height > 0) {
      const long double scale =
          std::min(static_cast<long double>(view.width) / sw, static_cast<long double>(view.height) / sh);
      w = static_cast<int>(std::max<std::int64_t>(1, RoundI(sw * scale)));
      h = static_cast<int>(std::max<std::int64_t>(1, RoundI(sh * scale)));
    }
  }
  if (w == sw && h == sh) {
    fPreviewBitmap.Assign(fBitmap);
  } else {
    BorrowedHost host(fBitmap);
    TImageEnProc proc(&host);
    proc.ResampleTo(fPreviewBitmap, w, h, PreviewZoomFilter, false);
  }
  if (TIEBitmap* target = fPreviewView->CurrentBitmap()) target->Assign(fPreviewBitmap);
  fPreviewView->Update();
  fPreviewValid = true;
}

void TIEColorCurve::RefreshPreview() {
  if (!fPreviewView || !fPreviewValid) return;
  TIEBitmap* target = fPreviewView->CurrentBitmap();
  if (!target) return;
  {
    PaintLock lock(PreviewPaintLock);
    // Copy and tables in one pass: on a full-size preview this runs on
    // every step of a drag.
    ApplyCurveFrom(fPreviewBitmap, *target);
  }
  fPreviewView->Update();
}

void TIEColorCurve::ComputeHistograms() {
  for (auto& h : fHistogram) h.fill(0);
  const TIEBitmap& src = fPreviewValid ? fPreviewBitmap : fBitmap;
  if (!src.Empty() && src.PixelFormat() == ie24RGB) {
    for (int y = 0; y < src.Height(); ++y) {
      const TRGB* row = src.Row24(y);
      for (int x = 0; x < src.Width(); ++x) {
        const TRGB p = row[x];
        ++fHistogram[ieccRGB][(p.r + p.g + p.b) / 3];
        ++fHistogram[ieccRed][p.r];
        ++fHistogram[ieccGreen][p.g];
        ++fHistogram[ieccBlue][p.b];
      }
    }
  }
  fHistogramValid = true;
}

}  // namespace silbrix
