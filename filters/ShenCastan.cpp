#include "filters/ShenCastan.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "core/Parallel.h"
#include "core/Simd.h"
#include "filters/ShenCastanStages.h"

namespace silbrix {

namespace {

// The stages, each in a ShenCastan*.cpp of its own.
using namespace shencastan;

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
  const int rows = p.nr - 2 * kBorder;
  const std::vector<GradientBand> found = GradientBands(p, half, workers);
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
#if SILBRIX_SSE2
  const __m128i one = _mm_set1_epi8(1);
#endif
  for (int y = 0; y < h; ++y) {
    std::uint8_t* d = Edges.GetScanLine(y);
    if (y == h - 1) {
      std::memset(d, 0xFF, full);
      if (w & 7) d[full] = tail;
      continue;
    }
    const std::uint8_t* m = &p.M[p.At(y + kEmbed, kEmbed)];
    std::size_t b = 0;
#if SILBRIX_SSE2
    for (; b + 2 <= full; b += 2) {
      const int edge = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(m + 8 * b)), one));
      d[b] = static_cast<std::uint8_t>(~kReverse[static_cast<std::size_t>(edge & 0xFF)]);
      d[b + 1] = static_cast<std::uint8_t>(~kReverse[static_cast<std::size_t>(edge >> 8)]);
    }
#endif
    // The rest bit by bit, into bytes that start empty.
    std::memset(d + b, 0, (static_cast<std::size_t>(w) + 7) / 8 - b);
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
#if SILBRIX_SSE2
    const __m128i one = _mm_set1_epi8(1);
#endif
    for (int y = y0; y < y1; ++y) {
      std::uint8_t* d = Edges.GetScanLine(y);
      if (y == h - 1) {
        std::memset(d, 255, static_cast<std::size_t>(w));
        continue;
      }
      const std::uint8_t* m = &p.M[p.At(y + kEmbed, kEmbed)];
      int x = 0;
#if SILBRIX_SSE2
      for (; x + 16 <= w; x += 16) {
        const __m128i edge = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(m + x)), one);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + x), _mm_xor_si128(edge, _mm_set1_epi8(-1)));
      }
#endif
      for (; x < w; ++x) d[x] = m[x] == 1 ? 0 : 255;
      d[0] = 255;
    }
  });
}

}  // namespace silbrix
