#pragma once
// What the stages of the Shen-Castan detector share: the padded planes of one
// run, the recursive filter, the sparse gradient bands and the thresholds.
// Private to filters/ShenCastan*.cpp; filters/ShenCastan.h is the interface.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "core/TIEBitmap.h"

namespace silbrix::shencastan {

// Border of the detector around the image: 25 pixels of working border and
// 2 more in which the image is embedded.
constexpr int kBorder = 25;
constexpr int kEmbed = kBorder + 2;

// The planes of one detector run, nr rows by nc columns. X holds the padded
// gray image (as bytes; every use reads it as the float of the same value); S the smoothed image; L the sign of the band-limited
// Laplacian; M, in L's memory once L is done with, the chain marks. The
// gradient, zero but at candidates, is kept as a list (GradientBand).
// A plane whose values are all written before they are read: no zeroing
// pass at allocation.
template <class T>
class Plane {
 public:
  void Allocate(std::size_t n) { data_.reset(new T[n]), size_ = n; }
  void Free() { data_.reset(), size_ = 0; }
  T* data() { return data_.get(); }
  const T* data() const { return data_.get(); }
  T& operator[](std::size_t q) { return data_[q]; }
  const T& operator[](std::size_t q) const { return data_[q]; }
  std::vector<T> Copy() const { return std::vector<T>(data_.get(), data_.get() + size_); }
  Plane& operator=(Plane&& o) noexcept {
    data_ = std::move(o.data_), size_ = o.size_, o.size_ = 0;
    return *this;
  }

 private:
  std::unique_ptr<T[]> data_;
  std::size_t size_ = 0;
};

struct Planes {
  int nr = 0, nc = 0;
  Plane<std::uint8_t> X;  // whole numbers 0..255: bytes hold them exactly
  Plane<float> S;
  Plane<std::uint8_t> L, M;
  std::size_t At(int i, int j) const { return static_cast<std::size_t>(i) * static_cast<std::size_t>(nc) + j; }
};

// The recursive exponential filter. Each stored value is a float; products
// and sums are formed in extended precision before the store. (Double
// precision with a test for rounding boundaries was tried: it needs as many
// instructions per value as the extended unit and gained nothing; column
// strips that stay in cache lost to the page-crossing stride.)
struct Recursive {
  long double b, b1, b2;
  explicit Recursive(double smooth) {
    const double b1d = (1.0 - smooth) / (1.0 + smooth);
    const double b2d = smooth * b1d;
    b = smooth;
    b1 = b1d;
    b2 = b2d;
  }
  float Causal(float x, float prev) const { return static_cast<float>(b1 * x + b * prev); }
  float AntiCausal(float x, float next) const { return static_cast<float>(b2 * x + b * next); }
  static float Out(float a, float bNext) { return static_cast<float>(static_cast<long double>(a) + bNext); }
};

// The gradient of one band of rows, kept sparse: it is 0 except at
// candidates, and everything after it (thresholds, chain marks, seeds) needs
// only the non-zero values. Entries go row by row, columns ascending;
// rowEnd[r] is the end of row first + r. The extremes include the 0 of
// every non-candidate. Values and columns lie in separate arrays so that
// the values can be compared four at a time.
struct GradientBand {
  int first = 0;
  double vmin = 0, vmax = 0;
  std::vector<float> g;
  std::vector<std::int32_t> col;
  std::vector<std::size_t> rowEnd;
};

struct Thresholds {
  double high, low;
};

// Smoothing and Laplacian sign (ShenCastanSmooth.cpp): X from the source,
// then S, and L row by row as S rows are finished.
void FillPadded(const TIEBitmap& src, Planes& p, int workers);
void SmoothColumns(Planes& p, const Recursive& f, int workers);
void SmoothRows(Planes& p, const Recursive& f, int workers);

// The gradient of the interior over windows of side 2 * half + 1, in bands
// (ShenCastanGradient.cpp).
std::vector<GradientBand> GradientBands(const Planes& p, int half, int workers);

// The hysteresis thresholds from the gradient's histogram
// (ShenCastanThresholds.cpp).
Thresholds FindThresholds(const std::vector<GradientBand>& bands, long long interior, int nr, int nc, double ratio,
                          bool hysteresis, int workers);

// Chain walks and hysteresis into p.M (ShenCastanChains.cpp).
void MarkChains(Planes& p, const std::vector<GradientBand>& bands, const Thresholds& t, int thin, int workers);
// The marks as the plain walk leaves them: 1, 255 for weak, 0 elsewhere.
std::uint8_t PlainMark(std::uint8_t m);

}  // namespace silbrix::shencastan
