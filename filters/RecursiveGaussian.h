#pragma once
// Third-order recursive Gaussian (Young and van Vliet) with the Triggs-Sdika
// end-of-line initialisation, on float planes. The arithmetic is fixed to the
// last bit: recursion values are rounded to double (rows) or float (columns)
// exactly where stored, everything between is carried in long double.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// The fast paths use GCC/Clang vector types; on glibc x86-64 each hot loop
// is also compiled for AVX2 and AVX-512 and picked at load time (the guards
// are in core/Simd.h).
#include "core/Simd.h"

namespace silbrix {

struct TYvVCoefficients {
  double q = 0, a1 = 0, a2 = 0, a3 = 0, B = 0;
  // Boundary matrix of the backward sweep, row order.
  std::array<double, 9> M{};
};

// Coefficients for the Gaussian scale s (in pixels).
TYvVCoefficients YvVCoefficients(double s);

// A plane of width x height floats, rows stride floats apart.
struct TFloatPlane {
  float* data = nullptr;
  std::size_t stride = 0;
  int width = 0;
  int height = 0;
  float* Row(int y) const { return data + static_cast<std::size_t>(y) * stride; }
};

// Filters the rows y0..y1-1 of src into the same rows of dst (dst may not be
// src). Rows are independent; any split gives identical results.
void YvVRows(const TYvVCoefficients& c, const TFloatPlane& src, const TFloatPlane& dst, int y0, int y1);

// The column filter over `width` adjacent columns, fed one row at a time:
// Forward on rows 0 to h - 1 in order (each holding the row filter's output,
// replaced by the forward values; `first` and `last` mark rows 0 and
// h - 1), then Boundary on row h - 1 and Backward on rows h - 2 down to 0,
// which leave the filtered rows plus m: out = float(float(v) + m). Row
// pointers point at the first of the columns. Columns are independent.
class TYvVColumnPass {
 public:
  TYvVColumnPass(const TYvVCoefficients& c, int width);
  void Forward(float* row, bool first, bool last);
  void Boundary(float* row, double m);
  void Backward(float* row, double m);
  // A pass over the `width` columns from column x of this one, in the same
  // state: the work left after Forward can go on in bands of columns.
  TYvVColumnPass Part(int x, int width) const;
  int Width() const { return width_; }

 private:
  void Rotate();
  TYvVCoefficients c_;
  long double a1_, a2_, a3_, B_, B2_, sum_;  // sum_ = 1 - a1 - a2 - a3
  long double M_[9];
  int width_;
  // Four rows of float values held as doubles: the last three forward (or
  // backward) values of each column and the row being made.
  std::unique_ptr<double[]> buffers_;
  double *b1_, *b2_, *b3_, *nb_;
  std::unique_ptr<float[]> up_;  // u+ of each column, from the last row
  std::unique_ptr<std::int32_t[]> flags_;
  // The first columns of the groups with flags, where the vector path lists them.
  std::unique_ptr<std::int32_t[]> groups_;
  // The reference evaluations of the flagged lanes the vector path lists.
  template <class Reference>
  void Unsettled(int groups, const Reference& reference) const;
};

// Filters the columns x0..x1-1 of the plane in place and adds the offset m
// to every output. Columns are independent. rowDone(y, x, n), if given, is
// called as soon as the n outputs from column x of row y are final (rows
// from the bottom up), while they are still in the cache.
void YvVColumns(const TYvVCoefficients& c, const TFloatPlane& plane, int x0, int x1, double m,
                const std::function<void(int y, int x, int n)>& rowDone = {});

// Asks the memory for the n floats from p ahead of their use.
void YvVPrefetch(const float* p, int n);

// The rest of the column filter for a pass over the columns x .. x +
// pass.Width() - 1 that has been fed rows 0 to y0 - 1: Forward on rows y0 to
// the last, then Boundary and Backward, with rowDone as in YvVColumns.
void YvVColumnsFrom(TYvVColumnPass& pass, const TFloatPlane& plane, int x, int y0, double m,
                    const std::function<void(int y, int x, int n)>& rowDone = {});

}  // namespace silbrix
