#pragma once
// The arithmetic of one tone curve: natural cubic spline through the control
// points and the 256-entry table built from it. Free functions so that the
// control, the curve files and the benchmarks share one definition.
#include <array>
#include <cstdint>

namespace silbrix {

struct TPoint {
  int X = 0;
  int Y = 0;
  friend bool operator==(const TPoint&, const TPoint&) = default;
};

constexpr int kMaxCurvePoints = 32;

using TCurvePoints = std::array<TPoint, kMaxCurvePoints>;
using TCurveFloats = std::array<float, kMaxCurvePoints>;
using TCurveLut = std::array<std::uint8_t, 256>;

// Second derivatives P of the natural spline through the first n points
// (2 <= n <= 32, X strictly increasing) and the segment widths U. Every
// stored quantity is a float; each expression is evaluated in long double
// and rounded when stored.
void ComputeSpline(const TCurvePoints& pts, int n, TCurveFloats& U, TCurveFloats& P);

// Value of segment k (point k to k + 1) at the input level x.
float EvalSpline(const TCurvePoints& pts, const TCurveFloats& U, const TCurveFloats& P, int k, float x);

// The full table of a curve: spline, segments truncated and clamped, flat
// runs below the first and above the last point. Writes U and P as well.
void BuildCurveTable(const TCurvePoints& pts, int n, TCurveFloats& U, TCurveFloats& P, TCurveLut& lut);

// Checks what the spline needs: 2 <= n <= 32, every level in 0..255 and X
// strictly increasing (equal X would divide by a zero width).
bool IsValidCurve(const TCurvePoints& pts, int n);

}  // namespace silbrix
