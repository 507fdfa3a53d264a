#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "core/Parallel.h"
#include "core/Simd.h"
#include "core/TImageEnProc.h"
#include "filters/FilterRow.h"
#include "filters/Sharpen.h"
#include "filters/ShenCastan.h"

namespace silbrix {

namespace {

// The edge detector's settings for sharpening; only the rate is a parameter.
constexpr double kSmooth = 0.9;
constexpr int kWindowSize = 7;
constexpr int kThinFactor = 0;
constexpr double kBlurSigma = 4.0;

using SharpTable = std::array<std::uint8_t, 256 * 256>;

std::unique_ptr<SharpTable> MakeSharpTable(double k) {
  auto t = std::make_unique<SharpTable>();
  SharpenTable(k, t->data());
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

// out = clamp(Trunc(v + (v - mean) * k)) for every byte v and mean, with the
// product and the sum in extended precision. For a whole number v the sum
// can round onto an integer that the exact value misses (120 + 10 * 6.8 is
// 187.99999999999999982), so the table keeps the exact arithmetic where that
// can happen. Elsewhere v splits off: with p = d * k (d = v - mean) a whole
// number, v + p is exact; with p below 2^20 and its fraction (computed within
// 2^-64) further than 2^-40 from 0 and 1, the extended sum (within 2^-44 of
// v + p) stays strictly between v + floor(p) and the next whole number, so
// the result is clamp(v + floor(p)), clamps included: below 0 gives 0, from
// 256 on 255. A computed fraction of 0 means p is whole.
void SharpenTable(double k, std::uint8_t* table) {
  std::array<int, 511> floorOf{};
  std::array<bool, 511> split{};
  for (int d = -255; d <= 255; ++d) {
    const long double p = static_cast<long double>(d) * k;
    const auto n = static_cast<std::size_t>(d + 255);
    if (!(std::fabs(p) < 0x1p20L)) continue;
    const long double f = std::floor(p);
    const long double frac = p - f;
    floorOf[n] = static_cast<int>(f);
    split[n] = frac == 0 || (frac > 0x1p-40L && frac < 1 - 0x1p-40L);
  }
  for (int v = 0; v < 256; ++v)
    for (int mean = 0; mean < 256; ++mean) {
      const auto n = static_cast<std::size_t>(v - mean + 255);
      table[v * 256 + mean] =
          split[n] ? static_cast<std::uint8_t>(std::clamp(v + floorOf[n], 0, 255)) : SharpenByte(v, mean, k);
    }
}

namespace {

// One table per sharpening factor, indexed by the weight map's byte; factor 0
// (a null table) keeps the pixel. The tables are independent of each other
// and built side by side.
struct SharpTables {
  std::array<const SharpTable*, 256> of{};
  std::vector<std::unique_ptr<SharpTable>> owned;
};

SharpTables MakeSharpTables(int Intensity, int workers) {
  std::vector<long long> amounts;
  std::array<std::size_t, 256> slot{};
  for (int e = 0; e < 256; ++e) {
    const long long amount =
        static_cast<long long>(std::nearbyint(static_cast<long double>(255 - e) / 255 * Intensity));
    auto it = std::find(amounts.begin(), amounts.end(), amount);
    if (it == amounts.end()) {
      amounts.push_back(amount);
      it = amounts.end() - 1;
    }
    slot[static_cast<std::size_t>(e)] = static_cast<std::size_t>(it - amounts.begin());
  }
  SharpTables t;
  t.owned.resize(amounts.size());
  ParallelChunks(0, static_cast<int>(amounts.size()), workers, 4, [&](int a0, int a1, int) {
    for (int a = a0; a < a1; ++a) {
      const long long amount = amounts[static_cast<std::size_t>(a)];
      if (amount != 0) t.owned[static_cast<std::size_t>(a)] = MakeSharpTable(static_cast<double>(amount) / 10);
    }
  });
  for (int e = 0; e < 256; ++e) t.of[static_cast<std::size_t>(e)] = t.owned[slot[static_cast<std::size_t>(e)]].get();
  return t;
}

using Row = std::vector<std::uint8_t>;

// Rows y0 .. y1 - 1 of the image, with copies of the original rows either
// side of them (y0 - 2, y0 - 1, y1, y1 + 1 where they exist), taken before
// any band of the block writes.
struct Band {
  int y0, y1;
  Row edge[4];
};

// Adds one row's bytes to the column sums.
void AddColumnSums(const std::uint8_t* s, std::size_t rowBytes, std::uint16_t* cs) {
  std::size_t t = 0;
#if SILBRIX_SSE2
  const __m128i zero = _mm_setzero_si128();
  for (; t + 16 <= rowBytes; t += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + t));
    auto* c0 = reinterpret_cast<__m128i*>(cs + t);
    auto* c1 = reinterpret_cast<__m128i*>(cs + t + 8);
    _mm_storeu_si128(c0, _mm_add_epi16(_mm_loadu_si128(c0), _mm_unpacklo_epi8(v, zero)));
    _mm_storeu_si128(c1, _mm_add_epi16(_mm_loadu_si128(c1), _mm_unpackhi_epi8(v, zero)));
  }
#endif
  for (; t < rowBytes; ++t) cs[t] = static_cast<std::uint16_t>(cs[t] + s[t]);
}

// Means per channel from the column sums of `rowsIn` neighbourhood rows.
// Columns 2 to w - 3 see the columns x-2, x-1, x+1, x+2, so their count is
// 4 * rowsIn; the outer columns count alone.
void NeighbourMeans(const std::uint16_t* cs, int w, int rowsIn, std::uint8_t* means) {
  const std::size_t rowBytes = static_cast<std::size_t>(w) * 3;
  std::size_t t = 6;
#if SILBRIX_SSE2
  if (rowsIn == 4) {
    for (; t + 8 + 6 <= rowBytes; t += 8) {
      const __m128i sum =
          _mm_add_epi16(_mm_add_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cs + t - 6)),
                                      _mm_loadu_si128(reinterpret_cast<const __m128i*>(cs + t - 3))),
                        _mm_add_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cs + t + 3)),
                                      _mm_loadu_si128(reinterpret_cast<const __m128i*>(cs + t + 6))));
      const __m128i m = _mm_srli_epi16(sum, 4);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(means + t), _mm_packus_epi16(m, m));
    }
  }
#endif
  for (; t + 6 < rowBytes; ++t) {
    const int sum = cs[t - 6] + cs[t - 3] + cs[t + 3] + cs[t + 6];
    const int count = 4 * rowsIn;
    means[t] = static_cast<std::uint8_t>(count > 0 ? sum / count : 0);
  }
  for (int x = 0; x < w; ++x) {
    if (x >= 2 && x + 2 < w) continue;
    const int xa = std::max(0, x - 2), xb = std::min(w - 1, x + 2);
    const int count = (xb - xa) * rowsIn;
    for (std::size_t c = 0; c < 3; ++c) {
      int sum = 0;
      for (int j = xa; j <= xb; ++j)
        if (j != x) sum += cs[static_cast<std::size_t>(j) * 3 + c];
      means[static_cast<std::size_t>(x) * 3 + c] = static_cast<std::uint8_t>(count > 0 ? sum / count : 0);
    }
  }
}

// The sharpening pass over the image in place. It reads the unchanged image:
// each band keeps copies of the original rows its window still needs once
// they are overwritten (its own last three rows) and its edge rows. No
// output image is allocated.
class SharpenPass {
 public:
  SharpenPass(TIEBitmap& bmp, const TIEBitmap& E, const SharpTables& tables, const TSharpenProgress& progress)
      : bmp_(bmp), E_(E), tables_(tables), progress_(progress), w_(bmp.Width()), h_(bmp.Height()),
        rowBytes_(static_cast<std::size_t>(w_) * 3) {}

  void Run(int workers) {
    if (workers <= 1) {
      // One band, progress after every row as the row-by-row loop sends it.
      Band band{0, h_, {}};
      Sharpen(band, static_cast<bool>(progress_));
      return;
    }
    RunBlocks(workers);
  }

 private:
  // Blocks of rows, each split into bands. Progress is sent after each block
  // for each of its rows in order, as the row-by-row loop would send it;
  // blocks of about 2% of the rows keep the bar moving without starting
  // threads for every few rows. Without a listener all rows form one block.
  // Rows above a block are read as they were before the previous block
  // wrote them (carry).
  void RunBlocks(int workers) {
    const int block = progress_ ? std::max(8 * workers, h_ / 50) : h_;
    Row carry[2];
    for (int b0 = 0; b0 < h_; b0 += block) {
      const int b1 = std::min(h_, b0 + block);
      // Bands of about 64 rows (at least one per worker), which the workers
      // take as they become free.
      const int n = std::max(std::min(workers, b1 - b0), (b1 - b0) / 64);
      std::vector<Band> bands(static_cast<std::size_t>(n));
      for (int k = 0; k < n; ++k) {
        Band& band = bands[static_cast<std::size_t>(k)];
        band.y0 = b0 + static_cast<int>(static_cast<long long>(b1 - b0) * k / n);
        band.y1 = b0 + static_cast<int>(static_cast<long long>(b1 - b0) * (k + 1) / n);
        EdgeCopies(band, b0, carry);
      }
      Row next[2];
      for (int k = 0; k < 2; ++k) {
        const int i = b1 - 2 + k;
        if (i >= 0) next[k] = i < b0 ? carry[i - (b0 - 2)] : Original(i);
      }
      carry[0].swap(next[0]);
      carry[1].swap(next[1]);
      ParallelChunks(0, n, workers, 1, [&](int k0, int k1, int) {
        for (int k = k0; k < k1; ++k) Sharpen(bands[static_cast<std::size_t>(k)], false);
      });
      if (progress_)
        for (int y = b0; y < b1; ++y) progress_(static_cast<int>(static_cast<long double>(y) / h_ * 100));
    }
  }

  Row Original(int i) const { return Row(bmp_.GetScanLine(i), bmp_.GetScanLine(i) + rowBytes_); }

  // Rows above the block (b0) were written by the previous block; their
  // originals are in carry, rows b0 - 2 and b0 - 1.
  void EdgeCopies(Band& band, int b0, const Row* carry) const {
    const int rows[4] = {band.y0 - 2, band.y0 - 1, band.y1, band.y1 + 1};
    for (int k = 0; k < 4; ++k) {
      const int i = rows[k];
      if (i < 0 || i >= h_) continue;
      band.edge[k] = i < b0 ? carry[i - (b0 - 2)] : Original(i);
    }
  }

  void Sharpen(Band& band, bool report) const {
    const int y0 = band.y0, y1 = band.y1;
    Row ring[3] = {Row(rowBytes_), Row(rowBytes_), Row(rowBytes_)};  // originals of rows y - 2..y at [row % 3]
    auto original = [&](int i, int y) -> const std::uint8_t* {
      if (i < y0) return band.edge[i - (y0 - 2)].data();
      if (i >= y1) return band.edge[2 + (i - y1)].data();
      if (i <= y) return ring[i % 3].data();  // row y is saved before it is written
      return bmp_.GetScanLine(i);
    };
    // Column sums of at most four bytes fit 16 bits, and so do the window
    // sums of four of them.
    std::vector<std::uint16_t> cs(rowBytes_ + 8);
    std::vector<std::uint8_t> means(rowBytes_);
    for (int y = y0; y < y1; ++y) {
      std::memcpy(ring[y % 3].data(), bmp_.GetScanLine(y), rowBytes_);
      const int ya = std::max(0, y - 2), yb = std::min(h_ - 1, y + 2);
      // Column sums of the neighbourhood rows, the centre row left out.
      std::fill(cs.begin(), cs.end(), std::uint16_t{0});
      for (int i = ya; i <= yb; ++i)
        if (i != y) AddColumnSums(original(i, y), rowBytes_, cs.data());
      NeighbourMeans(cs.data(), w_, yb - ya, means.data());
      ApplyRow(original(y, y), means.data(), E_.GetScanLine(y), bmp_.GetScanLine(y));
      if (report) progress_(static_cast<int>(static_cast<long double>(y) / h_ * 100));
    }
  }

  void ApplyRow(const std::uint8_t* src, const std::uint8_t* means, const std::uint8_t* e, std::uint8_t* dst) const {
    for (int x = 0; x < w_; ++x) {
      const SharpTable* tab = tables_.of[e[x]];
      if (!tab) continue;  // the pixel keeps its value
      const std::size_t p = static_cast<std::size_t>(x) * 3;
      const std::uint8_t* row = tab->data();
      dst[p] = row[static_cast<std::size_t>(src[p]) * 256 + means[p]];
      dst[p + 1] = row[static_cast<std::size_t>(src[p + 1]) * 256 + means[p + 1]];
      dst[p + 2] = row[static_cast<std::size_t>(src[p + 2]) * 256 + means[p + 2]];
    }
  }

  TIEBitmap& bmp_;
  const TIEBitmap& E_;
  const SharpTables& tables_;
  const TSharpenProgress& progress_;
  const int w_, h_;
  const std::size_t rowBytes_;
};

}  // namespace

void AutoSharpBitmap(TIEBitmap& bmp, int Intensity, double Rate, const TSharpenProgress& progress, int workers) {
  if (bmp.PixelFormat() != ie24RGB || bmp.Width() <= 0 || bmp.Height() <= 0) return;
  const TIEBitmap E = WeightMap(bmp, Rate, workers);
  const SharpTables tables = MakeSharpTables(Intensity, workers);
  SharpenPass(bmp, E, tables, progress).Run(workers);
}

void TImageEnProc::AutoSharp(int Intensity, double Rate) {
  int x1, y1, x2, y2;
  TIEBitmap* bmp = nullptr;
  const TIEMask* mask = nullptr;
  // Callers record undo themselves, hence no operation number.
  if (!BeginImageProcessing({ie24RGB}, x1, y1, x2, y2, "AutoSharp", bmp, mask, -1, true)) return;
  TIEProgress report(*this);
  AutoSharpBitmap(*bmp, Intensity, Rate, [&](int percent) { report.Report(percent); }, WorkerCount());
  EndImageProcessing(bmp, mask);
  DoFinishWork();
}

namespace {
struct TSharpenParams {
  int Intensity;
  double Rate;
};
}  // namespace

const TFilterInfo& SharpenFilterRow() {
  static const TFilterInfo row = MakeFilterRow<TSharpenParams>(
      {"sharpen", TFilterType::AutoSharp, "Schärfen", "Schärfen", "Edge-guided automatic sharpening"},
      {{&TSharpenParams::Intensity, "intensity", 68, 0, 1000, "N  sharpening intensity"},
       {&TSharpenParams::Rate, "rate", 0.035, 0, 1, "R  edge detector ratio"}},
      [](TImageEnProc& proc, const TSharpenParams& p) { proc.AutoSharp(p.Intensity, p.Rate); });
  return row;
}

}  // namespace silbrix
