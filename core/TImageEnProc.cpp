/*
 * Implements TImageEnProc's processing frame: the format check with automatic conversion, the
 * region taken from the selection, the optional region copy and its write-back, progress, and host
 * notification. An operation calls BeginImageProcessing or BeginImageAnalysis, works on the bitmap
 * and the bounds it gets back (x2 and y2 exclusive), then calls the matching End method. The
 * region copy lives in roi_ between these two calls. The End methods treat a bitmap as a copy only
 * when it is roi_ itself.
 */
#include "core/TImageEnProc.h"

#include "core/Parallel.h"

#include <stdexcept>

namespace silbrix {

namespace {

// For each current format, the formats to try in order when the operation
// does not accept it.
const std::vector<TIEPixelFormat>& PreferenceRow(TIEPixelFormat pf) {
  // The table is indexed by format value and each row is tried in its listed order; ieNull has no
  // row to try.
  static const std::vector<TIEPixelFormat> rows[kPixelFormatCount] = {
      /* ieNull   */ {},
      /* ie1g     */ {ie8g, ie16g, ie32f, ie24RGB},
      /* ie8p     */ {ie24RGB, ieCMYK, ie48RGB, ieCIELab},
      /* ie8g     */ {ie16g, ie32f, ie24RGB, ieCMYK, ie48RGB},
      /* ie16g    */ {ie32f, ie8g, ie48RGB, ie24RGB, ieCMYK},
      /* ie24RGB  */ {ieCMYK, ieCIELab, ie48RGB, ie8p, ie16g, ie8g},
      /* ie32f    */ {ie16g, ie8g, ie24RGB, ie48RGB, ieCIELab},
      /* ieCMYK   */ {ie24RGB, ie48RGB, ieCIELab, ie8g},
      /* ie48RGB  */ {ie24RGB, ieCMYK, ieCIELab, ie16g},
      /* ieCIELab */ {ie24RGB, ieCMYK, ie48RGB, ie8g},
      /* ie32RGB  */ {ie24RGB, ieCMYK, ie48RGB, ie8g},
  };
  return rows[pf];
}

}  // namespace

// Repeated values are dropped, so a loop may report every row and the handler only sees changes.
void TIEProgress::Report(int percent) {
  if (percent == last_) return;
  last_ = percent;
  proc_.DoProgress(percent);
}

TImageEnProc::TImageEnProc(TIEImageHost* host) : host_(host) {}

int TImageEnProc::WorkerCount() const { return WorkersFor(Threads); }

TImageEnProc::~TImageEnProc() = default;

void TImageEnProc::SetUndoLimit(int limit) {
  undoLimit_ = limit;
}

// An empty set allows any format. Otherwise the format's preference row is tried first, then every
// format from ie32RGB down, so the highest-numbered allowed one wins. For example, ie1g with
// {ie48RGB, ie8p} allowed finds neither in its row and falls back to ie48RGB.
bool TImageEnProc::CheckFormat(TIEBitmap& bmp, TIEPixelFormats allowed) {
  if (allowed.Empty() || allowed.Contains(bmp.PixelFormat())) return true;
  if (!AutoConvertFormat) return false;
  const TIEPixelFormat current = bmp.PixelFormat();
  if (current > ieNull && current < kPixelFormatCount) {
    for (TIEPixelFormat f : PreferenceRow(current)) {
      if (allowed.Contains(f)) {
        bmp.ConvertTo(f);
        return true;
      }
    }
  }
  for (int f = ie32RGB; f >= ieNull; --f) {
    if (allowed.Contains(static_cast<TIEPixelFormat>(f))) {
      if (f == ieNull) return false;  // nothing can be converted to "no image"
      bmp.ConvertTo(static_cast<TIEPixelFormat>(f));
      return true;
    }
  }
  return false;
}

// The snapshot is taken before CheckFormat converts anything, so undo restores the original
// format. An OpID of -1 skips the snapshot.
bool TImageEnProc::BeginImageProcessing(TIEPixelFormats allowedFormats, int& x1, int& y1, int& x2, int& y2,
                                        const std::string& OpName, TIEBitmap*& ProcBitmap, const TIEMask*& mask,
                                        int OpID, bool ExtractROI) {
  if (!AttachedBitmap()) throw std::runtime_error("Active layer does not contain bitmap");
  if (AutoUndo && OpID != -1) SaveUndo(OpName, ieuImage, true, OpID, nullptr);
  return BeginRegion(allowedFormats, x1, y1, x2, y2, ProcBitmap, mask, ExtractROI);
}

// With no selection, or an empty one, the region is the whole image and mask stays null. The
// selection's X2 and Y2 are inclusive, so 1 is added to make them exclusive. Only an extracted
// copy moves the bounds to start at (0, 0), and the copy takes the format the image has after
// conversion.
bool TImageEnProc::BeginRegion(TIEPixelFormats allowedFormats, int& x1, int& y1, int& x2, int& y2,
                               TIEBitmap*& ProcBitmap, const TIEMask*& mask, bool ExtractROI) {
  TIEBitmap* image = AttachedBitmap();
  if (!image) throw std::runtime_error("Active layer does not contain bitmap");
  if (!CheckFormat(*image, allowedFormats)) return false;
  x1 = 0;
  y1 = 0;
  x2 = image->Width();
  y2 = image->Height();
  mask = nullptr;
  const TIEMask* sel = host_->HasSelection() ? host_->SelectionMask() : nullptr;
  if (sel && !sel->IsEmpty()) {
    x1 = sel->X1();
    y1 = sel->Y1();
    x2 = sel->X2() + 1;
    y2 = sel->Y2() + 1;
    mask = sel;
  }
  ProcBitmap = image;
  if (ExtractROI && mask) {
    roi_ = std::make_unique<TIEBitmap>(x2 - x1, y2 - y1, image->PixelFormat());
    roi_->CopyRectFrom(*image, x1, y1, 0, 0, x2 - x1, y2 - y1);
    ProcBitmap = roi_.get();
    x2 -= x1;
    y2 -= y1;
    x1 = 0;
    y1 = 0;
  }
  return true;
}

namespace {

// Writes a region copy back through the mask: only set pixels change.
void WriteBack(TIEBitmap& image, const TIEBitmap& roi, const TIEMask& mask) {
  // The copy goes back at the mask's top-left, with w and h clipped to the image. If the operation
  // changed the copy's format, nothing is written. A non-rectangular mask is written one 1 x 1
  // CopyRectFrom per set pixel, which also covers 1-bit images.
  const int ox = mask.X1(), oy = mask.Y1();
  const int w = std::min(roi.Width(), image.Width() - ox);
  const int h = std::min(roi.Height(), image.Height() - oy);
  if (roi.PixelFormat() != image.PixelFormat()) return;
  if (mask.IsRectangle()) {
    image.CopyRectFrom(roi, 0, 0, ox, oy, w, h);
    return;
  }
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (mask.GetPixel(ox + x, oy + y)) image.CopyRectFrom(roi, x, y, ox + x, oy + y, 1, 1);
}

}  // namespace

// Only a region copy is written back; an operation that worked in place needs nothing more. The
// host is notified in both cases.
void TImageEnProc::EndImageProcessing(TIEBitmap* ProcBitmap, const TIEMask* mask) {
  TIEBitmap* image = AttachedBitmap();
  if (ProcBitmap && roi_ && ProcBitmap == roi_.get()) {
    if (image && mask) WriteBack(*image, *roi_, *mask);
    roi_.reset();
  }
  Update();
}

// CheckFormat may still convert the image itself.
bool TImageEnProc::BeginImageAnalysis(TIEPixelFormats allowedFormats, int& x1, int& y1, int& x2, int& y2,
                                      TIEBitmap*& ProcBitmap, const TIEMask*& mask) {
  // No snapshot; with a selection the measurement always sees a copy of it.
  return BeginRegion(allowedFormats, x1, y1, x2, y2, ProcBitmap, mask, true);
}

// The copy is discarded without a write-back or any host notification.
void TImageEnProc::EndImageAnalysis(TIEBitmap* ProcBitmap) {
  if (ProcBitmap && roi_ && ProcBitmap == roi_.get()) roi_.reset();
}

void TImageEnProc::DoFinishWork() {
  if (OnProgress) OnProgress(*this, 100);
  if (OnFinishWork) OnFinishWork(*this);
}

// Without a host there is nothing to notify.
void TImageEnProc::Update() {
  if (!host_) return;
  host_->Update();
  host_->ImageChange();
}

}  // namespace silbrix
