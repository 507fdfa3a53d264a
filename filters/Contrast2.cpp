#include <algorithm>
#include <array>
#include <cstdint>
#include <mutex>

#include "core/Parallel.h"
#include "core/TImageEnProc.h"
#include "filters/Contrast2.h"
#include "filters/FilterRow.h"
#include "filters/TonalTables.h"

namespace silbrix {

namespace {

// m[d] = ceil(2^32 / d): for 0 <= n < 2^16 and 1 <= d <= 255 the error of
// (n * m[d]) >> 32 stays below 1 / d, so it equals n div d exactly and the
// per-pixel divisions by a variable need no divide instruction.
struct Reciprocals {
  std::array<std::uint64_t, 256> m{};
  Reciprocals() {
    for (std::uint64_t d = 1; d < 256; ++d) m[d] = ((std::uint64_t{1} << 32) + d - 1) / d;
  }
  int Div(int n, int d) const {  // n >= 0
    return static_cast<int>((static_cast<std::uint64_t>(n) * m[static_cast<std::size_t>(d)]) >> 32);
  }
  int DivTrunc(int n, int d) const { return n >= 0 ? Div(n, d) : -Div(-n, d); }
};

const Reciprocals& Recip() {
  static const Reciprocals r;
  return r;
}

// One pixel through HSV with the new brightness; the same integer steps as
// tonal::RgbToHsv and tonal::HsvToRgb.
inline void MapPixel(TRGB& px, const std::array<std::uint8_t, 256>& vmap, const Reciprocals& rc) {
  const int r = px.r, g = px.g, b = px.b;
  const int v = std::max(r, std::max(g, b));
  const int m = std::min(r, std::min(g, b));
  const int nv = vmap[static_cast<std::size_t>(v)];
  if (v == m) {  // S = 0: gray stays gray
    px.r = px.g = px.b = static_cast<std::uint8_t>(nv);
    return;
  }
  // d >= 1 makes d * 255 >= V, so S >= 1 from here on.
  const int d = v - m;
  const int s = rc.Div(d * 255, v);
  int h;
  if (r == v)
    h = rc.DivTrunc((g - b) * 60, d);
  else if (g == v)
    h = rc.DivTrunc((b - r) * 60, d) + 120;
  else
    h = rc.DivTrunc((r - g) * 60, d) + 240;
  if (h < 0) h += 360;
  if (h == 360) h = 0;
  const int f = h % 60, sector = h / 60;
  const int P = nv * s;
  const auto p = static_cast<std::uint8_t>(nv - P / 255);
  const auto q = static_cast<std::uint8_t>(nv - (P * f) / 15300);
  const auto t = static_cast<std::uint8_t>(nv - (P * (60 - f)) / 15300);
  const auto V = static_cast<std::uint8_t>(nv);
  switch (sector) {
    case 0: px.r = V, px.g = t, px.b = p; break;
    case 1: px.r = q, px.g = V, px.b = p; break;
    case 2: px.r = p, px.g = V, px.b = t; break;
    case 3: px.r = p, px.g = q, px.b = V; break;
    case 4: px.r = t, px.g = p, px.b = V; break;
    default: px.r = V, px.g = p, px.b = q; break;
  }
}

std::array<std::int32_t, 256> BrightnessHistogram(const TIEBitmap& bmp, int x1, int y1, int x2, int y2, int workers) {
  // The histogram needs only V, the largest channel. Four interleaved
  // counters keep runs of equal values from stalling on one address. Counts
  // of bands add up exactly, whatever the cuts.
  std::array<std::int32_t, 256> hist{};
  std::mutex merge;
  ParallelFor(y1, y2, workers, [&](int b, int e) {
    std::array<std::array<std::int32_t, 256>, 4> part{};
    for (int y = b; y < e; ++y) {
      const TRGB* p = bmp.Row24(y);
      int x = x1;
      for (; x + 4 <= x2; x += 4)
        for (std::size_t k = 0; k < 4; ++k) {
          const TRGB c = p[x + static_cast<int>(k)];
          ++part[k][std::max(c.r, std::max(c.g, c.b))];
        }
      for (; x < x2; ++x) ++part[0][std::max(p[x].r, std::max(p[x].g, p[x].b))];
    }
    const std::lock_guard<std::mutex> lock(merge);
    for (std::size_t i = 0; i < 256; ++i) hist[i] += part[0][i] + part[1][i] + part[2][i] + part[3][i];
  });
  return hist;
}

void MapContrast(TImageEnProc& proc, TIEBitmap& bmp, int x1, int y1, int x2, int y2, const std::array<std::int32_t, 256>& hist,
                 float a, bool allGray) {
  const int workers = proc.WorkerCount();
  const std::array<std::uint8_t, 256> vmap = tonal::ContrastVMap(hist, a);
  const Reciprocals& rc = Recip();
  // Rows are mapped in pieces; the progress of each row goes out from this
  // thread, in row order, as the pieces finish.
  const int h = bmp.Height();
  TIEProgress progress(proc);
  ParallelFor(
      y1, y2, workers,
      [&](int b, int e) {
        for (int y = b; y < e; ++y) {
          TRGB* p = bmp.Row24(y);
          // A gray pixel keeps hue and saturation 0, and its new brightness
          // is the curve's value of its gray: one look-up a pixel.
          if (allGray) {
            tonal::MapGrayRow(p + x1, x2 - x1, vmap);
            continue;
          }
          for (int x = x1; x < x2; ++x) MapPixel(p[x], vmap, rc);
        }
      },
      EachFinished(y1, [&](int y) { progress.Report(static_cast<int>(static_cast<long double>(y) / h * 100.0L)); }));
}

// The frame around the contrast step, with the histogram counted here or,
// where the caller has counted it already, taken from `known`.
void RunContrast(TImageEnProc& proc, double amount, const std::array<std::int32_t, 256>* known, bool allGray) {
  const float a = tonal::ContrastAmount(amount);
  int x1, y1, x2, y2;
  TIEBitmap* bmp = nullptr;
  const TIEMask* mask = nullptr;
  if (!proc.BeginImageProcessing({ie24RGB}, x1, y1, x2, y2, "Contrast2", bmp, mask, 24, true)) return;
  // A count of the whole image does not describe a selection.
  const std::array<std::int32_t, 256> hist =
      known && !mask ? *known : BrightnessHistogram(*bmp, x1, y1, x2, y2, proc.WorkerCount());
  // A selection's rectangle is a copy the frame made; what it holds is not
  // vouched for.
  MapContrast(proc, *bmp, x1, y1, x2, y2, hist, a, allGray && !mask);
  proc.EndImageProcessing(bmp, mask);
  proc.DoFinishWork();
}

}  // namespace

void TImageEnProc::Contrast2(double amount) { RunContrast(*this, amount, nullptr, false); }

void Contrast2Counted(TImageEnProc& proc, double amount, const std::array<std::int32_t, 256>& brightness, bool allGray) {
  RunContrast(proc, amount, &brightness, allGray);
}

namespace {
struct TContrastParams {
  double amount;
};
}  // namespace

const TFilterInfo& ContrastFilterRow() {
  static const TFilterInfo row = MakeFilterRow<TContrastParams>(
      {"contrast", TFilterType::Contrast, "Kontrast Korrektur", "Kontrast", "Contrast by histogram weighting"},
      // The weights are pixel counts raised to the amount, held in 32-bit
      // floats: with up to 512 million pixels an amount above 4 can
      // overflow them, and every amount below -0.999 would silently act as
      // -0.999. Within 0 to 4 the result is always sound.
      {{&TContrastParams::amount, "amount", 0.5, 0, 4,
        "A  contrast amount from 0 (tones almost as they are) through 1 (histogram equalised) to 4"}},
      [](TImageEnProc& proc, const TContrastParams& p) { proc.Contrast2(p.amount); });
  return row;
}

}  // namespace silbrix
