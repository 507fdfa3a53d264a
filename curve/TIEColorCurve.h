#pragma once
// The tone-curve control's model: four curves with their splines and tables,
// their application to an image, the live preview and the effects of mouse
// editing. The Qt widget only paints from this state and forwards its mouse
// and resize events; everything here is free of any toolkit.
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/ImageHost.h"
#include "core/ResampleSize.h"
#include "core/TIEBitmap.h"
#include "core/TImageEnProc.h"
#include "curve/CurveSpline.h"

namespace silbrix {

enum TIECurveChannel : int { ieccRGB = 0, ieccRed = 1, ieccGreen = 2, ieccBlue = 3 };
constexpr int kCurveChannelCount = 4;

enum TIEErrorAction : int { ieeaSilent = 0, ieeaBeep = 1, ieeaVerbose = 2 };

// Bit set of the permitted mouse edits.
enum TIECurveEditingOption : unsigned {
  cePointAddition = 1u << 0,
  cePointRemoval = 1u << 1,
  cePointAdjustment = 1u << 2,  // vertical moves
  cePointMovement = 1u << 3,    // horizontal moves
};
using TIECurveEditingOptions = unsigned;
constexpr TIECurveEditingOptions kAllCurveEditing = cePointAddition | cePointRemoval | cePointAdjustment | cePointMovement;

enum TIEMouseButton : int { mbLeft = 0, mbRight = 1, mbMiddle = 2 };

// One curve as stored: the points in use and their number.
struct TCurveData {
  int count = 2;
  TCurvePoints points{TPoint{0, 0}, TPoint{255, 255}};
};
using TCurveSet = std::array<TCurveData, kCurveChannelCount>;

// The levels under a pixel of a control of the given size: the plotting
// area is the client area less margin + 1 pixels on every side.
TPoint CurvePositionToLevel(int px, int py, int width, int height, int margin);
// Index of the first point within pointSize div 2 + 1 levels of `level` in
// both directions, or -1.
int HitCurvePoint(const TCurvePoints& pts, int n, TPoint level, int pointSize);
// The X a dragged point takes: newX when it stays strictly between the
// neighbours' X, otherwise its old X.
int DragPointX(const TCurvePoints& pts, int n, int idx, int newX);

class TIEColorCurve {
 public:
  static constexpr const char* kTooManyPointsMessage = "You cannot add more than %d points";
  static constexpr const char* kUndeletableMessage = "You cannot delete the first and last points.";

  TIEColorCurve();
  TIEColorCurve(const TIEColorCurve&) = delete;
  TIEColorCurve& operator=(const TIEColorCurve&) = delete;

  // ---- settings ----
  TIECurveEditingOptions EditingOptions = kAllCurveEditing;
  TIEErrorAction ErrorAction = ieeaBeep;
  int PointSize = 8;
  int Margin = 8;
  // Filter used when the preview is smaller than the source.
  TResampleFilter PreviewZoomFilter = rfFastLinear;

  // ---- what the window provides ----
  // The control's change event (after every edit).
  std::function<void()> OnChange;
  // The control should repaint itself.
  std::function<void()> OnRepaint;
  // A refused edit: beep for ieeaBeep, an error box with the message for
  // ieeaVerbose; never called for ieeaSilent.
  std::function<void(TIEErrorAction action, const std::string& message)> OnReportError;
  // The preview view's update lock (no preview is built while it is set).
  std::function<bool()> PreviewUpdateLocked;
  // Locks (true) and unlocks (false) the preview view's painting around the
  // rewrite of its image.
  std::function<void(bool lock)> PreviewPaintLock;
  // Client size of the preview view, for fitting a scaled-down preview.
  // Without it the preview is the source at full size.
  std::function<TIESize()> PreviewViewSize;

  // ---- curves ----
  TIECurveChannel Channel() const { return fChannel; }
  // When the value differs: sets it and runs Update.
  void SetChannel(TIECurveChannel ch);
  // Adds a point to the current channel, or moves the point with the same X
  // to P.Y. Returns its index, or -1 when the channel is full.
  int AddCurvePoint(TPoint P);
  // Removes an inner point of the current channel; the first and last point
  // cannot be removed.
  void DeleteCurvePoint(int idx);
  TPoint GetCurvePoint(TIECurveChannel ch, int idx) const;
  int GetCurvePointCount(TIECurveChannel ch) const;
  void ResetChannelCurve(TIECurveChannel ch);
  void ResetAllCurves();
  bool CurveChanged() const { return fChanged; }
  void SetCurveChanged(bool v) { fChanged = v; }

  const TCurveLut& Lut(TIECurveChannel ch) const { return fLut[Index(ch)]; }
  float PointU(TIECurveChannel ch, int k) const { return fPointU[Index(ch)].at(static_cast<std::size_t>(k)); }
  float PointP(TIECurveChannel ch, int k) const { return fPointP[Index(ch)].at(static_cast<std::size_t>(k)); }
  TCurveSet Curves() const;
  int SelectedPoint() const { return fSelectedPoint; }

  // ---- image ----
  // Takes a copy of the image the curves are edited for.
  void AssignSource(const TIEBitmap& Source);
  const TIEBitmap& SourceBitmap() const { return fBitmap; }
  // Applies the four tables to a 24-bit image in place (channel table
  // first, master second). An empty bitmap first receives the source.
  void ApplyCurve(TIEBitmap& Bitmap) const;
  // Bitmap := Source under the four tables, in one pass: the same pixels as
  // a copy followed by ApplyCurve. Source must be 24-bit (or empty, which
  // empties Bitmap).
  void ApplyCurveFrom(const TIEBitmap& Source, TIEBitmap& Bitmap) const;

  // ---- live preview ----
  // The view whose image shows the source under the current curves; not
  // owned. The window sets it to nullptr before the view goes away.
  TIEImageHost* PreviewImageEnView() const { return fPreviewView; }
  void SetPreviewImageEnView(TIEImageHost* view);
  bool PreviewFullSize() const { return fPreviewFullSize; }
  void SetPreviewFullSize(bool v);
  // The preview view's resize notification.
  void PreviewViewResized();
  const TIEBitmap& PreviewBitmap() const { return fPreviewBitmap; }
  bool PreviewValid() const { return fPreviewValid; }

  // ---- drawing state ----
  // Brings preview, histograms, drawing and the current table up to date.
  void Update();
  // Rebuilds the current channel's table and refreshes the live preview.
  void RebuildCurve();
  // Whether the current channel's drawing and table are up to date; the
  // widget's paint calls EnsureCurve first.
  bool CurveValid() const { return fCurveValid; }
  void EnsureCurve() {
    if (!fCurveValid) RebuildCurve();
  }
  // Counts of the channel's levels (RGB: the mean of the three), over the
  // preview when it is valid, otherwise over the source.
  const std::array<std::uint32_t, 256>& Histogram(TIECurveChannel ch) const { return fHistogram[Index(ch)]; }
  bool HistogramValid() const { return fHistogramValid; }

  // ---- mouse editing (control coordinates) ----
  void Resize(int width, int height);
  TIESize ControlSize() const { return {fWidth, fHeight}; }
  void MouseDown(TIEMouseButton button, int px, int py);
  void MouseMove(bool leftDown, int px, int py);
  void MouseUp(TIEMouseButton button, int px, int py);

  // ---- curve files ----
  // Writes the four curves as a curve file; an empty name does nothing.
  void SaveCurveToFile(const std::string& ACVFilename) const;
  // Replaces the four curves by those of a curve file. On any error the
  // curves are left at their defaults.
  void LoadCurveFromFile(const std::string& ACVFilename);

 private:
  static int Index(TIECurveChannel ch);
  void SetDefaultCurve(int ch);
  void DoChange();
  void Repaint() {
    if (OnRepaint) OnRepaint();
  }
  void ReportError(const std::string& message);
  void PreparePreview();
  void ComputeHistograms();
  void RefreshPreview();

  std::array<int, kCurveChannelCount> fPointCount{};
  std::array<TCurvePoints, kCurveChannelCount> fPoints{};
  std::array<TCurveFloats, kCurveChannelCount> fPointU{};
  std::array<TCurveFloats, kCurveChannelCount> fPointP{};
  std::array<TCurveLut, kCurveChannelCount> fLut{};
  std::array<std::array<std::uint32_t, 256>, kCurveChannelCount> fHistogram{};

  TIECurveChannel fChannel = ieccRGB;
  int fSelectedPoint = -1;
  TIEBitmap fBitmap;
  TIEBitmap fPreviewBitmap;
  TIEImageHost* fPreviewView = nullptr;
  bool fPreviewFullSize = false;
  bool fPreviewValid = false;
  bool fCurveValid = false;
  bool fHistogramValid = false;
  bool fChanged = false;
  int fWidth = 0, fHeight = 0;

  friend void LoadCurveSet(TIEColorCurve& curve, const TCurveSet& set);
};

// Bytes of a curve file holding the four curves and the fixed fifth one.
std::vector<std::uint8_t> EncodeCurveFile(const TCurveSet& curves);
// Reads the four curves of a curve file's bytes; throws std::runtime_error
// ("Unsupported file format" for a wrong version, otherwise naming
// `fileName` and the fault) without changing anything.
TCurveSet DecodeCurveFile(const std::uint8_t* data, std::size_t size, const std::string& fileName);
// Puts the curves in place the way a loaded file does: splines and all four
// tables, then the current channel's rebuild and preview.
void LoadCurveSet(TIEColorCurve& curve, const TCurveSet& set);

}  // namespace silbrix
