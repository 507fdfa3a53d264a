#include "app/ConvertChain.h"

#include <array>
#include <cstdint>
#include <vector>

#include "filters/AutoImageEnhance3.h"
#include "filters/Contrast2.h"
#include "filters/FilterTable.h"
#include "filters/TonalTables.h"

namespace silbrix {

namespace {

using Tables = std::array<std::array<std::uint8_t, 256>, 3>;

std::int64_t Pixels(const TIEBitmap& bmp) { return static_cast<std::int64_t>(bmp.Width()) * bmp.Height(); }

// Channel sums of the image mapped through `map`, from its histograms.
std::array<std::uint64_t, 3> MappedSums(const tonal::ChannelHistograms& hist, const Tables& map) {
  std::array<std::uint64_t, 3> sum{0, 0, 0};
  for (std::size_t c = 0; c < 3; ++c)
    for (std::size_t v = 0; v < 256; ++v) sum[c] += hist[c][v] * map[c][v];
  return sum;
}

Tables Identity() {
  Tables t;
  for (auto& c : t)
    for (std::size_t v = 0; v < 256; ++v) c[v] = static_cast<std::uint8_t>(v);
  return t;
}

// The row-by-row progress of a mapping over the whole image, as the
// balance reports it.
ParallelDone RowProgress(TIEProgress& progress, int h) {
  const double step = h > 0 ? static_cast<double>(100.0L / h) : 0.0;
  return EachFinished(0, [&progress, step](int y) { progress.Report(static_cast<int>(static_cast<long double>(y) * step)); });
}

}  // namespace

bool ChainStepsApply(const TImageEnProc& proc) {
  const TIEBitmap* bmp = proc.AttachedBitmap();
  return bmp && bmp->PixelFormat() == ie24RGB && !proc.AutoUndo && proc.Host() && !proc.Host()->HasSelection();
}

namespace {

// The stretch and then the balance of the stretched image, as one table a
// channel.
Tables StretchBalanceTables(const TIEBitmap& bmp, const tonal::ChannelHistograms& hist) {
  // The stretch: each channel's range is where its histogram is not empty
  // (an empty image gives no range, and no stretch).
  Tables stretch;
  for (std::size_t c = 0; c < 3; ++c) {
    int lo = 256, hi = -1;
    for (int v = 0; v < 256; ++v)
      if (hist[c][static_cast<std::size_t>(v)]) {
        lo = std::min(lo, v);
        hi = v;
      }
    const std::vector<std::uint16_t> t = tonal::StretchTable(lo, hi, 255);
    for (std::size_t v = 0; v < 256; ++v) stretch[c][v] = static_cast<std::uint8_t>(t[v]);
  }
  const Tables gain = tonal::GrayWorldTables(MappedSums(hist, stretch), Pixels(bmp));
  Tables both;
  for (std::size_t c = 0; c < 3; ++c)
    for (std::size_t v = 0; v < 256; ++v) both[c][v] = gain[c][stretch[c][v]];
  return both;
}

tonal::ChannelHistograms Histograms(TImageEnProc& proc, const tonal::ChannelHistograms* counted) {
  return counted ? *counted : tonal::ChannelHistograms24(*proc.AttachedBitmap(), proc.WorkerCount());
}

// The filter's own defaults, in its parameters' order: gamma, saturation.
std::optional<tonal::ChannelSums> Enhance(TImageEnProc& proc, int pcf, const Tables* before) {
  const TFilterArgs args = DefaultArgs(FilterInfo(TFilterType::AutoImageEnhance3));
  tonal::ChannelSums sums;
  if (AutoImageEnhance3Blended(proc, args.at(0), static_cast<int>(args.at(1)), pcf, &sums, before)) return sums;
  return std::nullopt;
}

}  // namespace

void StretchAndBalance(TImageEnProc& proc, const tonal::ChannelHistograms* counted) {
  TIEBitmap& bmp = *proc.AttachedBitmap();
  const Tables both = StretchBalanceTables(bmp, Histograms(proc, counted));
  TIEProgress progress(proc);
  tonal::MapChannels24(bmp, 0, 0, bmp.Width(), bmp.Height(), both, proc.WorkerCount(), RowProgress(progress, bmp.Height()));
  proc.Update();
  proc.DoFinishWork();
}

std::optional<tonal::ChannelSums> StretchBalanceEnhance(TImageEnProc& proc, int pcf,
                                                        const tonal::ChannelHistograms* counted) {
  const Tables both = StretchBalanceTables(*proc.AttachedBitmap(), Histograms(proc, counted));
  proc.DoFinishWork();
  return Enhance(proc, pcf, &both);
}

std::optional<tonal::ChannelSums> EnhanceBlended(TImageEnProc& proc, int pcf) { return Enhance(proc, pcf, nullptr); }

void BalanceGrayContrast(TImageEnProc& proc, int pcf, double amount, const TBWProgress& progress, int threads,
                         const tonal::ChannelSums* summed) {
  TIEBitmap& bmp = *proc.AttachedBitmap();
  const tonal::ChannelSums sums =
      summed ? *summed : MappedSums(tonal::ChannelHistograms24(bmp, proc.WorkerCount()), Identity());
  const Tables gain = tonal::GrayWorldTables(sums, Pixels(bmp));
  // The blend takes the balanced sample c and the unbalanced u at c * 256 + u.
  const std::vector<std::uint8_t>& blend = tonal::BlendTable(pcf);
  Tables balanced;
  for (std::size_t c = 0; c < 3; ++c)
    for (std::size_t v = 0; v < 256; ++v) balanced[c][v] = blend[gain[c][v] * 256u + v];
  // A gray pixel's largest channel is its gray: the grays counted here are
  // the contrast step's own histogram.
  std::array<std::int32_t, 256> grays{};
  ConvertToBWMapped(bmp, balanced, grays, progress, threads);
  // Every pixel is gray now (a 24-bit image; other formats were left alone
  // and counted nothing).
  Contrast2Counted(proc, amount, grays, bmp.PixelFormat() == ie24RGB);
}

}  // namespace silbrix
