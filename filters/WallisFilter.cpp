#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/Parallel.h"
#include "core/TImageEnProc.h"
#include "filters/FilterRow.h"
#include "filters/Sharpen.h"

namespace silbrix {

namespace {

// The image is read and written through a virtual margin of this many
// pixels that repeats the edge pixels.
constexpr int kMargin = 15;

struct HSL {
  double h, s, l;
};

// Channel / 255 as a double, so that a lightness costs two look-ups.
struct Unit {
  std::array<double, 256> v{};
  Unit() {
    for (int c = 0; c < 256; ++c) v[static_cast<std::size_t>(c)] = c / 255.0;
  }
};
const Unit kUnit;

double Lightness(const TRGB& p) {
  const std::uint8_t mx = std::max({p.r, p.g, p.b}), mn = std::min({p.r, p.g, p.b});
  return (kUnit.v[mx] + kUnit.v[mn]) / 2;
}

HSL ToHSL(const TRGB& p) {
  const double r = kUnit.v[p.r], g = kUnit.v[p.g], b = kUnit.v[p.b];
  const double mx = std::max({r, g, b}), mn = std::min({r, g, b});
  HSL o{0, 0, (mx + mn) / 2};
  if (mx == mn) return o;
  const double d = mx - mn;
  o.s = o.l < 0.5 ? d / (mx + mn) : d / (2 - mx - mn);
  double t;
  if (mx == r)
    t = (g - b) / d;
  else if (mx == g)
    t = (b - r) / d + 2;
  else
    t = (r - g) / d + 4;
  o.h = t / 6;
  if (o.h < 0) o.h += 1;
  return o;
}

std::uint8_t ToByte(double v) {
  return static_cast<std::uint8_t>(std::clamp(std::nearbyint(v * 255), 0.0, 255.0));
}

double HueChannel(double m1, double m2, double h) {
  if (h < 0) h += 1;
  if (h > 1) h -= 1;
  // Written as (m2 - m1) * h * 6, the same order as the falling ramp.
  if (6 * h < 1) return m1 + (m2 - m1) * h * 6;
  if (2 * h < 1) return m2;
  if (3 * h < 2) return m1 + (m2 - m1) * (2.0 / 3.0 - h) * 6;
  return m1;
}

TRGB FromHSL(double h, double s, double l) {
  if (h < 0) h += 1;
  if (h > 1) h -= 1;
  s = std::clamp(s, 0.0, 1.0);
  l = std::clamp(l, 0.0, 1.0);
  if (s == 0) {
    const std::uint8_t v = ToByte(l);
    return TRGB{v, v, v};
  }
  const double m2 = l <= 0.5 ? l * (1 + s) : l + s - l * s;
  const double m1 = 2 * l - m2;
  TRGB o;
  o.r = ToByte(HueChannel(m1, m2, h + 1.0 / 3.0));
  o.g = ToByte(HueChannel(m1, m2, h));
  o.b = ToByte(HueChannel(m1, m2, h - 1.0 / 3.0));
  return o;
}

// Stored doubles of a percentage formed in extended precision.
double Pct(long double v) { return static_cast<double>(v); }

struct Setup {
  int W, H, PW, PH, xmax, ymax;
  TWallisWindow win;
  double invN, md, sdt, A, alpha, limit, Asdt, alphaMd, oneMinusAlpha;
  bool thresholding;

  int SrcX(int x) const { return std::clamp(x - kMargin, 0, W - 1); }
  int SrcY(int y) const { return std::clamp(y - kMargin, 0, H - 1); }
  // Rows whose window lies inside the padded domain; others are skipped.
  bool Processed(int y) const { return y - win.halfH >= 0 && y + win.halfH <= ymax; }
  // Several padded rows land on the same output row; only the last processed
  // one stays, so only it is computed.
  bool Kept(int y) const { return Processed(y) && !(y < ymax && Processed(y + 1) && SrcY(y + 1) == SrcY(y)); }
};

// Column sums of L and L^2 over the window rows of one padded row, extended
// precision, one pair per padded column.
struct Columns {
  std::vector<long double> l, l2;
  explicit Columns(std::size_t n) : l(n), l2(n) {}
};

// Lightness of every padded column of padded row y, columns [x0, x1).
void LightnessLine(const TIEBitmap& src, const Setup& st, int y, int x0, int x1, double* out) {
  const TRGB* row = src.Row24(st.SrcY(y));
  for (int x = x0; x < x1; ++x) out[x - x0] = Lightness(row[st.SrcX(x)]);
}

// Computes padded row y from its column sums and writes the output row.
void FilterRow(const TIEBitmap& src, TIEBitmap& out, const Setup& st, int y, const long double* colL,
               const long double* colL2) {
  const int winW = st.win.winW, halfW = st.win.halfW;
  const TRGB* s = src.Row24(st.SrcY(y));
  TRGB* d = out.Row24(st.SrcY(y));
  const TRGB white{255, 255, 255};
  double wsL = 0, wsL2 = 0;
  for (int c = 0; c < winW; ++c) {
    wsL = static_cast<double>(wsL + colL[c]);
    wsL2 = static_cast<double>(wsL2 + colL2[c]);
  }
  // Writes land in scan order on clamped positions, so the value an output
  // column keeps is the one of the last padded x that maps onto it: x = j + 15
  // for every column but the last, which the right margin writes last with
  // the source pixel. Margin writes repeat the source (or white).
  if (st.thresholding) {
    for (int j = 0; j < st.W; ++j) {
      const int x = j == st.W - 1 ? st.xmax : j + kMargin;
      if (x < halfW || x > st.xmax - halfW) d[j] = white;
    }
  }
  const int lastMiddle = st.xmax - halfW;
  const int firstNeeded = kMargin, lastNeeded = st.W - 2 + kMargin;  // padded x of columns 0..W-2
  const int stop = std::min(lastMiddle, lastNeeded);
  for (int x = halfW; x <= stop; ++x) {
    if (x >= firstNeeded) {
      const HSL p = ToHSL(s[st.SrcX(x)]);
      const double mean = wsL * st.invN;
      double sd = std::sqrt(wsL2 * st.invN - mean * mean + 1);
      if (sd > st.limit) sd = st.limit;
      const double gain = st.Asdt / (st.A * sd + st.sdt + 0.00001);
      const double offset = st.oneMinusAlpha * mean + st.alphaMd;
      const double l = std::clamp((p.l - mean) * gain + offset, 0.0, 1.0);
      if (st.thresholding)
        d[x - kMargin] = l > 0.5 ? white : TRGB{0, 0, 0};
      else
        d[x - kMargin] = FromHSL(p.h, p.s, l);
    }
    const int in = x - halfW + winW, outc = x - halfW;
    wsL = static_cast<double>(wsL + (colL[in] - colL[outc]));
    wsL2 = static_cast<double>(wsL2 + (colL2[in] - colL2[outc]));
  }
}

}  // namespace

TWallisWindow WallisWindow(int w, int h, int WinWidth, int WinHeight) {
  const int base = std::min(w, h) + 2 * kMargin - 1;
  TWallisWindow win;
  win.winW = std::max(21, static_cast<int>(static_cast<long double>(WinWidth) / 100 * base));
  win.winH = std::max(21, static_cast<int>(static_cast<long double>(WinHeight) / 100 * base));
  win.halfW = (win.winW + 1) / 2;
  win.halfH = (win.winH + 1) / 2;
  return win;
}

void WallisBitmap(TIEBitmap& bmp, int WinWidth, int WinHeight, int Mean, int StDev, int InGain, int Edge, int Limit,
                  bool Thresholding, const TSharpenProgress& progress, int workers) {
  if (bmp.PixelFormat() != ie24RGB || bmp.Width() <= 0 || bmp.Height() <= 0) return;
  Setup st;
  st.W = bmp.Width();
  st.H = bmp.Height();
  st.PW = st.W + 2 * kMargin;
  st.PH = st.H + 2 * kMargin;
  st.xmax = st.PW - 1;
  st.ymax = st.PH - 1;
  st.win = WallisWindow(st.W, st.H, WinWidth, WinHeight);
  st.invN = 1.0 / (static_cast<double>(st.win.winW) * st.win.winH);
  st.md = Pct(static_cast<long double>(Mean) / 100);
  st.sdt = Pct(static_cast<long double>(StDev) * 3 / 100);
  st.A = Pct(static_cast<long double>(InGain) * 100 / 100);
  st.alpha = Pct(static_cast<long double>(Edge) / 100);
  st.limit = Pct(static_cast<long double>(Limit) * 6 / 100);
  st.Asdt = st.A * st.sdt;
  st.alphaMd = st.alpha * st.md;
  st.oneMinusAlpha = 1 - st.alpha;
  st.thresholding = Thresholding;
  const int winW = st.win.winW, winH = st.win.winH, halfH = st.win.halfH;

  // The output starts as the source: whatever no write reaches keeps it.
  TIEBitmap T;
  T.SetMinFileSize(bmp.MinFileSize());
  T.Assign(bmp);

  // Column sums cover the padded columns 0..xmax-1; a window that would read
  // further (an even width reads column xmax in its last, unused slide, and a
  // window wider than the image reads beyond) finds zeros there.
  const std::size_t ncols = static_cast<std::size_t>(std::max(st.PW, winW) + 1);
  Columns cols(ncols);
  const int sumCols = st.xmax;  // columns 0..xmax-1
  ParallelFor(0, sumCols, workers, [&](int x0, int x1) {
    std::vector<double> line(static_cast<std::size_t>(x1 - x0));
    for (int y = 0; y < winH; ++y) {
      LightnessLine(bmp, st, y, x0, x1, line.data());
      for (int x = x0; x < x1; ++x) {
        const double l = line[static_cast<std::size_t>(x - x0)];
        cols.l[static_cast<std::size_t>(x)] += l;
        cols.l2[static_cast<std::size_t>(x)] += l * l;
      }
    }
  });

  // Rows go in blocks: first the column sums advance through the block (each
  // column alone, so split by columns), keeping a copy for every row that is
  // computed; then those rows are computed side by side.
  const int block = std::max(1, std::min(64, 4 * workers));
  std::vector<long double> snapL(static_cast<std::size_t>(block) * ncols), snapL2(snapL.size());
  std::vector<int> computed;
  for (int y0 = 0; y0 <= st.ymax; y0 += block) {
    const int y1 = std::min(st.ymax + 1, y0 + block);
    if (progress)
      for (int y = y0; y < y1; ++y) progress(static_cast<int>(static_cast<long double>(y) / st.PH * 100) + 1);
    computed.clear();
    for (int y = y0; y < y1; ++y)
      if (st.Kept(y)) computed.push_back(y);
    ParallelFor(0, static_cast<int>(ncols), workers, [&](int x0, int x1) {
      std::vector<double> outL(static_cast<std::size_t>(x1 - x0)), inL(outL.size());
      const int sx1 = std::min(x1, sumCols);
      for (int y = y0; y < y1; ++y) {
        if (st.Kept(y)) {
          const std::size_t slot = static_cast<std::size_t>(y - y0) * ncols;
          std::copy(cols.l.begin() + x0, cols.l.begin() + x1, snapL.begin() + static_cast<std::ptrdiff_t>(slot + x0));
          std::copy(cols.l2.begin() + x0, cols.l2.begin() + x1, snapL2.begin() + static_cast<std::ptrdiff_t>(slot + x0));
        }
        if (!st.Processed(y) || x0 >= sx1) continue;
        LightnessLine(bmp, st, y - halfH, x0, sx1, outL.data());
        LightnessLine(bmp, st, y - halfH + winH, x0, sx1, inL.data());
        for (int x = x0; x < sx1; ++x) {
          const auto k = static_cast<std::size_t>(x), n = static_cast<std::size_t>(x - x0);
          cols.l[k] -= outL[n];
          cols.l2[k] -= outL[n] * outL[n];
          cols.l[k] += inL[n];
          cols.l2[k] += inL[n] * inL[n];
        }
      }
    });
    ParallelFor(0, static_cast<int>(computed.size()), workers, [&](int r0, int r1) {
      for (int r = r0; r < r1; ++r) {
        const int y = computed[static_cast<std::size_t>(r)];
        const std::size_t slot = static_cast<std::size_t>(y - y0) * ncols;
        FilterRow(bmp, T, st, y, &snapL[slot], &snapL2[slot]);
      }
    });
  }
  bmp = std::move(T);
}

void TImageEnProc::WallisFilter(int WinWidth, int WinHeight, int Mean, int StDev, int InGain, int Edge, int Limit,
                                bool Thresholding) {
  int x1, y1, x2, y2;
  TIEBitmap* bmp = nullptr;
  const TIEMask* mask = nullptr;
  // Callers record undo themselves, hence no operation number.
  if (!BeginImageProcessing({ie24RGB}, x1, y1, x2, y2, "WallisFilter", bmp, mask, -1, true)) return;
  TIEProgress report(*this);
  WallisBitmap(*bmp, WinWidth, WinHeight, Mean, StDev, InGain, Edge, Limit, Thresholding,
               [&](int percent) { report.Report(percent); }, WorkerCount());
  EndImageProcessing(bmp, mask);
  DoFinishWork();
}

namespace {
struct TWallisParams {
  int WinWidth, WinHeight, Mean, StDev, InGain, Edge, Limit;
  bool Thresholding;
};
}  // namespace

const TFilterInfo& WallisFilterRow() {
  using P = TWallisParams;
  static const TFilterInfo row = MakeFilterRow<P>(
      {"wallis", TFilterType::WallisFilter, "Wallis Filter", "Wallis Filter", "Wallis local contrast filter"},
      {{&P::WinWidth, "win-width", 2, 1, 1000, "N  window width factor"},
       {&P::WinHeight, "win-height", 2, 1, 1000, "N  window height factor"},
       {&P::Mean, "mean", 50, 0, 100, "N  target mean"},
       {&P::StDev, "stdev", 50, 0, 100, "N  target standard deviation"},
       {&P::InGain, "in-gain", 50, 0, 1000, "N  gain"},
       {&P::Edge, "edge", 10, 0, 100, "N  edge weight"},
       {&P::Limit, "limit", 50, 0, 1000, "N  gain limit"},
       {&P::Thresholding, "thresholding", false, "threshold the result"}},
      [](TImageEnProc& proc, const P& p) {
        proc.WallisFilter(p.WinWidth, p.WinHeight, p.Mean, p.StDev, p.InGain, p.Edge, p.Limit, p.Thresholding);
      });
  return row;
}

}  // namespace silbrix
