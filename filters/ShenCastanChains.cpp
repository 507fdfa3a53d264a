#include <cstdint>
#include <cstring>
#include <vector>

#include "core/Parallel.h"
#include "core/Simd.h"
#include "filters/ShenCastanStages.h"

namespace silbrix::shencastan {

namespace {

// Chain marks while walking. Before the walks every position is classified
// once: blocked (G = 0, no walk enters it), or open and strong (G > low) or
// weak. "Ends at once" is then a test of one bit of M, and a walk never
// reads the gradient. A marked position is 1 (strong, an edge) or kWeak; at
// the end only 1 is an edge.
constexpr std::uint8_t kBlocked = 2, kOpenStrong = 0x40, kOpenWeak = 0x41, kOpen = 0x40, kWeak = 0x81;

#if SILBRIX_SSE2
// Bit k set where g[k] > x (in double, as the scalar comparison), k < 4.
inline int Above4(const float* g, __m128d x) {
  const __m128 v = _mm_loadu_ps(g);
  const int lo = _mm_movemask_pd(_mm_cmpgt_pd(_mm_cvtps_pd(v), x));
  const int hi = _mm_movemask_pd(_mm_cmpgt_pd(_mm_cvtps_pd(_mm_movehl_ps(v, v)), x));
  return lo | hi << 2;
}
#endif

}  // namespace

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
#if SILBRIX_SSE2
  const __m128d high = _mm_set1_pd(t.high);
#endif
  for (const GradientBand& band : bands) {
    std::size_t e = 0;
    for (std::size_t r = 0; r < band.rowEnd.size(); ++r) {
      const std::size_t row = p.At(band.first + static_cast<int>(r), 0);
      const std::size_t end = band.rowEnd[r];
#if SILBRIX_SSE2
      for (; e + 4 <= end; e += 4) {
        int bits = Above4(&band.g[e], high);
        while (bits) {
          const int k = __builtin_ctz(static_cast<unsigned>(bits));
          bits &= bits - 1;
          walk(row + static_cast<std::size_t>(band.col[e + static_cast<std::size_t>(k)]));
        }
      }
#endif
      for (; e < end; ++e)
        if (band.g[e] > t.high) walk(row + static_cast<std::size_t>(band.col[e]));
    }
  }
}

}  // namespace silbrix::shencastan
