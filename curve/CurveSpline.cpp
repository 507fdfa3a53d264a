#include "curve/CurveSpline.h"

#include "core/Numeric.h"

namespace silbrix {

using LD = long double;

void ComputeSpline(const TCurvePoints& pts, int n, TCurveFloats& U, TCurveFloats& P) {
  // The tridiagonal system's work rows are floats like every stored value of
  // the curve: rounding them differently changes about one curve table in
  // sixty, so the store points below are part of the result.
  TCurveFloats D{}, R{};
  for (int i = 0; i <= n - 2; ++i) {
    U[i] = static_cast<float>(static_cast<LD>(pts[i + 1].X) - pts[i].X);
    if (i >= 1) {
      D[i] = static_cast<float>(2.0L * (static_cast<LD>(pts[i + 1].X) - pts[i - 1].X));
      R[i] = static_cast<float>(6.0L * ((static_cast<LD>(pts[i + 1].Y) - pts[i].Y) / static_cast<LD>(U[i]) -
                                        (static_cast<LD>(pts[i].Y) - pts[i - 1].Y) / static_cast<LD>(U[i - 1])));
    }
  }
  for (int i = 2; i <= n - 2; ++i) {
    R[i] = static_cast<float>(static_cast<LD>(R[i]) - static_cast<LD>(R[i - 1]) * U[i - 1] / D[i - 1]);
    D[i] = static_cast<float>(static_cast<LD>(D[i]) - static_cast<LD>(U[i - 1]) * U[i - 1] / D[i - 1]);
  }
  P[0] = 0.0f;
  P[n - 1] = 0.0f;
  for (int k = n - 2; k >= 1; --k)
    P[k] = static_cast<float>((static_cast<LD>(R[k]) - static_cast<LD>(U[k]) * P[k + 1]) / D[k]);
}

float EvalSpline(const TCurvePoints& pts, const TCurveFloats& U, const TCurveFloats& P, int k, float x) {
  const LD h = U[k];
  // t and s are stored before use; evaluating the cubic from the unrounded
  // quotient gives different tables for some curves.
  const float t = static_cast<float>((static_cast<LD>(x) - pts[k].X) / h);
  const float s = static_cast<float>(1.0L - t);
  const LD tl = t, sl = s;
  const LD v = h * h * ((tl * tl * tl - tl) * P[k + 1] + (sl * sl * sl - sl) * P[k]) / 6.0L + tl * pts[k + 1].Y +
               sl * pts[k].Y;
  return static_cast<float>(v);
}

void BuildCurveTable(const TCurvePoints& pts, int n, TCurveFloats& U, TCurveFloats& P, TCurveLut& lut) {
  ComputeSpline(pts, n, U, P);
  // Inner points are evaluated as the end of one segment and again as the
  // start of the next; the later value stands.
  for (int k = 0; k <= n - 2; ++k)
    for (int x = pts[k].X; x <= pts[k + 1].X; ++x)
      lut[x] = ClampByte(TruncI(EvalSpline(pts, U, P, k, static_cast<float>(x))));
  const int first = pts[0].X, last = pts[n - 1].X;
  for (int x = 0; x < first; ++x) lut[x] = static_cast<std::uint8_t>(pts[0].Y);
  for (int x = last + 1; x < 256; ++x) lut[x] = lut[last];
}

bool IsValidCurve(const TCurvePoints& pts, int n) {
  if (n < 2 || n > kMaxCurvePoints) return false;
  for (int i = 0; i < n; ++i) {
    if (pts[i].X < 0 || pts[i].X > 255 || pts[i].Y < 0 || pts[i].Y > 255) return false;
    if (i > 0 && pts[i].X <= pts[i - 1].X) return false;
  }
  return true;
}

}  // namespace silbrix
