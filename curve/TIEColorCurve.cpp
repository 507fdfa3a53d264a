/*
 * Edits the four channel curves of the tone-curve control. Each channel keeps its point count, its
 * points (X strictly increasing), its spline arrays and its 256-entry table. An edit changes only
 * the current channel's points, marks the change, rebuilds that channel's table and asks for a
 * repaint. LoadCurveSet instead replaces all four channels and rebuilds every table. Refused edits
 * go to ReportError, which stays quiet for ieeaSilent or when no handler is set.
 */
#include "curve/TIEColorCurve.h"

#include <cstdio>
#include <stdexcept>

namespace silbrix {

TIEColorCurve::TIEColorCurve() {
  for (int ch = 0; ch < kCurveChannelCount; ++ch) SetDefaultCurve(ch);
}

// Channels 0..3 are also the array indices; any other value throws std::out_of_range.
int TIEColorCurve::Index(TIECurveChannel ch) {
  if (ch < ieccRGB || ch > ieccBlue) throw std::out_of_range("tone-curve channel " + std::to_string(ch) + " does not exist");
  return ch;
}

void TIEColorCurve::SetDefaultCurve(int ch) {
  fPointCount[ch] = 2;
  fPoints[ch] = TCurvePoints{};
  fPoints[ch][0] = TPoint{0, 0};
  fPoints[ch][1] = TPoint{255, 255};
  // The identity table is written directly, so a reset channel needs no spline; U and P are left
  // as they were.
  for (int i = 0; i < 256; ++i) fLut[ch][i] = static_cast<std::uint8_t>(i);
}

void TIEColorCurve::SetChannel(TIECurveChannel ch) {
  // Called only for its range check. Choosing the current channel again does nothing, so it runs
  // no Update.
  Index(ch);
  if (ch == fChannel) return;
  fChannel = ch;
  Update();
}

void TIEColorCurve::DoChange() {
  fChanged = true;
  if (OnChange) OnChange();
}

void TIEColorCurve::ReportError(const std::string& message) {
  if (ErrorAction == ieeaSilent || !OnReportError) return;
  OnReportError(ErrorAction, message);
}

int TIEColorCurve::AddCurvePoint(TPoint P) {
  // Levels outside 0..255 would index past the table; the mouse mapping
  // clamps, and so does this entry for other callers.
  P.X = P.X < 0 ? 0 : (P.X > 255 ? 255 : P.X);
  P.Y = P.Y < 0 ? 0 : (P.Y > 255 ? 255 : P.Y);
  const int ch = fChannel;
  int& n = fPointCount[ch];
  TCurvePoints& pts = fPoints[ch];
  // The count is tested before the search, so a full curve also refuses a
  // click that would only move an existing point vertically.
  if (n >= kMaxCurvePoints) {
    char msg[64];
    std::snprintf(msg, sizeof msg, kTooManyPointsMessage, kMaxCurvePoints);
    ReportError(msg);
    return -1;
  }
  // A point with the same X only takes the new Y; the count stays the same.
  int idx = -1;
  for (int i = 0; i < n; ++i)
    if (pts[i].X == P.X) {
      pts[i].Y = P.Y;
      idx = i;
      break;
    }
  // Inserts before the first point with a greater X, which keeps X strictly increasing. For
  // example, with points at X 0, 128 and 255, a new X of 64 gives idx 1. Because n < 32 here,
  // shifting into pts[n] stays inside the array.
  if (idx < 0) {
    idx = n;
    for (int i = 0; i < n; ++i)
      if (pts[i].X > P.X) {
        idx = i;
        break;
      }
    for (int i = n; i > idx; --i) pts[i] = pts[i - 1];
    pts[idx] = P;
    ++n;
  }
  DoChange();
  RebuildCurve();
  Repaint();
  return idx;
}

void TIEColorCurve::DeleteCurvePoint(int idx) {
  const int ch = fChannel;
  int& n = fPointCount[ch];
  // The first and last points stay, so a curve of three points has only index 1 to delete.
  if (idx <= 0 || idx >= n - 1 || n <= 2) {
    ReportError(kUndeletableMessage);
    return;
  }
  TCurvePoints& pts = fPoints[ch];
  for (int i = idx; i < n - 1; ++i) pts[i] = pts[i + 1];
  fSelectedPoint = -1;
  --n;
  RebuildCurve();
  DoChange();
  Repaint();
}

TPoint TIEColorCurve::GetCurvePoint(TIECurveChannel ch, int idx) const {
  const int c = Index(ch);
  if (idx < 0 || idx >= fPointCount[c])
    throw std::out_of_range("curve point " + std::to_string(idx) + " does not exist (the curve has " +
                            std::to_string(fPointCount[c]) + " points)");
  return fPoints[c][idx];
}

int TIEColorCurve::GetCurvePointCount(TIECurveChannel ch) const { return fPointCount[Index(ch)]; }

void TIEColorCurve::ResetChannelCurve(TIECurveChannel ch) {
  const int c = Index(ch);
  fSelectedPoint = -1;
  SetDefaultCurve(c);
  RebuildCurve();
  DoChange();
  Repaint();
}

void TIEColorCurve::ResetAllCurves() {
  fSelectedPoint = -1;
  for (int ch = 0; ch < kCurveChannelCount; ++ch) SetDefaultCurve(ch);
  RebuildCurve();
  DoChange();
  Repaint();
}

TCurveSet TIEColorCurve::Curves() const {
  TCurveSet set;
  for (int ch = 0; ch < kCurveChannelCount; ++ch) {
    set[ch].count = fPointCount[ch];
    set[ch].points = fPoints[ch];
  }
  return set;
}

void LoadCurveSet(TIEColorCurve& c, const TCurveSet& set) {
  // Every curve is checked before any channel is written, so an invalid set throws and leaves the
  // control unchanged.
  for (const TCurveData& d : set)
    if (!IsValidCurve(d.points, d.count)) throw std::invalid_argument("invalid tone curve");
  for (int ch = 0; ch < kCurveChannelCount; ++ch) {
    c.fPointU[ch].fill(0.0f);
    c.fPointP[ch].fill(0.0f);
    c.fPointCount[ch] = set[ch].count;
    c.fPoints[ch] = set[ch].points;
    // Every channel's table is built here, because RebuildCurve below rebuilds only the current
    // channel.
    BuildCurveTable(c.fPoints[ch], c.fPointCount[ch], c.fPointU[ch], c.fPointP[ch], c.fLut[ch]);
  }
  c.RebuildCurve();
  c.Repaint();
}

void TIEColorCurve::RebuildCurve() {
  const int ch = fChannel;
  BuildCurveTable(fPoints[ch], fPointCount[ch], fPointU[ch], fPointP[ch], fLut[ch]);
  fCurveValid = true;
  RefreshPreview();
}

void TIEColorCurve::Update() {
  Repaint();
  // The preview and the histograms are rebuilt only when marked invalid.
  if (!fPreviewValid) PreparePreview();
  if (!fHistogramValid) ComputeHistograms();
  RebuildCurve();
  Repaint();
}

void TIEColorCurve::Resize(int width, int height) {
  fWidth = width;
  fHeight = height;
  // The next EnsureCurve, called from the widget's paint, rebuilds the current table.
  fCurveValid = false;
  Repaint();
}

}  // namespace silbrix
