#include "filters/ShenCastan.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <vector>

#include <emmintrin.h>

#include "filters/ParallelBands.h"

namespace silbrix {

namespace {

// Border of the detector around the image: 25 pixels of working border and
// 2 more in which the image is embedded.
constexpr int kBorder = 25;
constexpr int kEmbed = kBorder + 2;

int PosMod(int a, int m) {
  const int r = a % m;
  return r < 0 ? r + m : r;
}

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

void FillPadded(const TIEBitmap& src, Planes& p, int workers) {
  const int w = src.Width(), h = src.Height();
  const std::size_t nc = static_cast<std::size_t>(p.nc), uw = static_cast<std::size_t>(w);
  ParallelChunks(0, p.nr, workers, 64, [&](int i0, int i1, int) {
    std::vector<std::uint8_t> gray(uw);
    for (int i = i0; i < i1; ++i) {
      const TRGB* row = src.Row24(PosMod(i - kEmbed, h));
      for (std::size_t x = 0; x < uw; ++x)
        gray[x] = static_cast<std::uint8_t>((21 * row[x].r + 71 * row[x].g + 8 * row[x].b) / 100);
      std::uint8_t* d = &p.X[p.At(i, 0)];
      if (w >= kEmbed) {
        // Columns 0..26 take the image's last 27, then the image, then its
        // first 27 again.
        const std::size_t e = static_cast<std::size_t>(kEmbed);
        std::memcpy(d, &gray[uw - e], e);
        std::memcpy(d + e, gray.data(), uw);
        std::memcpy(d + e + uw, gray.data(), nc - e - uw);
        continue;
      }
      int sx = PosMod(-kEmbed, w);
      for (std::size_t j = 0; j < nc; ++j) {
        d[j] = gray[static_cast<std::size_t>(sx)];
        if (++sx == w) sx = 0;
      }
    }
  });
}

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

// Down the columns, X into S. Walking rows in order keeps memory access
// sequential; S first holds the causal part, which the upward pass turns
// into the output while it carries the anti-causal part in one line.
void SmoothColumns(Planes& p, const Recursive& f, int workers) {
  const int nr = p.nr;
  // Pieces stay wide: narrow column ranges make every row a jump to another
  // page, which costs more than the work between them.
  const int chunk = workers > 1 ? std::max(1536, (p.nc + 3 * workers - 1) / (3 * workers)) : p.nc;
  ParallelChunks(0, p.nc, workers, chunk, [&](int j0, int j1, int) {
    const int n = j1 - j0;
    {
      const std::uint8_t* x = &p.X[p.At(0, j0)];
      float* a = &p.S[p.At(0, j0)];
      for (int j = 0; j < n; ++j) a[j] = static_cast<float>(f.b1 * x[j]);
    }
    for (int i = 1; i < nr; ++i) {
      const std::uint8_t* x = &p.X[p.At(i, j0)];
      const float* prev = &p.S[p.At(i - 1, j0)];
      float* a = &p.S[p.At(i, j0)];
      for (int j = 0; j < n; ++j) a[j] = f.Causal(x[j], prev[j]);
    }
    std::vector<float> bNext(static_cast<std::size_t>(n));
    {
      const std::uint8_t* x = &p.X[p.At(nr - 1, j0)];
      for (int j = 0; j < n; ++j) bNext[static_cast<std::size_t>(j)] = static_cast<float>(f.b2 * x[j]);
    }
    for (int i = nr - 2; i >= 0; --i) {
      const std::uint8_t* x = &p.X[p.At(i, j0)];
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

// L of row i, from the finished S row (still in cache) and X.
void LaplacianRow(Planes& p, int i) {
  std::uint8_t* l = &p.L[p.At(i, 0)];
  std::memset(l, 0, static_cast<std::size_t>(p.nc));
  if (i < kBorder || i >= p.nr - kBorder) return;
  const float* s = &p.S[p.At(i, 0)];
  const std::uint8_t* x = &p.X[p.At(i, 0)];
  const int j1 = p.nc - kBorder;
  int j = kBorder;
  const __m128i one = _mm_set1_epi8(1), zero = _mm_setzero_si128();
  for (; j + 16 <= j1; j += 16) {
    const __m128i xb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + j));
    const __m128i lo = _mm_unpacklo_epi8(xb, zero), hi = _mm_unpackhi_epi8(xb, zero);
    auto xf = [&](__m128i w, bool high) {
      return _mm_cvtepi32_ps(high ? _mm_unpackhi_epi16(w, zero) : _mm_unpacklo_epi16(w, zero));
    };
    const __m128i m0 = _mm_castps_si128(_mm_cmpgt_ps(_mm_loadu_ps(s + j), xf(lo, false)));
    const __m128i m1 = _mm_castps_si128(_mm_cmpgt_ps(_mm_loadu_ps(s + j + 4), xf(lo, true)));
    const __m128i m2 = _mm_castps_si128(_mm_cmpgt_ps(_mm_loadu_ps(s + j + 8), xf(hi, false)));
    const __m128i m3 = _mm_castps_si128(_mm_cmpgt_ps(_mm_loadu_ps(s + j + 12), xf(hi, true)));
    const __m128i m = _mm_packs_epi16(_mm_packs_epi32(m0, m1), _mm_packs_epi32(m2, m3));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(l + j), _mm_and_si128(m, one));
  }
  for (; j < j1; ++j) l[j] = s[j] > static_cast<float>(x[j]) ? 1 : 0;
}

// Along the rows, S into S; both parts of a row are complete before the row
// is overwritten. Each row is a chain of dependent extended-precision steps,
// so eight rows run side by side to keep the unit busy.
void SmoothRows(Planes& p, const Recursive& f, int workers) {
  const int nc = p.nc;
  constexpr int kLanes = 8;
  struct Scratch {
    std::vector<float> a, b;
  };
  std::vector<Scratch> scratch(static_cast<std::size_t>(std::max(workers, 1)));
  ParallelChunks(0, p.nr, workers, 64, [&](int i0, int i1, int worker) {
    std::vector<float>& a = scratch[static_cast<std::size_t>(worker)].a;
    std::vector<float>& b = scratch[static_cast<std::size_t>(worker)].b;
    a.resize(static_cast<std::size_t>(nc) * kLanes);
    b.resize(a.size());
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
        LaplacianRow(p, i + r);
      }
    }
  });
}

// Mean of a window sum, a double; a sum of exactly 0 (which covers an empty
// part of the window) gives 0 without dividing.
double WindowMean(double sum, int count) {
  if (sum == 0) return 0;
  return static_cast<double>(static_cast<long double>(sum) / count);
}

// The same mean for an exact window sum, divided in double. The quotient of
// a double by a whole number n is a/n scaled; below the last kept bit its
// fraction is r/n for some 0 <= r < n, so for n < 2048 it lies at least
// 1/(2n) > 2^-12 units away from a half unless it is one. The extended
// division keeps 11 more bits (an error of at most 2^-12 units), so it never
// moves the value across the half way point, and rounding that result to a
// double gives the correctly rounded quotient, which is what the double
// division gives directly. The sums are at least 2^-45 and the count at most
// 2601, so the quotient is never subnormal.
double FastWindowMean(double sum, int count) {
  if (sum == 0) return 0;
  if (count >= 2048) return static_cast<double>(static_cast<long double>(sum) / count);
  return sum / count;
}

// float(m0 - m1) with the difference taken in extended precision. The
// double difference is the exact one rounded once; the extended one is
// within 2^-11 of a double's last unit of it. A float keeps 29 bits fewer,
// and rounding to float depends only on which side of the midpoint between
// two floats a value lies, so where the double's low 29 bits are more than
// 8 units from the midpoint pattern (1 and 28 zeros) both round alike. Zero
// is exact on both sides; results in the subnormal float range, huge ones
// and those near a midpoint take the extended route.
float Difference(double m0, double m1) {
  const double d = m0 - m1;
  std::uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  const auto low = static_cast<std::uint32_t>(bits) & 0x1FFFFFFFu;
  const double a = std::fabs(d);
  if ((d == 0 || (a >= 0x1p-126 && a < 0x1p100)) && low - (0x10000000u - 8u) > 16u) return static_cast<float>(d);
  return static_cast<float>(static_cast<long double>(m0) - m1);
}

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

// Bit k set where g[k] > x (in double, as the scalar comparison), k < 4.
inline int Above4(const float* g, __m128d x) {
  const __m128 v = _mm_loadu_ps(g);
  const int lo = _mm_movemask_pd(_mm_cmpgt_pd(_mm_cvtps_pd(v), x));
  const int hi = _mm_movemask_pd(_mm_cmpgt_pd(_mm_cvtps_pd(_mm_movehl_ps(v, v)), x));
  return lo | hi << 2;
}

// The gradient over the window, G = mean(S where L = 0) - mean(S where L != 0).
//
// The sums are doubles gathered position by position in extended precision.
// For the values a smoothed byte image holds, every partial sum is exact:
// each value is a multiple of 2^-f and the window total stays below
// 2^(53-f). Then the sums, in any order, are those exact sums, so column
// sums slide down the rows in doubles at O(1) per pixel and a window sum is
// the sum of its column sums. A window holding any other value (tiny,
// negative, 256 or more, not finite) is summed position by position as the
// general rule says.
class Gradient {
 public:
  Gradient(const Planes& p, int half) : p_(p), h_(half) {
    side_ = 2 * h_ + 1;
    const long long count = static_cast<long long>(side_) * side_;
    int bits = 0;
    while ((1LL << bits) < count) ++bits;
    const int frac = 53 - 8 - bits;  // values below 2^8 = 256
    minExact_ = std::ldexp(1.0f, 23 - frac);
  }

  // Rows [i0, i1) of the interior.
  void Rows(int i0, int i1, GradientBand& band) const {
    const int nc = p_.nc, h = h_;
    const int c0 = kBorder - h, c1 = nc - kBorder + h;  // columns any window reaches
    const std::size_t width = static_cast<std::size_t>(c1 - c0);
    // Per column of the window's rows: sum of all exact values, of those
    // where L != 0, and the counts of L != 0 (low 16 bits) and of values
    // that are not exact (high bits).
    std::vector<double> colAll(width, 0.0), colOne(width, 0.0);
    std::vector<std::int32_t> colCnt(width, 0);
    for (int i = i0 - h; i <= i0 + h; ++i) Slide(i, -1, c0, width, colAll.data(), colOne.data(), colCnt.data());
    const int interior0 = kBorder, interior1 = nc - kBorder;
    const __m128i zero = _mm_setzero_si128();
    double vmin = band.vmin, vmax = band.vmax;
    std::vector<int> found(static_cast<std::size_t>(interior1 - interior0) + 4);
    band.first = i0;
    // At most every interior position is an entry: reserving that much
    // only reserves address space; pages are touched as entries arrive.
    band.g.reserve(static_cast<std::size_t>(i1 - i0) * static_cast<std::size_t>(interior1 - interior0));
    band.col.reserve(band.g.capacity());
    band.rowEnd.reserve(static_cast<std::size_t>(i1 - i0));
    for (int i = i0; i < i1; ++i) {
      if (i > i0) Slide(i + h, i - h - 1, c0, width, colAll.data(), colOne.data(), colCnt.data());
      const float* s = &p_.S[p_.At(i, 0)];
      const float* sUp = &p_.S[p_.At(i - 1, 0)];
      const float* sDn = &p_.S[p_.At(i + 1, 0)];
      const std::uint8_t* l = &p_.L[p_.At(i, 0)];
      const std::uint8_t* lUp = &p_.L[p_.At(i - 1, 0)];
      const std::uint8_t* lDn = &p_.L[p_.At(i + 1, 0)];
      auto candidate = [&](int j) {
        if (!l[j]) return false;
        if (lDn[j] == 0) return sDn[j] > sUp[j];
        if (l[j + 1] == 0) return s[j + 1] > s[j - 1];
        if (lUp[j] == 0) return sDn[j] < sUp[j];
        if (l[j - 1] == 0) return s[j + 1] < s[j - 1];
        return false;
      };
      auto emit = [&](int j) {
        const float v = Value(i, j, c0, colAll.data(), colOne.data(), colCnt.data());
        vmin = std::min(vmin, static_cast<double>(v));
        vmax = std::max(vmax, static_cast<double>(v));
        if (v != 0) band.g.push_back(v), band.col.push_back(j);
      };
      // Four positions at a time: the first matching rule of each position
      // as masks, the same comparisons as the scalar rules (false for NaN).
      int j = interior0, nFound = 0;
      for (; j + 4 <= interior1; j += 4) {
        const __m128i lc = Nonzero4(l + j, zero), ld = Nonzero4(lDn + j, zero), lu = Nonzero4(lUp + j, zero);
        const __m128i lr = Nonzero4(l + j + 1, zero), ll = Nonzero4(l + j - 1, zero);
        if (_mm_movemask_epi8(lc) == 0) continue;
        const __m128 vDn = _mm_loadu_ps(sDn + j), vUp = _mm_loadu_ps(sUp + j);
        const __m128 vR = _mm_loadu_ps(s + j + 1), vL = _mm_loadu_ps(s + j - 1);
        const __m128i r1 = _mm_andnot_si128(ld, _mm_castps_si128(_mm_cmpgt_ps(vDn, vUp)));
        const __m128i r2 = _mm_and_si128(ld, _mm_andnot_si128(lr, _mm_castps_si128(_mm_cmpgt_ps(vR, vL))));
        const __m128i dlr = _mm_and_si128(ld, lr);
        const __m128i r3 = _mm_and_si128(dlr, _mm_andnot_si128(lu, _mm_castps_si128(_mm_cmplt_ps(vDn, vUp))));
        const __m128i r4 =
            _mm_and_si128(_mm_and_si128(dlr, lu), _mm_andnot_si128(ll, _mm_castps_si128(_mm_cmplt_ps(vR, vL))));
        const __m128i cand = _mm_and_si128(lc, _mm_or_si128(_mm_or_si128(r1, r2), _mm_or_si128(r3, r4)));
        // Gathered without branching, then computed in a second loop whose
        // iterations (each with two divisions) overlap.
        const int bits = _mm_movemask_ps(_mm_castsi128_ps(cand));
        for (int k = 0; k < 4; ++k) {
          found[static_cast<std::size_t>(nFound)] = j + k;
          nFound += (bits >> k) & 1;
        }
      }
      for (; j < interior1; ++j)
        if (candidate(j)) found[static_cast<std::size_t>(nFound++)] = j;
      for (int n = 0; n < nFound; ++n) emit(found[static_cast<std::size_t>(n)]);
      band.rowEnd.push_back(band.g.size());
    }
    band.vmin = vmin, band.vmax = vmax;
  }

 private:
  static __m128i Nonzero4(const std::uint8_t* q, __m128i zero) {
    std::int32_t w;
    std::memcpy(&w, q, 4);
    const __m128i b = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(w), zero), zero);
    return _mm_xor_si128(_mm_cmpeq_epi32(b, zero), _mm_set1_epi32(-1));
  }

  // Adds row `in` to the column sums and takes row `out` (if >= 0) away.
  // Every step is exact, so the order of the additions does not matter.
  void Slide(int in, int out, int c0, std::size_t width, double* all, double* one, std::int32_t* cnt) const {
    const float* sIn = &p_.S[p_.At(in, c0)];
    const std::uint8_t* lIn = &p_.L[p_.At(in, c0)];
    const float* sOut = out >= 0 ? &p_.S[p_.At(out, c0)] : nullptr;
    const std::uint8_t* lOut = out >= 0 ? &p_.L[p_.At(out, c0)] : nullptr;
    const __m128i zero = _mm_setzero_si128();
    const __m128 minE = _mm_set1_ps(minExact_), top = _mm_set1_ps(256.0f);
    std::size_t k = 0;
    for (; k + 4 <= width; k += 4) {
      __m128d a0, a1, o0, o1;
      __m128i c;
      Convert4(sIn + k, lIn + k, zero, minE, top, a0, a1, o0, o1, c);
      if (sOut) {
        __m128d b0, b1, p0, p1;
        __m128i d;
        Convert4(sOut + k, lOut + k, zero, minE, top, b0, b1, p0, p1, d);
        a0 = _mm_sub_pd(a0, b0), a1 = _mm_sub_pd(a1, b1), o0 = _mm_sub_pd(o0, p0), o1 = _mm_sub_pd(o1, p1);
        c = _mm_sub_epi32(c, d);
      }
      _mm_storeu_pd(all + k, _mm_add_pd(_mm_loadu_pd(all + k), a0));
      _mm_storeu_pd(all + k + 2, _mm_add_pd(_mm_loadu_pd(all + k + 2), a1));
      _mm_storeu_pd(one + k, _mm_add_pd(_mm_loadu_pd(one + k), o0));
      _mm_storeu_pd(one + k + 2, _mm_add_pd(_mm_loadu_pd(one + k + 2), o1));
      auto* ck = reinterpret_cast<__m128i*>(cnt + k);
      _mm_storeu_si128(ck, _mm_add_epi32(_mm_loadu_si128(ck), c));
    }
    for (; k < width; ++k) {
      double a, o;
      std::int32_t c;
      Convert1(sIn[k], lIn[k], a, o, c);
      if (sOut) {
        double b, q;
        std::int32_t d;
        Convert1(sOut[k], lOut[k], b, q, d);
        a -= b, o -= q, c -= d;
      }
      all[k] += a, one[k] += o, cnt[k] += c;
    }
  }

  bool Exact(float v) const { return v == 0 || (v >= minExact_ && v < 256.0f); }

  void Convert1(float v, std::uint8_t l, double& a, double& o, std::int32_t& c) const {
    const bool exact = Exact(v);
    a = exact ? static_cast<double>(v) : 0.0;
    o = l ? a : 0.0;
    c = (l ? 1 : 0) + (exact ? 0 : 65536);
  }

  static void Convert4(const float* s, const std::uint8_t* l, __m128i zero, __m128 minE, __m128 top, __m128d& a0,
                       __m128d& a1, __m128d& o0, __m128d& o1, __m128i& c) {
    const __m128 v = _mm_loadu_ps(s);
    const __m128i lm = Nonzero4(l, zero);
    const __m128 exact =
        _mm_or_ps(_mm_cmpeq_ps(v, _mm_setzero_ps()), _mm_and_ps(_mm_cmpge_ps(v, minE), _mm_cmplt_ps(v, top)));
    const __m128 va = _mm_and_ps(v, exact);
    const __m128 vo = _mm_and_ps(va, _mm_castsi128_ps(lm));
    a0 = _mm_cvtps_pd(va), a1 = _mm_cvtps_pd(_mm_movehl_ps(va, va));
    o0 = _mm_cvtps_pd(vo), o1 = _mm_cvtps_pd(_mm_movehl_ps(vo, vo));
    c = _mm_add_epi32(_mm_and_si128(lm, _mm_set1_epi32(1)),
                      _mm_andnot_si128(_mm_castps_si128(exact), _mm_set1_epi32(65536)));
  }

  float Value(int i, int j, int c0, const double* all, const double* one, const std::int32_t* cnt) const {
    // Exact sums: pairs side by side, in any order.
    __m128d vAll = _mm_setzero_pd(), vOne = _mm_setzero_pd();
    std::int32_t n = 0;
    int x = j - h_ - c0;
    const int xEnd = j + h_ - c0;
    for (; x + 1 <= xEnd; x += 2) {
      vAll = _mm_add_pd(vAll, _mm_loadu_pd(all + x));
      vOne = _mm_add_pd(vOne, _mm_loadu_pd(one + x));
      n += cnt[x] + cnt[x + 1];
    }
    double sAll = _mm_cvtsd_f64(_mm_add_sd(vAll, _mm_unpackhi_pd(vAll, vAll)));
    double sOne = _mm_cvtsd_f64(_mm_add_sd(vOne, _mm_unpackhi_pd(vOne, vOne)));
    if (x == xEnd) sAll += all[x], sOne += one[x], n += cnt[x];
    const int wL = n & 0xFFFF, wBad = n >> 16;
    double m0, m1;
    if (wBad == 0) {
      m0 = FastWindowMean(sAll - sOne, side_ * side_ - wL);
      m1 = FastWindowMean(sOne, wL);
    } else {
      PositionByPosition(i, j, m0, m1);
    }
    return Difference(m0, m1);
  }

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
  int h_, side_;
  float minExact_;
};

struct Thresholds {
  double high, low;
};

// Row ranges of the interior, `count` bands.
struct Bands {
  int count, first, span;
  int Begin(int b) const { return first + static_cast<int>(static_cast<long long>(span) * b / count); }
};

// The histogram bin Trunc((g - vmin) * scale), clamped, of the extended
// computation. The double computation is within 2^-43 of the extended one
// (both are within a few units of their last place of the exact value, which
// lies in [0, 256)); where it is further than 2^-40 from a whole number both
// truncate alike, elsewhere the extended computation decides.
struct Binner {
  double vmin, scale;
  long long Exact(float g) const {
    const long long bin = static_cast<long long>((static_cast<long double>(g) - vmin) * scale);
    return std::clamp<long long>(bin, 0, 255);
  }
  static constexpr double kTol = 0x1p-40;
  long long operator()(float g) const {
    const double q = (static_cast<double>(g) - vmin) * scale;
    if (q >= 0 && q < 255) {
      const auto t = static_cast<long long>(q);
      const double f = static_cast<double>(t);
      if (q - f > kTol && f + 1 - q > kTol) return t;
    }
    return Exact(g);
  }
};

Thresholds FindThresholds(const std::vector<GradientBand>& bands, long long interior, int nr, int nc, double ratio,
                          bool hysteresis, int workers) {
  // vmin and vmax start from |G(20, 20)|, a border position and so 0, and
  // every non-candidate of the interior is 0 as well.
  double vmin = 0, vmax = 0;
  for (const auto& b : bands) {
    vmin = std::min(vmin, b.vmin);
    vmax = std::max(vmax, b.vmax);
  }
  const double scale = static_cast<double>(256.0L / (static_cast<long double>(vmax) - vmin + 1));
  const Binner bin{vmin, scale};

  std::vector<std::array<long long, 256>> part(bands.size());
  ParallelChunks(0, static_cast<int>(bands.size()), workers, 1, [&](int b0, int b1, int) {
    for (int b = b0; b < b1; ++b) {
      auto& hist = part[static_cast<std::size_t>(b)];
      hist.fill(0);
      const std::vector<float>& gs = bands[static_cast<std::size_t>(b)].g;
      std::size_t e = 0;
      // Four values at a time through the double computation of Binner;
      // a group with any value near a bin boundary goes value by value.
      const __m128d vmin2 = _mm_set1_pd(vmin), scale2 = _mm_set1_pd(scale), zero = _mm_setzero_pd(),
                    top = _mm_set1_pd(255), one = _mm_set1_pd(1), tol = _mm_set1_pd(Binner::kTol);
      auto lane2 = [&](__m128d g, __m128i& t) {
        const __m128d q = _mm_mul_pd(_mm_sub_pd(g, vmin2), scale2);
        t = _mm_cvttpd_epi32(q);
        const __m128d f = _mm_cvtepi32_pd(t);
        const __m128d ok = _mm_and_pd(_mm_and_pd(_mm_cmpge_pd(q, zero), _mm_cmplt_pd(q, top)),
                                      _mm_and_pd(_mm_cmpgt_pd(_mm_sub_pd(q, f), tol),
                                                 _mm_cmpgt_pd(_mm_sub_pd(_mm_add_pd(f, one), q), tol)));
        return _mm_movemask_pd(ok);
      };
      for (; e + 4 <= gs.size(); e += 4) {
        const __m128 v = _mm_loadu_ps(&gs[e]);
        __m128i t0, t1;
        const int ok = lane2(_mm_cvtps_pd(v), t0) | lane2(_mm_cvtps_pd(_mm_movehl_ps(v, v)), t1) << 2;
        if (ok == 15) {
          ++hist[static_cast<std::size_t>(_mm_cvtsi128_si32(t0))];
          ++hist[static_cast<std::size_t>(_mm_cvtsi128_si32(_mm_shuffle_epi32(t0, 1)))];
          ++hist[static_cast<std::size_t>(_mm_cvtsi128_si32(t1))];
          ++hist[static_cast<std::size_t>(_mm_cvtsi128_si32(_mm_shuffle_epi32(t1, 1)))];
        } else {
          for (std::size_t k = 0; k < 4; ++k) ++hist[static_cast<std::size_t>(bin(gs[e + k]))];
        }
      }
      for (; e < gs.size(); ++e) ++hist[static_cast<std::size_t>(bin(gs[e]))];
    }
  });
  std::array<long long, 256> hist{};
  long long nonzero = 0;
  for (const auto& h : part)
    for (int k = 0; k < 256; ++k) hist[static_cast<std::size_t>(k)] += h[static_cast<std::size_t>(k)], nonzero += h[static_cast<std::size_t>(k)];
  hist[static_cast<std::size_t>(bin.Exact(0.0f))] += interior - nonzero;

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

// Chain marks while walking. Before the walks every position is classified
// once: blocked (G = 0, no walk enters it), or open and strong (G > low) or
// weak. "Ends at once" is then a test of one bit of M, and a walk never
// reads the gradient. A marked position is 1 (strong, an edge) or kWeak; at
// the end only 1 is an edge.
constexpr std::uint8_t kBlocked = 2, kOpenStrong = 0x40, kOpenWeak = 0x41, kOpen = 0x40, kWeak = 0x81;

// The marks as the plain walk leaves them: 1, 255 for weak, 0 elsewhere.
std::uint8_t PlainMark(std::uint8_t m) { return m == 1 ? 1 : (m == kWeak ? 255 : 0); }

// Marks the chains. A walk is a single path: it moves on to the first
// neighbour that does not end at once and never comes back, so it is a loop
// whatever the chain's length. A walk only enters positions with G != 0,
// which all lie in the interior, 25 positions from every side: no neighbour
// of one is outside the padded image, so the walk tests no bounds.
//
// Seeds are the positions with G > high in reading order. A position with
// G = 0 ends its walk at once, so only the gradient's entries (its non-zero
// values, in reading order) can start one.
void MarkChains(Planes& p, const std::vector<GradientBand>& bands, const Thresholds& t, int thin, int workers) {
  const std::size_t area = static_cast<std::size_t>(p.nr) * static_cast<std::size_t>(p.nc);
  std::uint8_t* M = p.M.data();
  std::memset(M, kBlocked, area);
  ParallelChunks(0, static_cast<int>(bands.size()), workers, 1, [&](int b0, int b1, int) {
    for (int b = b0; b < b1; ++b) {
      const GradientBand& band = bands[static_cast<std::size_t>(b)];
      std::size_t e = 0;
      for (std::size_t r = 0; r < band.rowEnd.size(); ++r) {
        std::uint8_t* m = M + p.At(band.first + static_cast<int>(r), 0);
        for (; e < band.rowEnd[r]; ++e) m[band.col[e]] = band.g[e] > t.low ? kOpenStrong : kOpenWeak;
      }
    }
  });
  const std::size_t unc = static_cast<std::size_t>(p.nc);
  // Neighbour n of the search order, as a step in the plane.
  const std::size_t step[8] = {1, std::size_t(-1), unc + 1, unc, unc - 1, std::size_t(-1) - unc, 0 - unc, 1 - unc};
  std::vector<std::size_t> path;
  auto walk = [&](std::size_t q) {
    path.clear();
    if (!(M[q] & kOpen)) return;
    for (;;) {
      // A walk along a column needs a new row every step: fetch a few rows
      // ahead either way.
      __builtin_prefetch(M + q + 4 * unc);
      __builtin_prefetch(M + q - 4 * unc);
      M[q] = M[q] == kOpenStrong ? 1 : kWeak;
      if (thin > 0) path.push_back(q);
      // Bit n set where neighbour n is still open; the first one wins.
      const std::uint8_t* up = M + q - unc;
      const std::uint8_t* mid = M + q;
      const std::uint8_t* dn = M + q + unc;
      auto o = [](std::uint8_t m) { return static_cast<unsigned>(m & kOpen) >> 6; };
      const unsigned open = o(mid[1]) | o(mid[-1]) << 1 | o(dn[1]) << 2 | o(dn[0]) << 3 | o(dn[-1]) << 4 |
                            o(up[-1]) << 5 | o(up[0]) << 6 | o(up[1]) << 7;
      if (open == 0) break;
      q += step[__builtin_ctz(open)];
    }
    // Thinning: every position after the seed that has a successor and
    // whose depth is not a multiple of the factor is dropped.
    if (thin > 0)
      for (std::size_t d = 1; d + 1 < path.size(); ++d)
        if (d % static_cast<std::size_t>(thin) != 0) M[path[d]] = kWeak;
  };
  const __m128d high = _mm_set1_pd(t.high);
  for (const GradientBand& band : bands) {
    std::size_t e = 0;
    for (std::size_t r = 0; r < band.rowEnd.size(); ++r) {
      const std::size_t row = p.At(band.first + static_cast<int>(r), 0);
      const std::size_t end = band.rowEnd[r];
      for (; e + 4 <= end; e += 4) {
        int bits = Above4(&band.g[e], high);
        while (bits) {
          const int k = __builtin_ctz(static_cast<unsigned>(bits));
          bits &= bits - 1;
          walk(row + static_cast<std::size_t>(band.col[e + static_cast<std::size_t>(k)]));
        }
      }
      for (; e < end; ++e)
        if (band.g[e] > t.high) walk(row + static_cast<std::size_t>(band.col[e]));
    }
  }
}

// Runs steps up to the chain marks; p.M then holds 1 on an edge.
void Detect(const TIEBitmap& Source, Planes& p, double Ratio, double Smooth, int WindowSize, int ThinFactor,
            bool DoHysteresis, int workers, TShenCastanTrace* trace) {
  const int w = Source.Width(), h = Source.Height();
  if (Source.PixelFormat() != ie24RGB || w <= 0 || h <= 0)
    throw std::invalid_argument("Shen-Castan edge detection needs a non-empty 24-bit image");
  // A window wider than the border would reach outside the padded image. A
  // negative size is read as the centre alone.
  const int half = std::clamp(WindowSize, 0, 50) / 2;

  p.nr = h + 2 * kEmbed;
  p.nc = w + 2 * kEmbed;
  const std::size_t area = static_cast<std::size_t>(p.nr) * static_cast<std::size_t>(p.nc);
  p.X.Allocate(area);
  p.S.Allocate(area);
  p.L.Allocate(area);

  FillPadded(Source, p, workers);
  const Recursive filter(Smooth);
  SmoothColumns(p, filter, workers);
  SmoothRows(p, filter, workers);  // and the Laplacian sign of each finished row
  if (trace) trace->nr = p.nr, trace->nc = p.nc, trace->S = p.S.Copy(), trace->L = p.L.Copy();

  // X is done with; the gradient is kept sparse.
  p.X.Free();
  const Gradient gradient(p, half);
  const int rows = p.nr - 2 * kBorder;
  // Bands of about 128 rows, taken by the workers as they become free; each
  // starts its window sums afresh, which costs a few rows per band.
  const Bands bands{std::max(1, rows / 128), kBorder, rows};
  std::vector<GradientBand> found(static_cast<std::size_t>(bands.count));
  ParallelChunks(0, bands.count, workers, 1, [&](int b0, int b1, int) {
    for (int b = b0; b < b1; ++b) gradient.Rows(bands.Begin(b), bands.Begin(b + 1), found[static_cast<std::size_t>(b)]);
  });
  p.S.Free();
  if (trace) {
    trace->G.assign(area, 0.0f);
    for (const auto& band : found) {
      std::size_t e = 0;
      for (std::size_t r = 0; r < band.rowEnd.size(); ++r)
        for (; e < band.rowEnd[r]; ++e) trace->G[p.At(band.first + static_cast<int>(r), band.col[e])] = band.g[e];
    }
  }

  const long long interior = static_cast<long long>(rows) * (p.nc - 2 * kBorder);
  const Thresholds t = FindThresholds(found, interior, p.nr, p.nc, Ratio, DoHysteresis, workers);
  // The chain marks take over the sign plane's memory.
  p.M = std::move(p.L);
  MarkChains(p, found, t, ThinFactor, workers);
  if (trace) {
    trace->high = t.high, trace->low = t.low, trace->M = p.M.Copy();
    for (auto& m : trace->M) m = PlainMark(m);
  }
}

// Bit-reversed bytes: bit k of the mask is pixel k, which a 1-bit row keeps
// in bit 7 - k.
constexpr std::array<std::uint8_t, 256> kReverse = [] {
  std::array<std::uint8_t, 256> r{};
  for (int v = 0; v < 256; ++v) {
    int o = 0;
    for (int b = 0; b < 8; ++b)
      if (v & (1 << b)) o |= 0x80 >> b;
    r[static_cast<std::size_t>(v)] = static_cast<std::uint8_t>(o);
  }
  return r;
}();

}  // namespace

// Weak positions that no strong chain claimed are no edges (M = 255 -> 0);
// the edge plane is white where M is 0, so a pixel is an edge where M is 1.
// Cropping reads the plane one row and one column further on, so column 0
// and the last row stay white.
void EdgeDetect_ShenCastan(const TIEBitmap& Source, TIEBitmap& Edges, double Ratio, double Smooth, int WindowSize,
                           int ThinFactor, bool DoHysteresis, int workers, TShenCastanTrace* trace) {
  Planes p;
  Detect(Source, p, Ratio, Smooth, WindowSize, ThinFactor, DoHysteresis, workers, trace);
  const int w = Source.Width(), h = Source.Height();
  Edges.Allocate(w, h, ie1g);
  const std::size_t full = static_cast<std::size_t>(w) / 8;
  const auto tail = static_cast<std::uint8_t>(0xFF00 >> (w & 7));  // bits of the pixels in a last, partial byte
  const __m128i one = _mm_set1_epi8(1);
  for (int y = 0; y < h; ++y) {
    std::uint8_t* d = Edges.GetScanLine(y);
    if (y == h - 1) {
      std::memset(d, 0xFF, full);
      if (w & 7) d[full] = tail;
      continue;
    }
    const std::uint8_t* m = &p.M[p.At(y + kEmbed, kEmbed)];
    std::size_t b = 0;
    for (; b + 2 <= full; b += 2) {
      const int edge = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(m + 8 * b)), one));
      d[b] = static_cast<std::uint8_t>(~kReverse[static_cast<std::size_t>(edge & 0xFF)]);
      d[b + 1] = static_cast<std::uint8_t>(~kReverse[static_cast<std::size_t>(edge >> 8)]);
    }
    for (int x = static_cast<int>(8 * b); x < w; ++x)
      if (m[x] != 1) d[x >> 3] = static_cast<std::uint8_t>(d[x >> 3] | (0x80 >> (x & 7)));
    d[0] |= 0x80;
  }
}

void EdgeDetect_ShenCastanGray(const TIEBitmap& Source, TIEBitmap& Edges, double Ratio, double Smooth,
                               int WindowSize, int ThinFactor, bool DoHysteresis, int workers) {
  Planes p;
  Detect(Source, p, Ratio, Smooth, WindowSize, ThinFactor, DoHysteresis, workers, nullptr);
  const int w = Source.Width(), h = Source.Height();
  Edges.Allocate(w, h, ie8g);
  ParallelChunks(0, h, workers, 256, [&](int y0, int y1, int) {
    const __m128i one = _mm_set1_epi8(1);
    for (int y = y0; y < y1; ++y) {
      std::uint8_t* d = Edges.GetScanLine(y);
      if (y == h - 1) {
        std::memset(d, 255, static_cast<std::size_t>(w));
        continue;
      }
      const std::uint8_t* m = &p.M[p.At(y + kEmbed, kEmbed)];
      int x = 0;
      for (; x + 16 <= w; x += 16) {
        const __m128i edge = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(m + x)), one);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + x), _mm_xor_si128(edge, _mm_set1_epi8(-1)));
      }
      for (; x < w; ++x) d[x] = m[x] == 1 ? 0 : 255;
      d[0] = 255;
    }
  });
}

namespace shencastan_detail {
double WindowMean(double sum, int count) { return FastWindowMean(sum, count); }
float Difference(double m0, double m1) { return silbrix::Difference(m0, m1); }
long long HistogramBin(float g, double vmin, double scale) { return Binner{vmin, scale}(g); }
}  // namespace shencastan_detail

}  // namespace silbrix
