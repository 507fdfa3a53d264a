// Area-coverage resampling: source and target pixel boundaries are merged
// into segments along each axis, and every pair of an x and a y segment adds
// one sample of its source pixel to its target pixel, weighted by the
// segment's area. Where an axis grows, the sample is interpolated at the
// segment's end.
//
// The result is defined by extended-precision arithmetic. The work is done
// in double precision (single where that is provably exact), two or four
// samples per SSE2 instruction, and every value that is rounded to an
// integer (the cubic row results when both axes grow, and each target
// sample) is either provably equal to its extended-precision counterpart or
// redone in extended precision (see ResampleAreaPlan.h). Each source row's x samples
// are computed once and kept in a small ring while the target rows that use
// them are made.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include "core/ResampleAreaExact.h"
#include "core/ResampleAreaPlan.h"
#include "core/ResampleImpl.h"
#include "core/Simd.h"

namespace silbrix {

namespace area_detail {

// out[j] = clamp(Round(v[j] x f), 0, 255), for products below 2^31.
template <class T>
void RoundAll(const T* v, T f, std::uint8_t* out, std::size_t n) {
  std::size_t j = 0;
#if SILBRIX_SSE2
  using S = Simd<T>;
  const typename S::V vf = S::Set1(f);
  for (; j + 8 <= n; j += 8) _mm_storel_epi64(reinterpret_cast<__m128i*>(out + j), S::Bytes8(v + j, vf));
#endif
  for (; j < n; ++j) out[j] = ClampByte(RoundFast(static_cast<double>(v[j] * f)));
}

#if SILBRIX_SSE2
// Cubic x samples in single precision (exact mode only), one segment at a
// time: the C channels of each of its four source pixels are one 4-wide
// load from the converted row v (which has slack after its last pixel),
// and the segment's C results one 4-wide store (the fourth lane of a
// 3-channel pixel lands on the next segment's first sample, stored after
// it, or in the ring row's slack). A segment that ends on a source boundary
// (weights 0 0 1 0) gives that pixel exactly, needing no clamp or rounding.
template <int C, class T>
void Plan<C, T>::RowBySegment(const float* v, float* out) const {
  for (std::size_t i = 0; i < segX.size(); ++i) {
    const int* o = segOff.data() + 4 * i;
    __m128 x;
    if (segUnit[i]) {
      x = _mm_loadu_ps(v + o[2]);
    } else {
      const __m128 w = _mm_loadu_ps(segW.data() + 4 * i);
      x = _mm_mul_ps(_mm_shuffle_ps(w, w, 0x00), _mm_loadu_ps(v + o[0]));
      x = _mm_add_ps(x, _mm_mul_ps(_mm_shuffle_ps(w, w, 0x55), _mm_loadu_ps(v + o[1])));
      x = _mm_add_ps(x, _mm_mul_ps(_mm_shuffle_ps(w, w, 0xaa), _mm_loadu_ps(v + o[2])));
      x = Simd<float>::Clamp(_mm_add_ps(x, _mm_mul_ps(_mm_shuffle_ps(w, w, 0xff), _mm_loadu_ps(v + o[3]))));
      if (roundRows) x = Simd<float>::Round(x);
    }
    _mm_storeu_ps(out + C * i, x);
  }
}
#endif

// The x samples of every x segment for source row r.
template <int C, class T>
void Plan<C, T>::Row(int r, T* out, std::vector<T>& rowT) const {
  const std::uint8_t* row = src.GetScanLine(r);
  const std::size_t nx = segX.size() * C;
  if (!ex) {
    for (std::size_t j = 0; j < nx; ++j) out[j] = row[off[1][j]];
  } else if (!bicubic) {
    for (std::size_t j = 0; j < nx; ++j) {
      const T a = row[off[1][j]], b = row[off[2][j]];
      out[j] = a + wx[2][j] * (b - a);
    }
  } else {
    // The row's bytes converted once, for the four gathers per sample.
    T* v = rowT.data();
    for (std::size_t i = 0; i < static_cast<std::size_t>(W) * C; ++i) v[i] = row[i];
#if SILBRIX_SSE2
    if constexpr (std::is_same_v<T, float> && C >= 3) return RowBySegment(v, out);
#endif
    std::size_t j = 0;
#if SILBRIX_SSE2
    using S = Simd<T>;
    for (; j + S::N <= nx; j += S::N) {
      typename S::V t[4];
      for (int k = 0; k < 4; ++k) t[k] = S::Mul(S::Load(wx[k].data() + j), S::Gather(v, off[k].data() + j));
      // Same order as below: ((t0 + t1) + t2) + t3, then the clamp.
      typename S::V sum = S::Clamp(S::Add(S::Add(S::Add(t[0], t[1]), t[2]), t[3]));
      if (roundRows && exact) sum = S::Round(sum);
      S::Store(out + j, sum);
    }
#endif
    for (; j < nx; ++j) {
      const T s = wx[0][j] * v[off[0][j]] + wx[1][j] * v[off[1][j]] + wx[2][j] * v[off[2][j]] + wx[3][j] * v[off[3][j]];
      out[j] = s < 0 ? 0 : (s > 255 ? 255 : s);
      if (roundRows && exact) out[j] = static_cast<T>(RoundFast(static_cast<double>(out[j])));
    }
    if (roundRows && !exact) {
      for (std::size_t i = 0; i < nx; ++i) {
        const double s = out[i];
        out[i] = static_cast<T>(RoundFast(s));
        if (NearHalf(s, rowMargin)) out[i] = static_cast<T>(ExactRow(i / C, r, static_cast<int>(i % C)));
      }
    }
  }
}

// The working state of one band of target rows: a ring of the fast x samples
// of the last eight source rows, a second ring of extended-precision rows
// for the samples that are redone, and the sums of the target row being
// made. Each target row is computed the same way whatever the band, so bands
// may run in any order or side by side.
template <int C, class T>
class Band {
 public:
  explicit Band(const Plan<C, T>& plan)
      : p_(plan),
        nx_(plan.segX.size() * C),
        // Rows of the ring have slack for the 4-wide stores of RowBySegment.
        pitch_(nx_ + 4),
        ring_(8 * pitch_),
        rowT_(static_cast<std::size_t>(plan.W) * C + 4),
        terms_(nx_),
        acc_(static_cast<std::size_t>(plan.W2) * C) {}

  // Target rows y0 .. y1 - 1.
  void Run(int y0, int y1, const std::function<void(int)>& rowDone) {
    for (int ty = y0; ty < y1; ++ty) {
      if (!p_.oneToOneX) std::fill(acc_.begin(), acc_.end(), T(0));
      const int first = p_.firstY[static_cast<std::size_t>(ty)], last = p_.firstY[static_cast<std::size_t>(ty) + 1];
      for (int k = first; k < last; ++k) {
        // With one x segment per target column, the first y segment's terms
        // are the sums themselves (0 + t is t).
        const bool direct = p_.oneToOneX && k == first;
        Terms(static_cast<std::size_t>(k), direct ? acc_.data() : terms_.data());
        if (!direct) Accumulate();
      }
      Finish(ty, p_.dst.GetScanLine(ty));
      if (rowDone) rowDone(ty);
    }
  }

 private:
  using ExactRowRef = typename Plan<C, T>::ExactRowRef;

  const T* RowX(int r) {
    r = std::clamp(r, 0, p_.H - 1);
    T* out = ring_.data() + static_cast<std::size_t>(r & 7) * pitch_;
    if (tag_[r & 7] != r) {
      tag_[r & 7] = r;
      p_.Row(r, out, rowT_);
    }
    return out;
  }

  // For the samples redone in extended precision: whole-number x samples
  // (source values, or rounded cubic rows) are exact in the fast ring;
  // others come from the ring of extended-precision rows, each filled once
  // when first needed.
  ExactRowRef RowRef(int r) {
    r = std::clamp(r, 0, p_.H - 1);
    ExactRowRef x;
    x.r = r;
    if (p_.roundRows || !p_.ex) {
      if (tag_[r & 7] == r) x.fast = ring_.data() + static_cast<std::size_t>(r & 7) * pitch_;
      return x;
    }
    if (ringL_.empty()) ringL_.resize(8 * nx_);
    long double* row = ringL_.data() + static_cast<std::size_t>(r & 7) * nx_;
    if (tagL_[r & 7] != r) {
      tagL_[r & 7] = r;
      p_.ExactRowAll(r, row);
    }
    x.ext = row;
    return x;
  }

  // The weighted samples of y segment k, one per x sample.
  void Terms(std::size_t k, T* t) {
    const Segment& gy = p_.segY[k];
    const T ly = p_.lenY[k];
    const T* lenX = p_.lenX.data();
    const T* r0 = RowX(gy.src);
    if (!p_.ey) {
      for (std::size_t j = 0; j < nx_; ++j) t[j] = r0[j] * (lenX[j] * ly);
    } else if (!p_.bicubic) {
      const T* r1 = RowX(gy.src + 1);
      const T w2 = p_.wy[2][k];
      for (std::size_t j = 0; j < nx_; ++j) t[j] = (r0[j] + w2 * (r1[j] - r0[j])) * (lenX[j] * ly);
    } else {
      CubicTerms(k, r0, t);
    }
  }

  void CubicTerms(std::size_t k, const T* r0, T* t) {
    const Segment& gy = p_.segY[k];
    const T ly = p_.lenY[k];
    const T* lenX = p_.lenX.data();
    const T* rm = RowX(gy.src - 1);
    const T* r1 = RowX(gy.src + 1);
    const T* r2 = RowX(gy.src + 2);
    const T w0 = p_.wy[0][k], w1 = p_.wy[1][k], w2 = p_.wy[2][k], w3 = p_.wy[3][k];
    std::size_t j = 0;
    // A segment that ends on a source boundary has the weights 0 0 1 0:
    // 0 x a + 0 x b + 1 x c + 0 x d is c exactly (rows are at least 0),
    // and c needs no clamp.
    if (w0 == 0 && w1 == 0 && w2 == 1 && w3 == 0) {
      for (; j < nx_; ++j) t[j] = r1[j] * (lenX[j] * ly);
    }
#if SILBRIX_SSE2
    using S = Simd<T>;
    const typename S::V vly = S::Set1(ly), v0 = S::Set1(w0), v1 = S::Set1(w1), v2 = S::Set1(w2), v3 = S::Set1(w3);
    for (; j + S::N <= nx_; j += S::N) {
      typename S::V sum = S::Add(S::Mul(v0, S::Load(rm + j)), S::Mul(v1, S::Load(r0 + j)));
      sum = S::Add(sum, S::Mul(v2, S::Load(r1 + j)));
      sum = S::Clamp(S::Add(sum, S::Mul(v3, S::Load(r2 + j))));
      S::Store(t + j, S::Mul(sum, S::Mul(S::Load(lenX + j), vly)));
    }
#endif
    for (; j < nx_; ++j) {
      T s = w0 * rm[j] + w1 * r0[j] + w2 * r1[j] + w3 * r2[j];
      s = s < 0 ? 0 : (s > 255 ? 255 : s);
      t[j] = s * (lenX[j] * ly);
    }
  }

  // The terms into the sums of their target columns.
  void Accumulate() {
    if (p_.oneToOneX) {
      for (std::size_t j = 0; j < nx_; ++j) acc_[j] += terms_[j];
      return;
    }
    for (int tx = 0; tx < p_.W2; ++tx) {
      T* a = acc_.data() + static_cast<std::size_t>(tx) * C;
      for (int i = p_.firstX[static_cast<std::size_t>(tx)]; i < p_.firstX[static_cast<std::size_t>(tx) + 1]; ++i)
        for (int c = 0; c < C; ++c) a[c] += terms_[static_cast<std::size_t>(i) * C + c];
    }
  }

  // The sums divided by the area and rounded; a quotient that the working
  // precision cannot decide is redone in extended precision.
  void Finish(int ty, std::uint8_t* out) {
    if (p_.exact && p_.areaPow2) {
      RoundAll(acc_.data(), p_.invT, out, acc_.size());
      return;
    }
    for (std::size_t j = 0; j < acc_.size(); ++j) {
      const double q = static_cast<double>(acc_[j]) * p_.inv;
      if (!NearHalf(q, p_.exact ? 0x1p-40 : p_.finalMargin))
        out[j] = ClampByte(RoundFast(q));
      else if (p_.exact)
        out[j] = ClampByte(RoundFast(static_cast<long double>(acc_[j]) / p_.area));
      else
        out[j] = p_.ExactSample(static_cast<int>(j / C), ty, static_cast<int>(j % C),
                                [this](int r) { return RowRef(r); });
    }
  }

  const Plan<C, T>& p_;
  const std::size_t nx_, pitch_;
  std::vector<T> ring_, rowT_;
  int tag_[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
  std::vector<long double> ringL_;
  int tagL_[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
  std::vector<T> terms_, acc_;
};

}  // namespace area_detail

namespace {

using namespace area_detail;

template <int C, class T>
void RunPlan(const Plan<C, T>& plan, const ResampleOptions& options, const ResampleProgress& progress) {
  const int H2 = plan.H2;
  ResampleRowBands(
      H2, static_cast<long long>(plan.W) * plan.H, options,
      [&](int y0, int y1, const std::function<void()>& rowDone) {
        Band<C, T>(plan).Run(y0, y1, [&](int) { rowDone(); });
      },
      [&](int done) {
        if (progress) progress(static_cast<int>(done * 100LL / H2));
      });
}

template <int C>
void Run(const TIEBitmap& src, TIEBitmap& dst, bool bicubic, const ResampleOptions& options,
         const ResampleProgress& progress) {
  const Plan<C, float> single(src, dst, bicubic);
  if (single.exact && single.areaPow2) return RunPlan(single, options, progress);
  const Plan<C, double> plan(src, dst, bicubic);
  RunPlan(plan, options, progress);
}

}  // namespace

void ResampleArea(const TIEBitmap& src, TIEBitmap& dst, bool bicubic, const ResampleProgress& progress) {
  // The processor's resampling keeps to one thread here: only the kernel
  // resampler's row pass is split over worker threads.
  ResampleArea(src, dst, bicubic, ResampleOptions{1, 0}, progress);
}

void ResampleArea(const TIEBitmap& src, TIEBitmap& dst, bool bicubic, const ResampleOptions& options,
                  const ResampleProgress& progress) {
  switch (ResampleChannels(src.PixelFormat())) {
    case 1: return Run<1>(src, dst, bicubic, options, progress);
    case 3: return Run<3>(src, dst, bicubic, options, progress);
    case 4: return Run<4>(src, dst, bicubic, options, progress);
    default: throw std::invalid_argument("area resampling needs an 8-bit channel format");
  }
}

}  // namespace silbrix
