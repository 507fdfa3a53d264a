// What mouse editing does to the curves. The widget forwards its events in
// control coordinates; drawing is its own business.
#include <cstdlib>

#include "core/Numeric.h"
#include "curve/TIEColorCurve.h"

namespace silbrix {

namespace {

int ClampLevel(std::int64_t v) { return static_cast<int>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// nearest((p - margin - 1) / ((extent - 2 margin - 2) / 255)), halves to
// even. A control with no plotting area left maps everything to level 0
// instead of dividing by zero.
std::int64_t NearestLevel(int p, int extent, int margin) {
  const long double span = (static_cast<long double>(extent) - 2.0L * margin - 2.0L) / 255.0L;
  if (span <= 0.0L) return 0;
  return RoundI((static_cast<long double>(p) - margin - 1.0L) / span);
}

}  // namespace

TPoint CurvePositionToLevel(int px, int py, int width, int height, int margin) {
  return TPoint{ClampLevel(NearestLevel(px, width, margin)), ClampLevel(255 - NearestLevel(py, height, margin))};
}

int HitCurvePoint(const TCurvePoints& pts, int n, TPoint level, int pointSize) {
  const int tol = pointSize / 2 + 1;
  for (int i = 0; i < n; ++i)
    if (std::abs(pts[i].X - level.X) <= tol && std::abs(pts[i].Y - level.Y) <= tol) return i;
  return -1;
}

int DragPointX(const TCurvePoints& pts, int n, int idx, int newX) {
  const bool aboveLeft = idx == 0 || newX > pts[idx - 1].X;
  const bool belowRight = idx == n - 1 || newX < pts[idx + 1].X;
  return aboveLeft && belowRight ? newX : pts[idx].X;
}

void TIEColorCurve::MouseDown(TIEMouseButton button, int px, int py) {
  const TPoint at = CurvePositionToLevel(px, py, fWidth, fHeight, Margin);
  const int ch = fChannel;
  fSelectedPoint = HitCurvePoint(fPoints[ch], fPointCount[ch], at, PointSize);
  if (button == mbLeft && fSelectedPoint < 0 && (EditingOptions & cePointAddition)) {
    fSelectedPoint = AddCurvePoint(at);
  } else if (button == mbRight && fSelectedPoint >= 0 && (EditingOptions & cePointRemoval)) {
    DeleteCurvePoint(fSelectedPoint);
  }
}

void TIEColorCurve::MouseMove(bool leftDown, int px, int py) {
  const int ch = fChannel;
  // A selection left over from another channel must not index this one.
  if (!leftDown || fSelectedPoint < 0 || fSelectedPoint >= fPointCount[ch]) return;
  if (!(EditingOptions & (cePointAdjustment | cePointMovement))) return;
  const TPoint at = CurvePositionToLevel(px, py, fWidth, fHeight, Margin);
  TPoint& p = fPoints[ch][fSelectedPoint];
  const int x = DragPointX(fPoints[ch], fPointCount[ch], fSelectedPoint, at.X);
  if (EditingOptions & cePointMovement) p.X = x;
  if (EditingOptions & cePointAdjustment) p.Y = at.Y;
  DoChange();
  // The next paint rebuilds the table and the preview.
  fCurveValid = false;
  Repaint();
}

void TIEColorCurve::MouseUp(TIEMouseButton, int, int) {
  RebuildCurve();
  Repaint();
}

}  // namespace silbrix
