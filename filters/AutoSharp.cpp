#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "core/TImageEnProc.h"
#include "filters/ParallelBands.h"
#include "filters/Sharpen.h"
#include "filters/ShenCastan.h"

namespace silbrix {

namespace {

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

std::unique_ptr<SharpTable> MakeSharpTable(double k) {
  auto t = std::make_unique<SharpTable>();
  for (int v = 0; v < 256; ++v)
    for (int mean = 0; mean < 256; ++mean) (*t)[static_cast<std::size_t>(v * 256 + mean)] = SharpenByte(v, mean, k);
  return t;
}

// Weight map: the edge map as gray, 0 on an edge, then blurred.
TIEBitmap WeightMap(const TIEBitmap& src, double rate, int workers) {
  TIEBitmap E;
  EdgeDetect_ShenCastanGray(src, E, rate, kSmooth, kWindowSize, kThinFactor, true, workers);
  GaussianBlur16(E, kBlurSigma, workers);
  return E;
}

}  // namespace

std::uint8_t SharpenByte(int v, int mean, double k) {
  const long double r = static_cast<long double>(v) + static_cast<long double>(v - mean) * k;
  // Far outside the byte range the clamp decides; this also keeps a huge
  // factor from overflowing the conversion.
  if (r < 0) return 0;
  if (r >= 256) return 255;
  return static_cast<std::uint8_t>(static_cast<int>(r));
}

void AutoSharpBitmap(TIEBitmap& bmp, int Intensity, double Rate, const TSharpenProgress& progress, int workers) {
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
    ParallelBands(y0, y1, workers, sharpenRows);
    if (progress)
      for (int y = y0; y < y1; ++y)
        progress(static_cast<int>(static_cast<long double>(y) / h * 100));
  }
  bmp = std::move(D);
}

void TImageEnProc::AutoSharp(int Intensity, double Rate) {
  int x1, y1, x2, y2;
  TIEBitmap* bmp = nullptr;
  const TIEMask* mask = nullptr;
  // Callers record undo themselves, hence no operation number.
  if (!BeginImageProcessing({ie24RGB}, x1, y1, x2, y2, "AutoSharp", bmp, mask, -1, true)) return;
  TIEProgress report(*this);
  AutoSharpBitmap(*bmp, Intensity, Rate, [&](int percent) { report.Report(percent); }, DefaultWorkers());
  EndImageProcessing(bmp, mask);
  DoFinishWork();
}

}  // namespace silbrix
