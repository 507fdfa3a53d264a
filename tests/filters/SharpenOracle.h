#pragma once
// The sharpening filter's stages exactly as first built and verified:
// straightforward code kept as the reference that every faster version must
// match bit for bit. Test-only.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include "core/TIEBitmap.h"
#include "core/Parallel.h"
#include "filters/Sharpen.h"
#include "filters/ShenCastan.h"

namespace silbrix::oracle {


namespace sc {

// Border of the detector around the image: 25 pixels of working border and
// 2 more in which the image is embedded.
constexpr int kBorder = 25;
constexpr int kEmbed = kBorder + 2;

inline int PosMod(int a, int m) {
  const int r = a % m;
  return r < 0 ? r + m : r;
}

// The planes of one detector run, nr rows by nc columns. X holds the padded
// gray image and later the gradient; S the smoothed image; L the sign of the
// band-limited Laplacian; M the chain marks.
struct Planes {
  int nr = 0, nc = 0;
  std::vector<float> X, S;
  std::vector<std::uint8_t> L, M;
  std::size_t At(int i, int j) const { return static_cast<std::size_t>(i) * static_cast<std::size_t>(nc) + j; }
};

inline void FillPadded(const TIEBitmap& src, Planes& p, int workers) {
  const int w = src.Width(), h = src.Height();
  ParallelFor(0, p.nr, workers, [&](int i0, int i1) {
    std::vector<float> gray(static_cast<std::size_t>(w));
    int lastRow = -1;
    for (int i = i0; i < i1; ++i) {
      const int sy = PosMod(i - kEmbed, h);
      if (sy != lastRow) {
        const TRGB* row = src.Row24(sy);
        for (int x = 0; x < w; ++x)
          gray[static_cast<std::size_t>(x)] = static_cast<float>((21 * row[x].r + 71 * row[x].g + 8 * row[x].b) / 100);
        lastRow = sy;
      }
      float* d = &p.X[p.At(i, 0)];
      int sx = PosMod(-kEmbed, w);
      for (int j = 0; j < p.nc; ++j) {
        d[j] = gray[static_cast<std::size_t>(sx)];
        if (++sx == w) sx = 0;
      }
    }
  });
}

// The recursive exponential filter. Each stored value is a float; products
// and sums are formed in extended precision before the store.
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

// Down the columns, X into S. Walking rows in order keeps memory access
// sequential; S first holds the causal part, which the upward pass turns
// into the output while it carries the anti-causal part in one line.
inline void SmoothColumns(Planes& p, const Recursive& f, int workers) {
  const int nr = p.nr;
  ParallelFor(0, p.nc, workers, [&](int j0, int j1) {
    const int n = j1 - j0;
    {
      const float* x = &p.X[p.At(0, j0)];
      float* a = &p.S[p.At(0, j0)];
      for (int j = 0; j < n; ++j) a[j] = static_cast<float>(f.b1 * x[j]);
    }
    for (int i = 1; i < nr; ++i) {
      const float* x = &p.X[p.At(i, j0)];
      const float* prev = &p.S[p.At(i - 1, j0)];
      float* a = &p.S[p.At(i, j0)];
      for (int j = 0; j < n; ++j) a[j] = f.Causal(x[j], prev[j]);
    }
    std::vector<float> bNext(static_cast<std::size_t>(n));
    {
      const float* x = &p.X[p.At(nr - 1, j0)];
      for (int j = 0; j < n; ++j) bNext[static_cast<std::size_t>(j)] = static_cast<float>(f.b2 * x[j]);
    }
    for (int i = nr - 2; i >= 0; --i) {
      const float* x = &p.X[p.At(i, j0)];
      float* s = &p.S[p.At(i, j0)];
      for (int j = 0; j < n; ++j) {
        float& bn = bNext[static_cast<std::size_t>(j)];
        const float bThis = f.AntiCausal(x[j], bn);
        s[j] = Recursive::Out(s[j], bn);
        bn = bThis;
      }
    }
  });
}

// Along the rows, S into S; both parts of a row are complete before the row
// is overwritten. Each row is a chain of dependent extended-precision steps,
// so four rows run side by side to keep the unit busy.
inline void SmoothRows(Planes& p, const Recursive& f, int workers) {
  const int nc = p.nc;
  constexpr int kLanes = 4;
  ParallelFor(0, p.nr, workers, [&](int i0, int i1) {
    std::vector<float> a(static_cast<std::size_t>(nc) * kLanes), b(a.size());
    for (int i = i0; i < i1; i += kLanes) {
      const int lanes = std::min(kLanes, i1 - i);
      float* s[kLanes];
      for (int r = 0; r < kLanes; ++r) s[r] = &p.S[p.At(i + std::min(r, lanes - 1), 0)];
      // Element n of lane r at [n * kLanes + r]. A short group repeats its
      // last row and writes it once.
      for (int r = 0; r < kLanes; ++r) a[static_cast<std::size_t>(r)] = static_cast<float>(f.b1 * s[r][0]);
      for (int n = 1; n < nc; ++n) {
        const std::size_t q = static_cast<std::size_t>(n) * kLanes;
        for (int r = 0; r < kLanes; ++r) a[q + static_cast<std::size_t>(r)] = f.Causal(s[r][n], a[q - kLanes + static_cast<std::size_t>(r)]);
      }
      const std::size_t last = static_cast<std::size_t>(nc - 1) * kLanes;
      for (int r = 0; r < kLanes; ++r) b[last + static_cast<std::size_t>(r)] = static_cast<float>(f.b2 * s[r][nc - 1]);
      for (int n = nc - 2; n >= 0; --n) {
        const std::size_t q = static_cast<std::size_t>(n) * kLanes;
        for (int r = 0; r < kLanes; ++r) b[q + static_cast<std::size_t>(r)] = f.AntiCausal(s[r][n], b[q + kLanes + static_cast<std::size_t>(r)]);
      }
      for (int r = 0; r < lanes; ++r) {
        for (int n = 0; n < nc - 1; ++n) {
          const std::size_t q = static_cast<std::size_t>(n) * kLanes + static_cast<std::size_t>(r);
          s[r][n] = Recursive::Out(a[q], b[q + kLanes]);
        }
        s[r][nc - 1] = a[last + static_cast<std::size_t>(r)];
      }
    }
  });
}

inline void LaplacianSign(Planes& p, int workers) {
  ParallelFor(0, p.nr, workers, [&](int i0, int i1) {
    for (int i = i0; i < i1; ++i) {
      std::uint8_t* l = &p.L[p.At(i, 0)];
      std::memset(l, 0, static_cast<std::size_t>(p.nc));
      if (i < kBorder || i >= p.nr - kBorder) continue;
      const float* s = &p.S[p.At(i, 0)];
      const float* x = &p.X[p.At(i, 0)];
      for (int j = kBorder; j < p.nc - kBorder; ++j) l[j] = s[j] > x[j] ? 1 : 0;
    }
  });
}

// Mean of a window sum, a double; a sum of exactly 0 (which covers an empty
// part of the window) gives 0 without dividing.
inline double WindowMean(double sum, int count) {
  if (sum == 0) return 0;
  return static_cast<double>(static_cast<long double>(sum) / count);
}

// The gradient over the window, G = mean(S where L = 0) - mean(S where L != 0).
//
// The sums are doubles gathered position by position in extended precision.
// For the values a smoothed byte image holds, every partial sum is exact:
// each value is a multiple of 2^-f and the window total stays below 2^(53-f).
// Then the sums equal exact fixed-point integer sums, which slide along the
// rows at O(1) per pixel. A window holding any other value (tiny, negative,
// 256 or more, not finite) is summed position by position as the general
// rule says.
class Gradient {
 public:
  Gradient(const Planes& p, int half) : p_(p), h_(half) {
    const int side = 2 * h_ + 1;
    const long long count = static_cast<long long>(side) * side;
    int bits = 0;
    while ((1LL << bits) < count) ++bits;
    frac_ = 53 - 8 - bits;  // values below 2^8 = 256
    scale_ = std::ldexp(1.0f, frac_);
    minExact_ = std::ldexp(1.0f, 23 - frac_);
    inv_ = std::ldexp(1.0, -frac_);
  }

  // Rows [i0, i1) of the interior into X (which p_ aliases as G).
  void Rows(int i0, int i1, float* G) const {
    const int nc = p_.nc, h = h_;
    const int c0 = kBorder - h, c1 = nc - kBorder + h;  // columns any window reaches
    const std::size_t width = static_cast<std::size_t>(c1 - c0);
    std::vector<long long> colAll(width), colOne(width);
    std::vector<int> colL(width), colBad(width);
    // Each row is converted once and kept while it is inside the window, so
    // that leaving the window subtracts exactly what entering added.
    struct RowVals {
      std::vector<long long> all, one;
      std::vector<int> l, bad;
    };
    const int ring = 2 * h + 2;
    std::vector<RowVals> rows(static_cast<std::size_t>(ring));
    for (auto& r : rows) r.all.resize(width), r.one.resize(width), r.l.resize(width), r.bad.resize(width);
    auto slot = [&](int i) -> RowVals& { return rows[static_cast<std::size_t>(i % ring)]; };
    auto convert = [&](int i) {
      RowVals& r = slot(i);
      const float* s = &p_.S[p_.At(i, c0)];
      const std::uint8_t* l = &p_.L[p_.At(i, c0)];
      for (std::size_t k = 0; k < width; ++k) {
        const float v = s[k];
        const bool exact = v == 0 || (v >= minExact_ && v < 256.0f);
        const long long fx = exact ? static_cast<long long>(v * scale_) : 0;
        r.all[k] = fx;
        r.one[k] = l[k] ? fx : 0;
        r.l[k] = l[k] ? 1 : 0;
        r.bad[k] = exact ? 0 : 1;
      }
    };
    for (int i = i0 - h; i <= i0 + h; ++i) {
      convert(i);
      const RowVals& r = slot(i);
      for (std::size_t k = 0; k < width; ++k)
        colAll[k] += r.all[k], colOne[k] += r.one[k], colL[k] += r.l[k], colBad[k] += r.bad[k];
    }
    for (int i = i0; i < i1; ++i) {
      if (i > i0) {
        convert(i + h);
        const RowVals& in = slot(i + h);
        const RowVals& out = slot(i - h - 1);
        for (std::size_t k = 0; k < width; ++k) {
          colAll[k] += in.all[k] - out.all[k];
          colOne[k] += in.one[k] - out.one[k];
          colL[k] += in.l[k] - out.l[k];
          colBad[k] += in.bad[k] - out.bad[k];
        }
      }
      float* g = G + p_.At(i, 0);
      std::memset(g, 0, sizeof(float) * static_cast<std::size_t>(nc));
      const float* s = &p_.S[p_.At(i, 0)];
      const float* sUp = &p_.S[p_.At(i - 1, 0)];
      const float* sDn = &p_.S[p_.At(i + 1, 0)];
      const std::uint8_t* l = &p_.L[p_.At(i, 0)];
      const std::uint8_t* lUp = &p_.L[p_.At(i - 1, 0)];
      const std::uint8_t* lDn = &p_.L[p_.At(i + 1, 0)];
      long long wAll = 0, wOne = 0;
      int wL = 0, wBad = 0;
      for (int j = kBorder - h; j <= kBorder + h; ++j) {
        const auto k = static_cast<std::size_t>(j - c0);
        wAll += colAll[k], wOne += colOne[k], wL += colL[k], wBad += colBad[k];
      }
      for (int j = kBorder; j < nc - kBorder; ++j) {
        if (j > kBorder) {
          const auto in = static_cast<std::size_t>(j + h - c0), out = static_cast<std::size_t>(j - h - 1 - c0);
          wAll += colAll[in] - colAll[out];
          wOne += colOne[in] - colOne[out];
          wL += colL[in] - colL[out];
          wBad += colBad[in] - colBad[out];
        }
        if (!l[j]) continue;
        bool candidate;
        if (lDn[j] == 0)
          candidate = sDn[j] > sUp[j];
        else if (l[j + 1] == 0)
          candidate = s[j + 1] > s[j - 1];
        else if (lUp[j] == 0)
          candidate = sDn[j] < sUp[j];
        else if (l[j - 1] == 0)
          candidate = s[j + 1] < s[j - 1];
        else
          candidate = false;
        if (!candidate) continue;
        double m0, m1;
        if (wBad == 0) {
          const int side = 2 * h + 1;
          m0 = WindowMean(static_cast<double>(wAll - wOne) * inv_, side * side - wL);
          m1 = WindowMean(static_cast<double>(wOne) * inv_, wL);
        } else {
          PositionByPosition(i, j, m0, m1);
        }
        g[j] = static_cast<float>(static_cast<long double>(m0) - m1);
      }
    }
  }

 private:
  void PositionByPosition(int i, int j, double& m0, double& m1) const {
    double sum0 = 0, sum1 = 0;
    int n0 = 0, n1 = 0;
    for (int y = i - h_; y <= i + h_; ++y) {
      const float* s = &p_.S[p_.At(y, 0)];
      const std::uint8_t* l = &p_.L[p_.At(y, 0)];
      for (int x = j - h_; x <= j + h_; ++x) {
        if (l[x] == 0) {
          sum0 = static_cast<double>(static_cast<long double>(sum0) + s[x]);
          ++n0;
        } else {
          sum1 = static_cast<double>(static_cast<long double>(sum1) + s[x]);
          ++n1;
        }
      }
    }
    m0 = WindowMean(sum0, n0);
    m1 = WindowMean(sum1, n1);
  }

  const Planes& p_;
  int h_;
  int frac_;
  float scale_, minExact_;
  double inv_;
};

struct Thresholds {
  double high, low;
};

inline Thresholds FindThresholds(const Planes& p, double ratio, bool hysteresis, int workers) {
  const int nr = p.nr, nc = p.nc;
  const float* G = p.X.data();
  double vmin = std::fabs(static_cast<double>(G[p.At(20, 20)]));
  double vmax = vmin;
  const int bands = std::max(1, std::min(workers, nr - 2 * kBorder));
  std::vector<double> bmin(static_cast<std::size_t>(bands), vmin), bmax(static_cast<std::size_t>(bands), vmax);
  ParallelFor(0, bands, bands, [&](int b0, int b1) {
    for (int b = b0; b < b1; ++b) {
      const int span = nr - 2 * kBorder;
      const int i0 = kBorder + static_cast<int>(static_cast<long long>(span) * b / bands);
      const int i1 = kBorder + static_cast<int>(static_cast<long long>(span) * (b + 1) / bands);
      double lo = bmin[static_cast<std::size_t>(b)], hi = bmax[static_cast<std::size_t>(b)];
      for (int i = i0; i < i1; ++i)
        for (int j = kBorder; j < nc - kBorder; ++j) {
          const double v = G[p.At(i, j)];
          lo = std::min(lo, v);
          hi = std::max(hi, v);
        }
      bmin[static_cast<std::size_t>(b)] = lo;
      bmax[static_cast<std::size_t>(b)] = hi;
    }
  });
  for (int b = 0; b < bands; ++b) {
    vmin = std::min(vmin, bmin[static_cast<std::size_t>(b)]);
    vmax = std::max(vmax, bmax[static_cast<std::size_t>(b)]);
  }
  const double scale = static_cast<double>(256.0L / (static_cast<long double>(vmax) - vmin + 1));

  // vmin..vmax maps below 256 by construction; the clamp only guards
  // against a rounding of scale at an extreme spread.
  auto Bin = [&](float g) {
    const long long bin = static_cast<long long>((static_cast<long double>(g) - vmin) * scale);
    return std::clamp<long long>(bin, 0, 255);
  };
  const long long zeroBin = Bin(0.0f);
  std::vector<std::array<long long, 256>> part(static_cast<std::size_t>(bands));
  ParallelFor(0, bands, bands, [&](int b0, int b1) {
    for (int b = b0; b < b1; ++b) {
      auto& hist = part[static_cast<std::size_t>(b)];
      hist.fill(0);
      const int span = nr - 2 * kBorder;
      const int i0 = kBorder + static_cast<int>(static_cast<long long>(span) * b / bands);
      const int i1 = kBorder + static_cast<int>(static_cast<long long>(span) * (b + 1) / bands);
      for (int i = i0; i < i1; ++i)
        for (int j = kBorder; j < nc - kBorder; ++j) {
          const float g = G[p.At(i, j)];
          // Most positions are no candidates and share the bin of 0.
          ++hist[static_cast<std::size_t>(g == 0 ? zeroBin : Bin(g))];
        }
    }
  });
  std::array<long long, 256> hist{};
  for (const auto& h : part)
    for (int k = 0; k < 256; ++k) hist[static_cast<std::size_t>(k)] += h[static_cast<std::size_t>(k)];

  const long long target = static_cast<long long>(static_cast<long double>(nr) * ratio * nc);
  int k = 255;
  long long count = hist[255];
  while (count < target) {
    --k;
    if (k < 0) break;
    count += hist[static_cast<std::size_t>(k)];
  }
  Thresholds t;
  t.high = static_cast<double>(static_cast<long double>(k) / scale + vmin);
  t.low = hysteresis ? t.high / 2 : t.high;
  return t;
}

// Marks the chains. A walk is a single path: it moves on to the first
// neighbour that does not end at once and never comes back, so it is a loop
// whatever the chain's length.
inline void MarkChains(Planes& p, const Thresholds& t, int thin) {
  const int nr = p.nr, nc = p.nc;
  const float* G = p.X.data();
  std::uint8_t* M = p.M.data();
  std::fill(p.M.begin(), p.M.end(), std::uint8_t{0});
  static constexpr int kDi[8] = {0, 0, 1, 1, 1, -1, -1, -1};
  static constexpr int kDj[8] = {1, -1, 1, 0, -1, -1, 0, 1};
  auto endsAtOnce = [&](int i, int j) {
    if (i < 0 || j < 0 || i >= nr || j >= nc) return true;
    const std::size_t q = p.At(i, j);
    return M[q] != 0 || G[q] == 0;
  };
  std::vector<std::size_t> path;
  for (int si = kBorder; si < nr - kBorder; ++si)
    for (int sj = kBorder; sj < nc - kBorder; ++sj) {
      if (!(G[p.At(si, sj)] > t.high)) continue;
      int i = si, j = sj;
      path.clear();
      while (!endsAtOnce(i, j)) {
        const std::size_t q = p.At(i, j);
        M[q] = G[q] > t.low ? 1 : 255;
        if (thin > 0) path.push_back(q);
        int n = 0;
        while (n < 8 && endsAtOnce(i + kDi[n], j + kDj[n])) ++n;
        if (n == 8) break;
        i += kDi[n];
        j += kDj[n];
      }
      // Thinning: every position after the seed that has a successor and
      // whose depth is not a multiple of the factor is dropped.
      if (thin > 0)
        for (std::size_t d = 1; d + 1 < path.size(); ++d)
          if (d % static_cast<std::size_t>(thin) != 0) M[path[d]] = 255;
    }
}

}  // namespace sc
using namespace sc;

inline void EdgeDetect_ShenCastan(const TIEBitmap& Source, TIEBitmap& Edges, double Ratio, double Smooth, int WindowSize,
                           int ThinFactor, bool DoHysteresis, int workers,
                           TShenCastanTrace* trace = nullptr) {
  const int w = Source.Width(), h = Source.Height();
  if (Source.PixelFormat() != ie24RGB || w <= 0 || h <= 0)
    throw std::invalid_argument("Shen-Castan edge detection needs a non-empty 24-bit image");
  Edges.Allocate(w, h, ie1g);
  // A window wider than the border would reach outside the padded image. A
  // negative size is read as the centre alone.
  const int half = std::clamp(WindowSize, 0, 50) / 2;

  Planes p;
  p.nr = h + 2 * kEmbed;
  p.nc = w + 2 * kEmbed;
  const std::size_t area = static_cast<std::size_t>(p.nr) * static_cast<std::size_t>(p.nc);
  p.X.resize(area);
  p.S.resize(area);
  p.L.resize(area);

  FillPadded(Source, p, workers);
  const Recursive filter(Smooth);
  SmoothColumns(p, filter, workers);
  SmoothRows(p, filter, workers);
  LaplacianSign(p, workers);
  if (trace) trace->nr = p.nr, trace->nc = p.nc, trace->S = p.S, trace->L = p.L;

  // G replaces X: zero everywhere outside the interior.
  std::fill(p.X.begin(), p.X.begin() + static_cast<std::ptrdiff_t>(p.At(kBorder, 0)), 0.0f);
  std::fill(p.X.begin() + static_cast<std::ptrdiff_t>(p.At(p.nr - kBorder, 0)), p.X.end(), 0.0f);
  const Gradient gradient(p, half);
  ParallelFor(kBorder, p.nr - kBorder, workers, [&](int i0, int i1) { gradient.Rows(i0, i1, p.X.data()); });
  if (trace) trace->G = p.X;
  std::vector<float>().swap(p.S);

  const Thresholds t = FindThresholds(p, Ratio, DoHysteresis, workers);
  std::vector<std::uint8_t>().swap(p.L);
  p.M.resize(area);
  MarkChains(p, t, ThinFactor);
  if (trace) trace->high = t.high, trace->low = t.low, trace->M = p.M;
  std::vector<float>().swap(p.X);

  // Weak positions that no strong chain claimed are no edges (M = 255 -> 0);
  // the edge plane is white where M is 0. Cropping reads the plane one row
  // and one column further on, so column 0 and the last row stay white.
  for (int y = 0; y < h; ++y) {
    std::uint8_t* d = Edges.GetScanLine(y);
    for (int x = 0; x < w; ++x) {
      bool white = true;
      if (x > 0 && y < h - 1) white = p.M[p.At(y + kEmbed, x + kEmbed)] != 1;
      if (white) d[x >> 3] = static_cast<std::uint8_t>(d[x >> 3] | (0x80 >> (x & 7)));
    }
  }
}




namespace blur {

constexpr int kMaxRadius = 100;

// Integer 16.16 weights q(-R..R) of a Gaussian with standard deviation sigma.
struct Kernel {
  int R = 0;
  std::array<std::int32_t, 2 * kMaxRadius + 1> q{};
  std::int32_t At(int k) const { return q[static_cast<std::size_t>(k + kMaxRadius)]; }
};

inline Kernel MakeKernel(double sigma) {
  std::array<double, 2 * kMaxRadius + 1> w{};
  double sum = 0;
  for (int k = -kMaxRadius; k <= kMaxRadius; ++k) {
    const long double t = static_cast<double>(k / sigma);
    const double v = static_cast<double>(std::exp(-(t * t) / 2));
    w[static_cast<std::size_t>(k + kMaxRadius)] = v;
    sum = static_cast<double>(static_cast<long double>(sum) + v);
  }
  Kernel K;
  for (std::size_t n = 0; n < w.size(); ++n)
    K.q[n] = static_cast<std::int32_t>(std::nearbyint(static_cast<long double>(w[n]) * 65536 / sum));
  K.R = kMaxRadius;
  while (K.R > 1 && K.At(K.R) == 0 && K.At(-K.R) == 0) --K.R;
  return K;
}

// One line of n samples, `step` bytes apart in `ext`, which already holds
// R repeated edge samples on either side: out[t] for t < n * step.
// The weights sum to 65536 within half a unit per weight, so a byte input
// gives at most (32768 + 255 * 65637) >> 16 = 255: no clamp is needed.
// The kernel is symmetric (k / sigma and -k / sigma differ only in sign), so
// the two samples of a weight are added first; integer sums are exact in any
// order.
inline void Convolve(const Kernel& K, const std::uint8_t* ext, std::size_t len, std::size_t step, std::int32_t* acc,
              std::uint8_t* out) {
  const std::uint8_t* c = ext + static_cast<std::size_t>(K.R) * step;
  if (K.At(0) <= 32767) {
    // Every weight fits 16 bits: widening 16-bit products vectorise well.
    const auto q0 = static_cast<std::int16_t>(K.At(0));
    for (std::size_t t = 0; t < len; ++t) acc[t] = 32768 + q0 * static_cast<std::int16_t>(c[t]);
    for (int k = 1; k <= K.R; ++k) {
      const auto qk = static_cast<std::int16_t>(K.At(k));
      if (qk == 0) continue;
      const std::uint8_t* lo = c - static_cast<std::size_t>(k) * step;
      const std::uint8_t* hi = c + static_cast<std::size_t>(k) * step;
      for (std::size_t t = 0; t < len; ++t) acc[t] += qk * static_cast<std::int16_t>(lo[t] + hi[t]);
    }
  } else {
    for (std::size_t t = 0; t < len; ++t) acc[t] = 32768 + K.At(0) * c[t];
    for (int k = 1; k <= K.R; ++k) {
      const std::int32_t qk = K.At(k);
      if (qk == 0) continue;
      const std::uint8_t* lo = c - static_cast<std::size_t>(k) * step;
      const std::uint8_t* hi = c + static_cast<std::size_t>(k) * step;
      for (std::size_t t = 0; t < len; ++t) acc[t] += qk * (lo[t] + hi[t]);
    }
  }
  for (std::size_t t = 0; t < len; ++t) out[t] = static_cast<std::uint8_t>(acc[t] >> 16);
}

}  // namespace blur
using namespace blur;

inline void GaussianBlur16(TIEBitmap& bmp, double radius, int workers = 1) {
  const int w = bmp.Width(), h = bmp.Height();
  const int C = bmp.PixelFormat() == ie24RGB ? 3 : (bmp.PixelFormat() == ie8g ? 1 : 0);
  // A deviation of 0 (or less, or not a number) has no kernel: the image
  // stays as it is rather than turning into divisions by zero.
  if (C == 0 || w <= 0 || h <= 0 || !(radius > 0)) return;
  const Kernel K = MakeKernel(radius);
  const std::size_t R = static_cast<std::size_t>(K.R), uC = static_cast<std::size_t>(C);
  const std::size_t rowBytes = static_cast<std::size_t>(w) * uC;

  ParallelFor(0, h, workers, [&](int y0, int y1) {
    std::vector<std::uint8_t> ext((static_cast<std::size_t>(w) + 2 * R) * uC);
    std::vector<std::int32_t> acc(rowBytes);
    for (int y = y0; y < y1; ++y) {
      std::uint8_t* row = bmp.GetScanLine(y);
      for (std::size_t n = 0; n < R; ++n) {
        std::memcpy(&ext[n * uC], row, uC);
        std::memcpy(&ext[(R + static_cast<std::size_t>(w) + n) * uC], row + rowBytes - uC, uC);
      }
      std::memcpy(&ext[R * uC], row, rowBytes);
      Convolve(K, ext.data(), rowBytes, uC, acc.data(), row);
    }
  });

  // Columns in strips of bytes side by side, so that every tap reads a
  // contiguous run.
  constexpr std::size_t kStrip = 256;
  const int strips = static_cast<int>((rowBytes + kStrip - 1) / kStrip);
  const std::size_t H = static_cast<std::size_t>(h);
  ParallelFor(0, strips, workers, [&](int s0, int s1) {
    std::vector<std::uint8_t> ext((H + 2 * R) * kStrip);
    std::vector<std::int32_t> acc(H * kStrip);
    std::vector<std::uint8_t> out(H * kStrip);
    for (int s = s0; s < s1; ++s) {
      const std::size_t b0 = static_cast<std::size_t>(s) * kStrip;
      const std::size_t n = std::min(kStrip, rowBytes - b0);
      for (std::size_t e = 0; e < H + 2 * R; ++e) {
        const long long y = std::clamp<long long>(static_cast<long long>(e) - static_cast<long long>(R), 0, h - 1);
        std::memcpy(&ext[e * kStrip], bmp.GetScanLine(static_cast<int>(y)) + b0, n);
      }
      Convolve(K, ext.data(), H * kStrip, kStrip, acc.data(), out.data());
      for (int y = 0; y < h; ++y) std::memcpy(bmp.GetScanLine(y) + b0, &out[static_cast<std::size_t>(y) * kStrip], n);
    }
  });
}




inline std::uint8_t SharpenByte(int v, int mean, double k);

namespace sharp {

// The edge detector's settings for sharpening; only the rate is a parameter.
constexpr double kSmooth = 0.9;
constexpr int kWindowSize = 7;
constexpr int kThinFactor = 0;
constexpr double kBlurSigma = 4.0;

// out = clamp(Trunc(v + (v - mean) * k)) for every byte v and mean, with the
// product and the sum in extended precision. For a whole number v the sum
// can round onto an integer that the exact value misses, so the table keeps
// the exact arithmetic instead of splitting v off.
using SharpTable = std::array<std::uint8_t, 256 * 256>;

inline std::unique_ptr<SharpTable> MakeSharpTable(double k) {
  auto t = std::make_unique<SharpTable>();
  for (int v = 0; v < 256; ++v)
    for (int mean = 0; mean < 256; ++mean) (*t)[static_cast<std::size_t>(v * 256 + mean)] = SharpenByte(v, mean, k);
  return t;
}

// Weight map: the edge map as gray, 0 on an edge, then blurred.
inline TIEBitmap WeightMap(const TIEBitmap& src, double rate, int workers) {
  const int w = src.Width(), h = src.Height();
  TIEBitmap E(w, h, ie8g);
  {
    TIEBitmap edges;
    oracle::EdgeDetect_ShenCastan(src, edges, rate, kSmooth, kWindowSize, kThinFactor, true, workers);
    for (int y = 0; y < h; ++y) {
      const std::uint8_t* s = edges.GetScanLine(y);
      std::uint8_t* d = E.GetScanLine(y);
      for (int x = 0; x < w; ++x) d[x] = ((s[x >> 3] >> (7 - (x & 7))) & 1) ? 255 : 0;
    }
  }
  oracle::GaussianBlur16(E, kBlurSigma, workers);
  return E;
}

}  // namespace sharp
using namespace sharp;

inline std::uint8_t SharpenByte(int v, int mean, double k) {
  const long double r = static_cast<long double>(v) + static_cast<long double>(v - mean) * k;
  // Far outside the byte range the clamp decides; this also keeps a huge
  // factor from overflowing the conversion.
  if (r < 0) return 0;
  if (r >= 256) return 255;
  return static_cast<std::uint8_t>(static_cast<int>(r));
}

inline void AutoSharpBitmap(TIEBitmap& bmp, int Intensity, double Rate, const TSharpenProgress& progress = {},
                            int workers = 1) {
  const int w = bmp.Width(), h = bmp.Height();
  if (bmp.PixelFormat() != ie24RGB || w <= 0 || h <= 0) return;
  const TIEBitmap E = WeightMap(bmp, Rate, workers);

  // One table per sharpening factor that occurs; factor 0 copies the pixel.
  std::array<int, 256> tableOf{};
  std::vector<std::unique_ptr<SharpTable>> tables;
  {
    std::vector<long long> amounts;
    for (int e = 0; e < 256; ++e) {
      const long long amount =
          static_cast<long long>(std::nearbyint(static_cast<long double>(255 - e) / 255 * Intensity));
      auto it = std::find(amounts.begin(), amounts.end(), amount);
      if (it == amounts.end()) {
        amounts.push_back(amount);
        tables.push_back(amount == 0 ? nullptr : MakeSharpTable(static_cast<double>(amount) / 10));
        it = amounts.end() - 1;
      }
      tableOf[static_cast<std::size_t>(e)] = static_cast<int>(it - amounts.begin());
    }
  }

  TIEBitmap D;
  D.SetMinFileSize(bmp.MinFileSize());
  D.Allocate(w, h, ie24RGB);
  const std::size_t rowBytes = static_cast<std::size_t>(w) * 3;
  auto sharpenRows = [&](int y0, int y1) {
    std::vector<std::int32_t> cs(rowBytes), hs(rowBytes);
    for (int y = y0; y < y1; ++y) {
      const int ya = std::max(0, y - 2), yb = std::min(h - 1, y + 2);
      // Column sums of the neighbourhood rows, the centre row left out, then
      // the sums over the columns x-2, x-1, x+1, x+2 where all four exist.
      std::fill(cs.begin(), cs.end(), 0);
      for (int i = ya; i <= yb; ++i) {
        if (i == y) continue;
        const std::uint8_t* s = bmp.GetScanLine(i);
        for (std::size_t t = 0; t < rowBytes; ++t) cs[t] += s[t];
      }
      for (std::size_t t = 6; t + 6 < rowBytes; ++t) hs[t] = cs[t - 6] + cs[t - 3] + cs[t + 3] + cs[t + 6];
      const std::uint8_t* src = bmp.GetScanLine(y);
      const std::uint8_t* e = E.GetScanLine(y);
      std::uint8_t* dst = D.GetScanLine(y);
      for (int x = 0; x < w; ++x) {
        const SharpTable* tab = tables[static_cast<std::size_t>(tableOf[e[x]])].get();
        const std::size_t p = static_cast<std::size_t>(x) * 3;
        if (!tab) {
          std::memcpy(dst + p, src + p, 3);
          continue;
        }
        const int xa = std::max(0, x - 2), xb = std::min(w - 1, x + 2);
        const int count = (xb - xa) * (yb - ya);
        for (std::size_t c = 0; c < 3; ++c) {
          int mean = 0;
          if (count == 16) {
            mean = hs[p + c] >> 4;
          } else if (count > 0) {
            int sum = 0;
            for (int j = xa; j <= xb; ++j)
              if (j != x) sum += cs[static_cast<std::size_t>(j) * 3 + c];
            mean = sum / count;
          }
          dst[p + c] = (*tab)[static_cast<std::size_t>(src[p + c]) * 256 + static_cast<std::size_t>(mean)];
        }
      }
    }
  };
  // Rows go to the workers in blocks; progress is then sent for each row of
  // the block in order, as the row-by-row loop would send it.
  const int block = workers > 1 ? 8 * workers : 1;
  for (int y0 = 0; y0 < h; y0 += block) {
    const int y1 = std::min(h, y0 + block);
    ParallelFor(y0, y1, workers, sharpenRows);
    if (progress)
      for (int y = y0; y < y1; ++y)
        progress(static_cast<int>(static_cast<long double>(y) / h * 100));
  }
  bmp = std::move(D);
}


}  // namespace silbrix::oracle

namespace silbrix::oracle {

// Test images that reach the fast paths' corners: noise (dense Laplacian sign
// changes), photo-like texture, mostly black (long runs of zeros whose
// smoothing decays into tiny and subnormal values), flat, and hard-edged
// blocks (long chains), and mostly white with scattered darker pixels, some
// at the very ends of rows (an edge map before its blur).
enum class Kind { Noise, Photo, Dark, Flat, Blocks, Sparse };

inline void MakeImage(TIEBitmap& bmp, int w, int h, Kind kind, std::uint32_t seed) {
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

// Sizes from a single pixel up, odd widths that fit no vector, and both
// sides of the detector's 27-pixel embedding.
struct Size {
  int w, h;
};
inline constexpr Size kSizes[] = {{1, 1},  {1, 9},  {9, 1},   {2, 3},   {3, 2},  {5, 31},   {31, 5},  {17, 17},
                                  {26, 28}, {27, 27}, {33, 29}, {61, 40}, {130, 7}, {7, 130}, {203, 151}};
inline constexpr Kind kKinds[] = {Kind::Noise, Kind::Photo, Kind::Dark, Kind::Flat, Kind::Blocks, Kind::Sparse};

// FNV-1a over the visible bytes of every row.
inline std::uint64_t Hash(const TIEBitmap& b) {
  std::uint64_t hsh = 1469598103934665603ull;
  const std::size_t n = static_cast<std::size_t>((b.Width() * BitsPerPixel(b.PixelFormat()) + 7) / 8);
  for (int y = 0; y < b.Height(); ++y) {
    const std::uint8_t* s = b.GetScanLine(y);
    for (std::size_t x = 0; x < n; ++x) hsh = (hsh ^ s[x]) * 1099511628211ull;
  }
  return hsh;
}

}  // namespace silbrix::oracle
