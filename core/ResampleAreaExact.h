/*
 * Defines each area-resampled value in long double, as the reference the fast path falls back on
 * when its rounding is too close to call. ExactSample rebuilds one target sample by walking its y
 * segments, then its x segments, and weighting each interpolated value by the product of the
 * segment lengths. Row values are read through At, which takes them from the fast ring, from a
 * filled extended row, or by recomputing them with ExactRow.
 */
#pragma once
// The extended-precision definitions of the area-coverage resampler: what a
// target sample is, computed in the original order. The fast path redoes
// with these the samples that double precision cannot decide.
#include "core/ResampleAreaPlan.h"

namespace silbrix::area_detail {

template <int C, class T>
long double Plan<C, T>::ExactRow(std::size_t i, int r, int c) const {
  // Row and column indices are clamped, so neighbours beyond an edge repeat the border pixel: with
  // g.src 0, bicubic's v(-1) reads column 0.
  const std::uint8_t* row = src.GetScanLine(std::clamp(r, 0, H - 1));
  auto v = [&](int x) { return static_cast<long double>(row[static_cast<std::size_t>(std::clamp(x, 0, W - 1)) * C + c]); };
  const Segment& g = segX[i];
  if (!ex) return v(g.src);
  if (!bicubic) {
    const long double a = v(g.src), b = v(g.src + 1);
    return a + g.w[2] * (b - a);
  }
  long double s = g.w[0] * v(g.src - 1) + g.w[1] * v(g.src) + g.w[2] * v(g.src + 1) + g.w[3] * v(g.src + 2);
  s = Clamp255(s);
  // Cubic rows are rounded here as the fast path rounds them, so both define the same value.
  if (roundRows) s = static_cast<long double>(RoundFast(s));
  return s;
}

template <int C, class T>
void Plan<C, T>::ExactRowAll(int r, long double* out) const {
  // No clamping here: the offsets and the row index must already be in range, as Band's RowRef
  // ensures.
  const std::uint8_t* row = src.GetScanLine(r);
  const std::size_t nx = segX.size() * C;
  for (std::size_t j = 0; j < nx; ++j) {
    const Segment& g = segX[j / C];
    auto v = [&](int k) { return static_cast<long double>(row[off[k][j]]); };
    if (!ex) {
      out[j] = v(1);
    } else if (!bicubic) {
      const long double a = v(1), b = v(2);
      out[j] = a + g.w[2] * (b - a);
    } else {
      long double s = g.w[0] * v(0) + g.w[1] * v(1) + g.w[2] * v(2) + g.w[3] * v(3);
      s = Clamp255(s);
      out[j] = roundRows ? static_cast<long double>(RoundFast(s)) : s;
    }
  }
}

template <int C, class T>
long double Plan<C, T>::At(const ExactRowRef& x, std::size_t j) const {
  // Fast ring values come first, then extended rows; only with neither is the value recomputed.
  if (x.fast) return x.fast[j];
  if (x.ext) return x.ext[j];
  return ExactRow(j / C, x.r, static_cast<int>(j % C));
}

template <int C, class T>
template <class RowRef>
std::uint8_t Plan<C, T>::ExactSample(int tx, int ty, int c, const RowRef& rowRef) const {
  long double acc = 0;
  for (int k = firstY[static_cast<std::size_t>(ty)]; k < firstY[static_cast<std::size_t>(ty) + 1]; ++k) {
    const Segment& gy = segY[static_cast<std::size_t>(k)];
    const ExactRowRef r0 = rowRef(gy.src);
    // Neighbour rows are fetched only when y grows; unused references stay empty.
    const ExactRowRef r1 = ey ? rowRef(gy.src + 1) : ExactRowRef{};
    const ExactRowRef rm = ey && bicubic ? rowRef(gy.src - 1) : ExactRowRef{};
    const ExactRowRef r2 = ey && bicubic ? rowRef(gy.src + 2) : ExactRowRef{};
    for (int i = firstX[static_cast<std::size_t>(tx)]; i < firstX[static_cast<std::size_t>(tx) + 1]; ++i) {
      const Segment& gx = segX[static_cast<std::size_t>(i)];
      const long double weight = gx.len * gy.len;
      const std::size_t j = static_cast<std::size_t>(i) * C + c;
      long double s;
      if (!ey)
        s = At(r0, j);
      else if (!bicubic)
        s = At(r0, j) + gy.w[2] * (At(r1, j) - At(r0, j));
      else
        s = Clamp255(gy.w[0] * At(rm, j) + gy.w[1] * At(r0, j) + gy.w[2] * At(r1, j) + gy.w[3] * At(r2, j));
      // Each sample is weighted by its area, gx.len × gy.len; dividing by the full area then gives
      // the mean.
      acc += s * weight;
    }
  }
  return ClampByte(RoundFast(acc / area));
}
}  // namespace silbrix::area_detail
