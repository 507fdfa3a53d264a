#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/Parallel.h"
#include "core/Simd.h"
#include "filters/ShenCastanStages.h"

namespace silbrix::shencastan {

namespace {

int PosMod(int a, int m) {
  const int r = a % m;
  return r < 0 ? r + m : r;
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
#if SILBRIX_SSE2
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
#endif
  for (; j < j1; ++j) l[j] = s[j] > static_cast<float>(x[j]) ? 1 : 0;
}

}  // namespace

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

}  // namespace silbrix::shencastan
