#include "core/ResampleAreaPlan.h"

namespace silbrix::area_detail {

long double Cubic(long double t) {
  if (t < 1) return 1 - 2 * t * t + t * t * t;
  if (t < 2) return 4 - 8 * t + 5 * t * t - t * t * t;
  return 0;
}

std::vector<Segment> Segments(int N, int N2, double ratio, bool enlarge, bool bicubic) {
  std::vector<Segment> segs;
  long double pos = 0;
  int s = 0;
  for (int t = 0; t < N2;) {
    const long double nextSrc = s + 1;
    const long double nextTgt = static_cast<long double>(t + 1) * ratio;
    Segment g{};
    g.src = std::min(s, N - 1);
    g.tgt = t;
    long double end;
    if (nextTgt - nextSrc > 0.0001L) {
      end = nextSrc;
      ++s;
    } else {
      end = nextTgt;
      // A source boundary within 0.0001 before the target boundary is
      // passed together with it.
      if (nextSrc <= nextTgt) ++s;
      ++t;
    }
    g.len = end - pos;
    pos = end;
    // The fraction where the segment ends inside its source pixel; a
    // segment that reaches the pixel's far boundary (or passes it by less
    // than 0.0001) counts as 1.
    const long double frac = std::min<long double>(end - g.src, 1);
    if (!enlarge) {
      g.w[1] = 1;
    } else if (!bicubic) {
      g.w[1] = 1 - frac;
      g.w[2] = frac;
    } else {
      g.w[0] = Cubic(1 + frac);
      g.w[1] = Cubic(frac);
      g.w[2] = Cubic(1 - frac);
      g.w[3] = Cubic(2 - frac);
    }
    segs.push_back(g);
  }
  return segs;
}

int Granularity(long double v) {
  for (int g = 0; g <= 53; ++g) {
    const long double s = std::ldexp(v, g);  // exact: a power of two
    if (s == std::floor(s)) return g;
  }
  return 1000;
}

}  // namespace silbrix::area_detail
