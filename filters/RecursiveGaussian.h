#pragma once
// Third-order recursive Gaussian (Young and van Vliet) with the Triggs-Sdika
// end-of-line initialisation, on float planes. The arithmetic is fixed to the
// last bit: recursion values are rounded to double (rows) or float (columns)
// exactly where stored, everything between is carried in long double.
#include <algorithm>
#include <array>
#include <cstddef>
#include <thread>
#include <vector>

// The fast paths use GCC/Clang vector types; on glibc x86-64 each hot loop
// is also compiled for AVX2 and picked at load time.
#if defined(__GNUC__)
#define SILBRIX_VECTOR_PATHS 1
#if defined(__x86_64__) && defined(__linux__) && !defined(__clang__)
#define SILBRIX_SIMD_CLONES __attribute__((target_clones("avx2", "default")))
#endif
#endif
#ifndef SILBRIX_SIMD_CLONES
#define SILBRIX_SIMD_CLONES
#endif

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

// Filters the columns x0..x1-1 of the plane in place and adds the offset m
// to every output: out = float(float(v) + m). Columns are independent.
void YvVColumns(const TYvVCoefficients& c, const TFloatPlane& plane, int x0, int x1, double m);

// Runs fn(begin, end) over count items split into at most `threads` bands,
// the first band on the calling thread. Bands are disjoint, so results do
// not depend on the split.
template <class F>
void RunBands(int threads, int count, F&& fn) {
  threads = std::clamp(threads, 1, std::max(1, count));
  if (threads == 1) {
    fn(0, count);
    return;
  }
  std::vector<std::thread> pool;
  pool.reserve(static_cast<std::size_t>(threads - 1));
  const int band = (count + threads - 1) / threads;
  for (int i = 1; i < threads; ++i) {
    const int b = i * band, e = std::min(count, b + band);
    if (b < e) pool.emplace_back([&fn, b, e] { fn(b, e); });
  }
  fn(0, std::min(count, band));
  for (auto& t : pool) t.join();
}

}  // namespace silbrix
