// Reference sharpening: the edge detector, the fixed-point blur and the
// edge-weighted sharpening, each plane held whole and each value computed on
// its own. Slow on purpose; see the header.
#include "SharpenOracle.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <stdexcept>
#include <utility>
#include <vector>

namespace silbrix::oracle {
namespace {

void OneWorkerOnly(int workers) {
  if (workers != 1) throw std::invalid_argument("the reference filters run on one thread only");
}

// ---- edge detector ---------------------------------------------------------

// The image sits inside the detector's planes with 27 pixels of its own
// periodic continuation on every side; only positions at least 25 from the
// planes' edges (the interior) are examined.
constexpr int kEmbed = 27;
constexpr int kMargin = 25;

template <class T>
struct Grid {
  int rows = 0, cols = 0;
  std::vector<T> v;
  Grid(int r, int c) : rows(r), cols(c), v(static_cast<std::size_t>(r) * static_cast<std::size_t>(c)) {}
  T& operator()(int i, int j) { return v[static_cast<std::size_t>(i) * static_cast<std::size_t>(cols) + static_cast<std::size_t>(j)]; }
  T operator()(int i, int j) const { return v[static_cast<std::size_t>(i) * static_cast<std::size_t>(cols) + static_cast<std::size_t>(j)]; }
  bool Interior(int i, int j) const { return i >= kMargin && i < rows - kMargin && j >= kMargin && j < cols - kMargin; }
};

int Wrap(int a, int m) { return ((a % m) + m) % m; }

// Integer gray (21 R + 71 G + 8 B) / 100 of the image, continued
// periodically into the margin.
Grid<float> PeriodicGray(const TIEBitmap& src) {
  const int w = src.Width(), h = src.Height();
  Grid<float> x(h + 2 * kEmbed, w + 2 * kEmbed);
  for (int i = 0; i < x.rows; ++i)
    for (int j = 0; j < x.cols; ++j) {
      const TRGB p = src.Row24(Wrap(i - kEmbed, h))[Wrap(j - kEmbed, w)];
      x(i, j) = static_cast<float>((21 * p.r + 71 * p.g + 8 * p.b) / 100);
    }
  return x;
}

// The symmetric exponential filter of smoothing factor b as the sum of a
// causal and an anti-causal first-order recursion:
//   c[0] = b1 x[0],        c[n] = b1 x[n] + b c[n-1]
//   a[N-1] = b2 x[N-1],    a[n] = b2 x[n] + b a[n+1]
//   y[n] = c[n] + a[n+1],  y[N-1] = c[N-1]
// with b1 = (1 - b) / (1 + b) and b2 = b b1 rounded to double. Products and
// sums are extended precision; every c, a and y is stored as a float.
struct Exponential {
  long double b, b1, b2;
  explicit Exponential(double smooth) : b(smooth) {
    const double one = (1.0 - smooth) / (1.0 + smooth);
    b1 = one;
    b2 = static_cast<double>(smooth * one);
  }
  void Apply(std::vector<float>& x) const {
    const std::size_t n = x.size();
    std::vector<float> c(n), a(n);
    c[0] = static_cast<float>(b1 * x[0]);
    for (std::size_t k = 1; k < n; ++k) c[k] = static_cast<float>(b1 * x[k] + b * c[k - 1]);
    a[n - 1] = static_cast<float>(b2 * x[n - 1]);
    for (std::size_t k = n - 1; k-- > 0;) a[k] = static_cast<float>(b2 * x[k] + b * a[k + 1]);
    for (std::size_t k = 0; k + 1 < n; ++k) x[k] = static_cast<float>(static_cast<long double>(c[k]) + a[k + 1]);
    x[n - 1] = c[n - 1];
  }
};

// The filter along one line of g: n values, `step` apart from `first`.
void FilterLine(const Exponential& f, Grid<float>& g, std::size_t first, std::size_t n, std::size_t step) {
  std::vector<float> line(n);
  for (std::size_t k = 0; k < n; ++k) line[k] = g.v[first + k * step];
  f.Apply(line);
  for (std::size_t k = 0; k < n; ++k) g.v[first + k * step] = line[k];
}

// Down every column of x, then along every row of the result.
Grid<float> Smoothed(const Grid<float>& x, double smooth) {
  const Exponential f(smooth);
  Grid<float> s = x;
  const auto rows = static_cast<std::size_t>(x.rows), cols = static_cast<std::size_t>(x.cols);
  for (std::size_t j = 0; j < cols; ++j) FilterLine(f, s, j, rows, cols);
  for (std::size_t i = 0; i < rows; ++i) FilterLine(f, s, i * cols, cols, 1);
  return s;
}

// 1 in the interior where the smoothed image lies above the image (the
// band-limited Laplacian is positive), else 0.
Grid<std::uint8_t> LaplacianSign(const Grid<float>& x, const Grid<float>& s) {
  Grid<std::uint8_t> l(x.rows, x.cols);
  for (int i = 0; i < x.rows; ++i)
    for (int j = 0; j < x.cols; ++j) l(i, j) = x.Interior(i, j) && s(i, j) > x(i, j) ? 1 : 0;
  return l;
}

// A positive position is a zero crossing to look at when the first of its
// neighbours below, right, above and left that is not positive decides it:
// the smoothed image must rise towards that neighbour.
bool ZeroCrossing(const Grid<float>& s, const Grid<std::uint8_t>& l, int i, int j) {
  static constexpr int kDi[4] = {1, 0, -1, 0};
  static constexpr int kDj[4] = {0, 1, 0, -1};
  for (int n = 0; n < 4; ++n)
    if (l(i + kDi[n], j + kDj[n]) == 0) return s(i + kDi[n], j + kDj[n]) > s(i - kDi[n], j - kDj[n]);
  return false;
}

// Mean of the values gathered into `sum`; an empty part of the window has
// mean 0.
double MeanOf(double sum, int count) {
  return count == 0 ? 0.0 : static_cast<double>(static_cast<long double>(sum) / count);
}

// At every zero crossing of the interior: the mean of the smoothed image
// over the (2 half + 1)^2 window where the sign is 0, minus its mean where
// the sign is 1. The window is read row by row, each sum a double to which
// every value is added in extended precision. 0 everywhere else.
Grid<float> AdaptiveGradient(const Grid<float>& s, const Grid<std::uint8_t>& l, int half) {
  Grid<float> g(s.rows, s.cols);
  for (int i = kMargin; i < s.rows - kMargin; ++i)
    for (int j = kMargin; j < s.cols - kMargin; ++j) {
      if (l(i, j) == 0 || !ZeroCrossing(s, l, i, j)) continue;
      double sum[2] = {0, 0};
      int count[2] = {0, 0};
      for (int y = i - half; y <= i + half; ++y)
        for (int x = j - half; x <= j + half; ++x) {
          const int side = l(y, x) == 0 ? 0 : 1;
          sum[side] = static_cast<double>(static_cast<long double>(sum[side]) + s(y, x));
          ++count[side];
        }
      const double outside = MeanOf(sum[0], count[0]), inside = MeanOf(sum[1], count[1]);
      g(i, j) = static_cast<float>(static_cast<long double>(outside) - inside);
    }
  return g;
}

// The high threshold: the interior's gradients binned into 256 bins between
// their least and greatest value (both started from the gradient at (20, 20));
// from the top bin down, the first bin at which the bins so far hold at least
// Ratio of the whole planes' positions gives the threshold, bin -1 when none
// does. The low threshold is half of it with hysteresis, else the same.
std::pair<double, double> Thresholds(const Grid<float>& g, double ratio, bool hysteresis) {
  double lo = std::fabs(static_cast<double>(g(20, 20))), hi = lo;
  for (int i = kMargin; i < g.rows - kMargin; ++i)
    for (int j = kMargin; j < g.cols - kMargin; ++j) {
      lo = std::min(lo, static_cast<double>(g(i, j)));
      hi = std::max(hi, static_cast<double>(g(i, j)));
    }
  const double scale = static_cast<double>(256.0L / (static_cast<long double>(hi) - lo + 1));
  std::array<long long, 256> bins{};
  for (int i = kMargin; i < g.rows - kMargin; ++i)
    for (int j = kMargin; j < g.cols - kMargin; ++j) {
      const auto bin = static_cast<long long>((static_cast<long double>(g(i, j)) - lo) * scale);
      ++bins[static_cast<std::size_t>(std::clamp<long long>(bin, 0, 255))];
    }
  const auto wanted = static_cast<long long>(static_cast<long double>(g.rows) * ratio * g.cols);
  int k = 255;
  for (long long held = 0; k >= 0; --k) {
    held += bins[static_cast<std::size_t>(k)];
    if (held >= wanted) break;
  }
  const double high = static_cast<double>(static_cast<long double>(k) / scale + lo);
  return {high, hysteresis ? high / 2 : high};
}

// Chains: from every interior position above the high threshold, in row
// order, a single walk. A position ends the walk when it is off the planes,
// already marked, or has no gradient; otherwise it is marked 1 (above the low
// threshold) or 255 (weak) and the walk goes on to the first neighbour, in
// the order E, W, SE, S, SW, NW, N, NE, that would not end it. With a
// thinning factor, every position after the first that has a successor and
// whose step number is no multiple of the factor becomes weak.
Grid<std::uint8_t> Chains(const Grid<float>& g, double high, double low, int thin) {
  Grid<std::uint8_t> m(g.rows, g.cols);
  static constexpr std::array<std::pair<int, int>, 8> kNext = {
      {{0, 1}, {0, -1}, {1, 1}, {1, 0}, {1, -1}, {-1, -1}, {-1, 0}, {-1, 1}}};
  auto ends = [&](int i, int j) {
    return i < 0 || j < 0 || i >= g.rows || j >= g.cols || m(i, j) != 0 || g(i, j) == 0;
  };
  for (int si = kMargin; si < g.rows - kMargin; ++si)
    for (int sj = kMargin; sj < g.cols - kMargin; ++sj) {
      if (!(g(si, sj) > high)) continue;
      std::vector<std::pair<int, int>> walk;
      std::pair<int, int> at{si, sj};
      while (!ends(at.first, at.second)) {
        m(at.first, at.second) = g(at.first, at.second) > low ? 1 : 255;
        walk.push_back(at);
        const auto next = std::find_if(kNext.begin(), kNext.end(), [&](const std::pair<int, int>& d) {
          return !ends(at.first + d.first, at.second + d.second);
        });
        if (next == kNext.end()) break;
        at = {at.first + next->first, at.second + next->second};
      }
      if (thin > 0)
        for (std::size_t step = 1; step + 1 < walk.size(); ++step)
          if (step % static_cast<std::size_t>(thin) != 0) m(walk[step].first, walk[step].second) = 255;
    }
  return m;
}

// ---- blur ------------------------------------------------------------------

// 16.16 weights of a Gaussian of deviation sigma at -R .. R: the samples
// exp(-t^2 / 2), t = k / sigma, for k = -100 .. 100, each rounded to double
// and summed into a double; weight k is Round(sample k x 65536 / sum). R is
// then cut to the last k where a weight on either side is non-zero, at least 1.
struct Weights {
  int R = 100;
  std::vector<long long> q;  // q[k + 100]
  long long operator[](int k) const { return q[static_cast<std::size_t>(k + 100)]; }
};

Weights GaussWeights(double sigma) {
  std::vector<double> sample;
  double sum = 0;
  for (int k = -100; k <= 100; ++k) {
    const long double t = static_cast<double>(k / sigma);
    sample.push_back(static_cast<double>(std::exp(-(t * t) / 2)));
    sum = static_cast<double>(static_cast<long double>(sum) + sample.back());
  }
  Weights w;
  for (const double v : sample) w.q.push_back(static_cast<long long>(std::nearbyint(static_cast<long double>(v) * 65536 / sum)));
  while (w.R > 1 && w[w.R] == 0 && w[-w.R] == 0) --w.R;
  return w;
}

// One channel byte of a line through the weights, the line's end samples
// repeated beyond it: (32768 + sum of weight x sample) / 2^16, truncated.
template <class At>
std::uint8_t Blurred(const Weights& w, int n, int pos, At at) {
  long long acc = 32768;
  for (int k = -w.R; k <= w.R; ++k) acc += w[k] * at(std::clamp(pos + k, 0, n - 1));
  return static_cast<std::uint8_t>(acc >> 16);
}

// ---- sharpening ------------------------------------------------------------

// clamp(Trunc(v + (v - mean) k)), the product and the sum in extended
// precision.
std::uint8_t Sharpened(int v, int mean, double k) {
  const long double r = v + static_cast<long double>(v - mean) * k;
  return static_cast<std::uint8_t>(std::clamp<long double>(std::trunc(r), 0, 255));
}

// Truncated mean of the pixels up to two rows and two columns away from
// (x, y) in neither its row nor its column; 0 when there are none.
int CrossFreeMean(const TIEBitmap& b, int x, int y, int c) {
  int sum = 0, count = 0;
  for (int i = std::max(0, y - 2); i <= std::min(b.Height() - 1, y + 2); ++i)
    for (int j = std::max(0, x - 2); j <= std::min(b.Width() - 1, x + 2); ++j)
      if (i != y && j != x) {
        sum += b.GetScanLine(i)[3 * j + c];
        ++count;
      }
  return count == 0 ? 0 : sum / count;
}

}  // namespace

void EdgeDetect_ShenCastan(const TIEBitmap& Source, TIEBitmap& Edges, double Ratio, double Smooth, int WindowSize,
                           int ThinFactor, bool DoHysteresis, int workers, TShenCastanTrace* trace) {
  OneWorkerOnly(workers);
  if (Source.PixelFormat() != ie24RGB || Source.Width() < 1 || Source.Height() < 1)
    throw std::invalid_argument("the reference detector takes non-empty 24-bit images only");
  const int w = Source.Width(), h = Source.Height();
  // At most 50 wide, so that the window stays inside the margin; a negative
  // size is the centre alone.
  const int half = std::min(std::max(WindowSize, 0), 50) / 2;

  const Grid<float> x = PeriodicGray(Source);
  const Grid<float> s = Smoothed(x, Smooth);
  const Grid<std::uint8_t> l = LaplacianSign(x, s);
  const Grid<float> g = AdaptiveGradient(s, l, half);
  const auto [high, low] = Thresholds(g, Ratio, DoHysteresis);
  const Grid<std::uint8_t> m = Chains(g, high, low, ThinFactor);
  if (trace) {
    trace->nr = x.rows, trace->nc = x.cols;
    trace->S = s.v, trace->L = l.v, trace->G = g.v, trace->M = m.v;
    trace->high = high, trace->low = low;
  }

  // Bit 1 (white) except where a strong mark lies; column 0 and the last
  // row are always white.
  Edges.Allocate(w, h, ie1g);
  for (int y = 0; y < h; ++y)
    for (int xx = 0; xx < w; ++xx) {
      const bool edge = xx > 0 && y < h - 1 && m(y + kEmbed, xx + kEmbed) == 1;
      if (!edge) Edges.GetScanLine(y)[xx / 8] |= static_cast<std::uint8_t>(0x80 >> (xx % 8));
    }
}

void GaussianBlur16(TIEBitmap& bmp, double radius, int workers) {
  OneWorkerOnly(workers);
  const int w = bmp.Width(), h = bmp.Height();
  const int C = bmp.PixelFormat() == ie24RGB ? 3 : bmp.PixelFormat() == ie8g ? 1 : 0;
  // No kernel without a positive deviation: the image stays as it is.
  if (C == 0 || w <= 0 || h <= 0 || !(radius > 0)) return;
  const Weights q = GaussWeights(radius);
  TIEBitmap rows;
  rows.Assign(bmp);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < C; ++c)
        rows.GetScanLine(y)[x * C + c] = Blurred(q, w, x, [&](int k) { return bmp.GetScanLine(y)[k * C + c]; });
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < C; ++c)
        bmp.GetScanLine(y)[x * C + c] = Blurred(q, h, y, [&](int k) { return rows.GetScanLine(k)[x * C + c]; });
}

void AutoSharpBitmap(TIEBitmap& bmp, int Intensity, double Rate, const TSharpenProgress& progress, int workers) {
  OneWorkerOnly(workers);
  const int w = bmp.Width(), h = bmp.Height();
  if (bmp.PixelFormat() != ie24RGB || w <= 0 || h <= 0) return;

  // The weight map: the detector's edge map (smoothing 0.9, window 7, no
  // thinning, hysteresis) as gray, 0 on an edge and 255 elsewhere, blurred
  // with deviation 4.
  TIEBitmap weight(w, h, ie8g);
  {
    TIEBitmap edges;
    oracle::EdgeDetect_ShenCastan(bmp, edges, Rate, 0.9, 7, 0, true, 1);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        weight.GetScanLine(y)[x] = (edges.GetScanLine(y)[x / 8] & (0x80 >> (x % 8))) ? 255 : 0;
  }
  oracle::GaussianBlur16(weight, 4.0, 1);

  // Far from edges the amount is Round((255 - weight) / 255 x Intensity)
  // tenths; an amount of 0 leaves the pixel as it is.
  TIEBitmap out;
  out.SetMinFileSize(bmp.MinFileSize());
  out.Allocate(w, h, ie24RGB);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const int e = weight.GetScanLine(y)[x];
      const auto amount = static_cast<long long>(std::rint(static_cast<long double>(255 - e) / 255 * Intensity));
      for (int c = 0; c < 3; ++c) {
        const int v = bmp.GetScanLine(y)[3 * x + c];
        out.GetScanLine(y)[3 * x + c] =
            amount == 0 ? static_cast<std::uint8_t>(v)
                        : Sharpened(v, CrossFreeMean(bmp, x, y, c), static_cast<double>(amount) / 10);
      }
    }
    if (progress) progress(static_cast<int>(static_cast<long double>(y) / h * 100));
  }
  bmp = std::move(out);
}

void MakeImage(TIEBitmap& bmp, int w, int h, Kind kind, std::uint32_t seed) {
  std::uint32_t s = seed * 2654435761u + 12345u;
  auto next = [&s]() {
    s ^= s << 13, s ^= s >> 17, s ^= s << 5;
    return s;
  };
  bmp.Allocate(w, h, ie24RGB);
  const int bw = 3 + static_cast<int>(next() % 29), bh = 3 + static_cast<int>(next() % 23);
  const int flat = static_cast<int>(next() % 256);
  for (int y = 0; y < h; ++y) {
    TRGB* row = bmp.Row24(y);
    for (int x = 0; x < w; ++x) {
      int r = 0, g = 0, b = 0;
      switch (kind) {
        case Kind::Noise:
          r = static_cast<int>(next() & 255), g = static_cast<int>(next() & 255), b = static_cast<int>(next() & 255);
          break;
        case Kind::Photo: {
          const int base = 30 + (160 * x) / w + (40 * y) / h + static_cast<int>(next() % 13) - 6;
          const bool edge = ((x / 37) + (y / 23)) % 5 == 0;
          r = base + (edge ? 40 : 0), g = base, b = base - 25;
          break;
        }
        case Kind::Dark: {
          const bool blob = ((x / 41) * 7 + (y / 13) * 3) % 11 == 0 && (next() % 4 != 0);
          r = g = b = blob ? 255 : (next() % 500 == 0 ? 1 : 0);
          break;
        }
        case Kind::Flat:
          r = g = b = flat;
          break;
        case Kind::Blocks: {
          const int v = ((x / bw) + (y / bh)) % 3 * 100 + static_cast<int>(next() % 3);
          r = v, g = 255 - v, b = v / 2;
          break;
        }
        case Kind::Sparse: {
          const bool dark = next() % 23 == 0 || ((x == 0 || x == w - 1) && y % 3 == 0);
          r = g = b = dark ? static_cast<int>(next() % 255) : 255;
          break;
        }
      }
      auto clamp = [](int v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); };
      row[x] = TRGB{clamp(b), clamp(g), clamp(r)};
    }
  }
}

std::uint64_t Hash(const TIEBitmap& b) {
  std::uint64_t hsh = 1469598103934665603ull;
  const std::size_t n = static_cast<std::size_t>((b.Width() * BitsPerPixel(b.PixelFormat()) + 7) / 8);
  for (int y = 0; y < b.Height(); ++y) {
    const std::uint8_t* s = b.GetScanLine(y);
    for (std::size_t x = 0; x < n; ++x) hsh = (hsh ^ s[x]) * 1099511628211ull;
  }
  return hsh;
}

}  // namespace silbrix::oracle
