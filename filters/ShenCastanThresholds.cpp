#include <algorithm>
#include <array>
#include <cstddef>
#include <vector>

#include "core/Parallel.h"
#include "core/Simd.h"
#include "filters/ShenCastan.h"
#include "filters/ShenCastanStages.h"

namespace silbrix::shencastan {

namespace {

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

}  // namespace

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
#if SILBRIX_SSE2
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
#endif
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

}  // namespace silbrix::shencastan

namespace silbrix::shencastan_detail {
long long HistogramBin(float g, double vmin, double scale) { return shencastan::Binner{vmin, scale}(g); }
}  // namespace silbrix::shencastan_detail
