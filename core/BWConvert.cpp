#include "core/BWConvert.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>
#include <vector>

#include "core/BWConvertPaths.h"
#include "core/GrayPixels.h"
#include "core/Parallel.h"

namespace silbrix {

double SrgbToLinear(std::uint8_t Value) {
  const double x = Value / 255.0L;
  if (x > 0.03928L) return static_cast<double>(std::exp(2.4L * std::log((x + 0.055L) / 1.055L)));
  return static_cast<double>(x / 12.92L);
}

std::uint8_t LinearToSrgbByte(double Linear) {
  double v;
  if (Linear > 0.00304L)
    v = static_cast<double>(1.055L * std::exp(std::log(static_cast<long double>(Linear)) / 2.4L) - 0.055L);
  else
    v = static_cast<double>(12.92L * Linear);
  const long double r = std::nearbyintl(255.0L * v);
  return static_cast<std::uint8_t>(std::clamp(r, 0.0L, 255.0L));
}

namespace {

// Products of the weights with the 256 linear values, each an extended
// product exactly as the per-pixel expression forms it.
struct LuminanceTables {
  std::array<long double, 256> r{}, g{}, b{};
  // thresholds[k]: smallest double Y with LinearToSrgbByte(Y) >= k.
  std::array<double, 257> thresholds{};
  // Coarse index: the byte of the smallest Y in each bucket of [0, 1].
  static constexpr int kBuckets = 4096;
  std::array<std::uint8_t, kBuckets + 1> bucket{};
  // Fine index for the fast path: the byte of every Y in bucket i of
  // [0, 1] widened by 2^-40 on both sides, or kSplit when a threshold lies
  // in that range; kNear plus the byte below it when it is the only one
  // there (the steps lie at least five buckets apart, so that is all of
  // them in practice). 16-bit entries in 32 KiB stay in the first-level cache.
  // One entry more than a sum can reach: the vector path reads each entry
  // with the one after it.
  static constexpr int kFine = 16384;
  static constexpr std::uint16_t kSplit = 0x100, kNear = 0x200;
  std::array<std::uint16_t, kFine + 2> fine{};

  LuminanceTables() {
    for (int i = 0; i < 256; ++i) {
      const long double lin = SrgbToLinear(static_cast<std::uint8_t>(i));
      r[i] = 0.299L * lin;
      g[i] = 0.587L * lin;
      b[i] = 0.114L * lin;
    }
    // LinearToSrgbByte is non-decreasing on [0, 1]; find each step by
    // bisection over the ordered doubles.
    thresholds[0] = -1.0;
    for (int k = 1; k <= 255; ++k) {
      double lo = 0.0, hi = 1.0;  // LinearToSrgbByte(lo) < k <= LinearToSrgbByte(hi)
      while (std::nextafter(lo, 2.0) < hi) {
        const double mid = lo + (hi - lo) / 2;
        if (mid <= lo || mid >= hi) break;
        if (LinearToSrgbByte(mid) >= k) hi = mid; else lo = mid;
      }
      thresholds[k] = hi;
    }
    thresholds[256] = 2.0;
    for (int i = 0; i <= kBuckets; ++i) {
      const double y = static_cast<double>(i) / kBuckets;
      int k = 0;
      while (k < 255 && thresholds[k + 1] <= y) ++k;
      bucket[i] = static_cast<std::uint8_t>(k);
    }
    fine[kFine + 1] = kSplit;
    for (int i = 0; i <= kFine; ++i) {
      const double lo = static_cast<double>(i) / kFine - 0x1p-40, hi = static_cast<double>(i + 1) / kFine + 0x1p-40;
      const std::uint8_t k = Step(lo);
      fine[static_cast<std::size_t>(i)] =
          thresholds[k + 1u] > hi ? k : (thresholds[k + 2u] > hi ? static_cast<std::uint16_t>(kNear + k) : kSplit);
    }
  }

  std::uint8_t Step(double y) const {
    int k = bucket[static_cast<int>(std::max(0.0, y) * kBuckets)];
    while (y >= thresholds[static_cast<std::size_t>(k) + 1]) ++k;
    return static_cast<std::uint8_t>(k);
  }

  std::uint8_t Gray(std::uint8_t R, std::uint8_t G, std::uint8_t B) const {
    return Step(static_cast<double>(r[R] + g[G] + b[B]));
  }
};

const LuminanceTables& Tables() {
  static const LuminanceTables t;
  return t;
}

// The gray of pixels whose channels first go through tables (blue, green,
// red), mostly without extended arithmetic. The products are not negative,
// so with s their exact sum, the extended sum rounded to double lies within
// (2^-53 + 2^-62) s of s, and ya, the sum of the products rounded to double
// and added in double, within 3.01 x 2^-53 s: the two are less than 2^-49
// apart (s <= 1.0001). So when no threshold lies within 2^-40 of ya's fine
// bucket, the extended sum gives the bucket's byte; otherwise it decides.
class MappedGray {
 public:
  MappedGray(const LuminanceTables& t, const TBWChannelTables& map, bool pairs = false) : t_(t), map_(map) {
    for (std::size_t i = 0; i < 256; ++i) {
      rd_[i] = static_cast<double>(t.r[map[2][i]]);
      gd_[i] = static_cast<double>(t.g[map[1][i]]);
      bd_[i] = static_cast<double>(t.b[map[0][i]]);
    }
    if (pairs) {
      rg_.resize(256 * 256);
      for (std::size_t i = 0; i < 256; ++i)
        for (std::size_t j = 0; j < 256; ++j) rg_[256 * i + j] = rd_[i] + gd_[j];
    }
  }
  std::uint8_t operator()(std::uint8_t R, std::uint8_t G, std::uint8_t B) const {
    const double ya = rd_[R] + gd_[G] + bd_[B];
    const std::uint16_t e = t_.fine[static_cast<std::size_t>(ya * LuminanceTables::kFine)];
    if (__builtin_expect(e < LuminanceTables::kSplit, 1)) return static_cast<std::uint8_t>(e);
    return Undecided(R, G, B);
  }
  // A pixel whose fine bucket holds a threshold. Most sums still lie well
  // away from it: with k the byte of ya, when ya - 2^-48 is still at or
  // above threshold k and ya + 2^-48 below threshold k + 1 (each rounded
  // by at most 2^-53), ya is more than 2^-49 inside the step, and so is
  // the extended sum. Only sums closer than that take the extended sum.
  std::uint8_t Undecided(std::uint8_t R, std::uint8_t G, std::uint8_t B) const {
    const double ya = rd_[R] + gd_[G] + bd_[B];
    const std::uint8_t k = t_.Step(ya);
    if (ya - 0x1p-48 >= t_.thresholds[k] && ya + 0x1p-48 < t_.thresholds[k + 1u]) return k;
    return t_.Gray(map_[2][R], map_[1][G], map_[0][B]);
  }
#if SILBRIX_VBMI_ROWS
  bw::TGrayLookup Lookup() const {
    return {rd_.data(), gd_.data(), bd_.data(), rg_.empty() ? nullptr : rg_.data(), t_.fine.data(),
            LuminanceTables::kFine, LuminanceTables::kSplit, LuminanceTables::kNear, t_.thresholds.data()};
  }
#endif

 private:
  const LuminanceTables& t_;
  const TBWChannelTables& map_;
  std::array<double, 256> rd_{}, gd_{}, bd_{};
  std::vector<double> rg_;
};

TBWChannelTables IdentityTables() {
  TBWChannelTables map{};
  for (auto& t : map)
    for (std::size_t i = 0; i < 256; ++i) t[i] = static_cast<std::uint8_t>(i);
  return map;
}

// The grays of a block of pixels are all worked out before any of them is
// stored: stores between the loads of the next pixels held each pixel up
// (about twice the time). With `grays`, the grays written are counted, on
// four interleaved counters so that runs of equal grays (smooth areas) do
// not wait on one counter's increment after another.
void ConvertRowsPlain(TIEBitmap& bmp, int y0, int y1, const MappedGray& gray, std::array<std::int32_t, 256>* grays) {
  constexpr int kBlock = 16;
  const int w = bmp.Width();
  std::array<std::array<std::int32_t, 256>, 4> part{};
  std::uint8_t v[kBlock];
  for (int y = y0; y < y1; ++y) {
    TRGB* row = bmp.Row24(y);
    for (int x0 = 0; x0 < w; x0 += kBlock) {
      const int n = std::min(kBlock, w - x0);
      TRGB* p = row + x0;
      for (int i = 0; i < n; ++i) v[i] = gray(p[i].r, p[i].g, p[i].b);
      if (grays)
        for (int i = 0; i < n; ++i) ++part[static_cast<std::size_t>(i) & 3][v[i]];
      StoreGrayPixels(p, v, n);
    }
  }
  if (grays)
    for (std::size_t i = 0; i < 256; ++i) (*grays)[i] += part[0][i] + part[1][i] + part[2][i] + part[3][i];
}

#if SILBRIX_VBMI_ROWS
// Counts n grays on the four counters in turn, spelled out so that each
// increment is one instruction on its own table.
inline void CountGrays(const std::uint8_t* v, int n, std::array<std::array<std::int32_t, 256>, 4>& part) {
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    ++part[0][v[i]];
    ++part[1][v[i + 1]];
    ++part[2][v[i + 2]];
    ++part[3][v[i + 3]];
  }
  for (; i < n; ++i) ++part[static_cast<std::size_t>(i) & 3][v[i]];
}

// The same with the fast decision 64 pixels at a time; the few pixels it
// leaves undecided take the exact sum, as on the plain path.
void ConvertRowsWide(TIEBitmap& bmp, int y0, int y1, const MappedGray& gray, std::array<std::int32_t, 256>* grays) {
  constexpr int kBlock = 64;
  const int w = bmp.Width();
  const bw::TGrayLookup lookup = gray.Lookup();
  std::array<std::array<std::int32_t, 256>, 4> part{};
  alignas(64) std::uint8_t v[kBlock];
  for (int y = y0; y < y1; ++y) {
    TRGB* row = bmp.Row24(y);
    for (int x0 = 0; x0 < w; x0 += kBlock) {
      const int n = std::min(kBlock, w - x0);
      TRGB* p = row + x0;
      for (std::uint64_t open = bw::GraysWide(p, n, lookup, v); open != 0; open &= open - 1) {
        const int i = __builtin_ctzll(open);
        v[i] = gray.Undecided(p[i].r, p[i].g, p[i].b);
      }
      if (grays) CountGrays(v, n, part);
      bw::StoreGraysWide(p, v, n);
    }
  }
  if (grays)
    for (std::size_t i = 0; i < 256; ++i) (*grays)[i] += part[0][i] + part[1][i] + part[2][i] + part[3][i];
}
#endif

void ConvertRows(TIEBitmap& bmp, int y0, int y1, const MappedGray& gray, std::array<std::int32_t, 256>* grays) {
#if SILBRIX_VBMI_ROWS
  if (HasVbmiRows()) return ConvertRowsWide(bmp, y0, y1, gray, grays);
#endif
  ConvertRowsPlain(bmp, y0, y1, gray, grays);
}

// Whether the vector path is to look up the red and green products' sums
// by pair: one table of 512 KiB saves a third of the look-ups, which pays
// for its making from a few million pixels on.
bool PairSums(const TIEBitmap& bmp) {
#if SILBRIX_VBMI_ROWS
  return HasVbmiRows() && static_cast<std::int64_t>(bmp.Width()) * bmp.Height() >= (std::int64_t{1} << 20);
#else
  (void)bmp;
  return false;
#endif
}

// Pieces of rows on workers; every row's position goes out from this
// thread, in row order, as the pieces finish. Small images stay on one
// thread, where starting workers would cost more than it saves.
template <class Rows>
void EachRowBand(TIEBitmap& Bitmap, const TBWProgress& progress, int threads, const Rows& rows) {
  const int h = Bitmap.Height();
  const double p = static_cast<double>(100.0L / (static_cast<long double>(h - 1) + 0.5L));
  auto report = [&](int y) {
    if (progress) progress(static_cast<int>(static_cast<long double>(y + 1) * p));
  };
  if (h < 64) threads = 1;
  ParallelFor(0, h, std::clamp(threads, 1, 64), rows, progress ? EachFinished(0, report) : ParallelDone{});
}

}  // namespace

std::uint8_t LinearLuminance(std::uint8_t R, std::uint8_t G, std::uint8_t B) {
  const double y = static_cast<double>(0.299L * SrgbToLinear(R) + 0.587L * SrgbToLinear(G) + 0.114L * SrgbToLinear(B));
  return LinearToSrgbByte(y);
}

void ConvertToBW(TIEBitmap& Bitmap, const TBWProgress& progress, int threads) {
  if (Bitmap.PixelFormat() != ie24RGB) return;
  const int h = Bitmap.Height();
  if (h <= 0) return;
  const TBWChannelTables identity = IdentityTables();
  const MappedGray gray(Tables(), identity, PairSums(Bitmap));
  EachRowBand(Bitmap, progress, threads, [&](int y0, int y1) { ConvertRows(Bitmap, y0, y1, gray, nullptr); });
}

void ConvertToBWMapped(TIEBitmap& Bitmap, const TBWChannelTables& tables, std::array<std::int32_t, 256>& grays,
                       const TBWProgress& progress, int threads) {
  grays.fill(0);
  if (Bitmap.PixelFormat() != ie24RGB || Bitmap.Height() <= 0) return;
  const MappedGray gray(Tables(), tables, PairSums(Bitmap));
  // Counts of bands add up exactly, whatever the cuts.
  std::mutex merge;
  EachRowBand(Bitmap, progress, threads, [&](int y0, int y1) {
    std::array<std::int32_t, 256> part{};
    ConvertRows(Bitmap, y0, y1, gray, &part);
    const std::lock_guard<std::mutex> lock(merge);
    for (std::size_t i = 0; i < 256; ++i) grays[i] += part[i];
  });
}

void ConvertToBWMappedPlain(TIEBitmap& Bitmap, const TBWChannelTables& tables, std::array<std::int32_t, 256>& grays) {
  grays.fill(0);
  if (Bitmap.PixelFormat() != ie24RGB || Bitmap.Height() <= 0) return;
  ConvertRowsPlain(Bitmap, 0, Bitmap.Height(), MappedGray(Tables(), tables), &grays);
}

}  // namespace silbrix
