// The tonal filters on a 6000x4000 photo-like image, on one and on two
// threads (the argument), beside libvips and OpenCV doing comparable work on
// the same pixels on one thread. Our times are wall-clock, so the threaded
// runs show their gain, with the CPU of the whole process beside them; the
// peers keep process CPU time.
#include <benchmark/benchmark.h>
#include <vips/vips.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "BenchSupport.h"
#include "core/BWConvert.h"
#include "core/BWConvertPaths.h"
#include "core/ImageHost.h"
#include "core/TImageEnProc.h"
#include "filters/TonalTables.h"

namespace {

using silbrix::TIEBitmap;
using silbrix::TImageEnProc;
using silbrix::TPlainImageHost;
namespace bench = silbrix::bench;

const TIEBitmap& Colour() {
  static const TIEBitmap img = [] {
    TIEBitmap b;
    bench::MakePhotoLike(b);
    return b;
  }();
  return img;
}

// The same picture with every channel set to green: the chain's gray case.
const TIEBitmap& Gray24() {
  static const TIEBitmap img = [] {
    TIEBitmap b;
    b.Assign(Colour());
    for (int y = 0; y < b.Height(); ++y)
      for (int x = 0; x < b.Width(); ++x) {
        silbrix::TRGB& p = b.Row24(y)[x];
        p.r = p.b = p.g;
      }
    return b;
  }();
  return img;
}

// Packed copies for the peers (6000 * 3 bytes is a multiple of 4, so the
// rows carry no padding).
const std::vector<std::uint8_t>& Packed(const TIEBitmap& b, int bands) {
  static std::vector<std::uint8_t> colour, gray;
  std::vector<std::uint8_t>& v = bands == 3 ? colour : gray;
  if (v.empty()) {
    v.resize(static_cast<std::size_t>(b.Width()) * b.Height() * bands);
    for (int y = 0; y < b.Height(); ++y) {
      const std::uint8_t* s = b.GetScanLine(y);
      std::uint8_t* d = v.data() + static_cast<std::size_t>(y) * b.Width() * bands;
      if (bands == 3)
        std::memcpy(d, s, static_cast<std::size_t>(b.Width()) * 3);
      else
        for (int x = 0; x < b.Width(); ++x) d[x] = s[3 * x + 1];
    }
  }
  return v;
}

void RunOp(benchmark::State& state, const TIEBitmap& src, const std::function<void(TImageEnProc&)>& op) {
  TPlainImageHost host;
  TImageEnProc proc(&host);
  proc.Threads = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    host.Bitmap().Assign(src);
    state.ResumeTiming();
    op(proc);
    benchmark::ClobberMemory();
  }
  state.counters["Mpix/s"] =
      benchmark::Counter(bench::Mpix(src.Width(), src.Height()) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}

void BM_AdjustGainOffset(benchmark::State& s) { RunOp(s, Colour(), [](TImageEnProc& p) { p.AdjustGainOffset(); }); }
void BM_WhiteBalanceGrayWorld(benchmark::State& s) {
  RunOp(s, Colour(), [](TImageEnProc& p) { p.WhiteBalance_GrayWorld(); });
}
void BM_Contrast2Colour(benchmark::State& s) { RunOp(s, Colour(), [](TImageEnProc& p) { p.Contrast2(0.37); }); }
void BM_Contrast2Gray(benchmark::State& s) { RunOp(s, Gray24(), [](TImageEnProc& p) { p.Contrast2(0.37); }); }
void BM_HistAutoEqualizeColour(benchmark::State& s) {
  RunOp(s, Colour(), [](TImageEnProc& p) { p.HistAutoEqualize(); });
}
void BM_HistAutoEqualizeGray(benchmark::State& s) { RunOp(s, Gray24(), [](TImageEnProc& p) { p.HistAutoEqualize(); }); }

// The chain's gray pass: each channel through its table, the gray in linear
// light and the count of the grays, on one or two threads; with argument 1
// the tables darken the picture to a quarter, where the steps of the gray
// lie closest together.
template <class Pass>
void GrayPass(benchmark::State& state, bool darken, const Pass& pass) {
  silbrix::TBWChannelTables tables{};
  for (auto& t : tables)
    for (int i = 0; i < 256; ++i) t[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(darken ? i / 4 : i);
  TIEBitmap img;
  std::array<std::int32_t, 256> grays{};
  for (auto _ : state) {
    state.PauseTiming();
    img.Assign(Colour());
    state.ResumeTiming();
    pass(img, tables, grays);
  }
  state.counters["Mpix/s"] = benchmark::Counter(
      bench::Mpix(img.Width(), img.Height()) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_ConvertToBWMapped(benchmark::State& state) {
  GrayPass(state, state.range(1) != 0, [&](TIEBitmap& img, const silbrix::TBWChannelTables& tables, auto& grays) {
    silbrix::ConvertToBWMapped(img, tables, grays, {}, static_cast<int>(state.range(0)));
  });
}

// The same gray pass on the plain path, one thread: the vector path's
// baseline on this machine.
void BM_ConvertToBWMappedPlain(benchmark::State& state) {
  GrayPass(state, false, [](TIEBitmap& img, const silbrix::TBWChannelTables& tables, auto& grays) {
    silbrix::ConvertToBWMappedPlain(img, tables, grays);
  });
}

// The row loops of the table steps alone, one thread, in place on one copy
// of the image: argument 0 the plain path, 1 the widest this processor has.
void RunRows(benchmark::State& state, const TIEBitmap& src, const std::function<void(silbrix::TRGB*, int, bool)>& row) {
  static TIEBitmap img;
  img.Assign(src);
  const bool wide = state.range(0) != 0;
  for (auto _ : state) {
    for (int y = 0; y < img.Height(); ++y) row(img.Row24(y), img.Width(), wide);
    benchmark::ClobberMemory();
  }
  state.counters["Mpix/s"] = benchmark::Counter(
      bench::Mpix(img.Width(), img.Height()) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

std::array<std::array<std::uint8_t, 256>, 3> SomeTables() {
  std::array<std::array<std::uint8_t, 256>, 3> t{};
  for (std::size_t c = 0; c < 3; ++c)
    for (std::size_t i = 0; i < 256; ++i) t[c][i] = static_cast<std::uint8_t>((i * (c + 3)) / 4);
  return t;
}

void BM_MapChannelsRows(benchmark::State& s) {
  const auto t = SomeTables();
  RunRows(s, Colour(), [&](silbrix::TRGB* p, int n, bool wide) {
    wide ? silbrix::tonal::MapChannelsRow(p, n, t) : silbrix::tonal::MapChannelsRowPlain(p, n, t);
  });
}

void BM_MapGrayRows(benchmark::State& s) {
  const auto t = SomeTables()[0];
  RunRows(s, Gray24(), [&](silbrix::TRGB* p, int n, bool wide) {
    wide ? silbrix::tonal::MapGrayRow(p, n, t) : silbrix::tonal::MapGrayRowPlain(p, n, t);
  });
}

// A picture of smooth tones with no grain, each pixel a fortieth of a step
// from its neighbour: long runs of equal values, as in clear skies.
const TIEBitmap& Smooth() {
  static const TIEBitmap img = [] {
    TIEBitmap b(6000, 4000, silbrix::ie24RGB);
    for (int y = 0; y < b.Height(); ++y)
      for (int x = 0; x < b.Width(); ++x) {
        const int v = 40 + (150 * x / b.Width()) * (b.Height() - y / 3) / b.Height();
        b.Row24(y)[x] = silbrix::TRGB{static_cast<std::uint8_t>(v - 30), static_cast<std::uint8_t>(v),
                                      static_cast<std::uint8_t>(v + 25)};
      }
    return b;
  }();
  return img;
}

// The stretch's channel counts of the whole image, on one or two threads.
void BM_ChannelHistograms(benchmark::State& state) {
  const TIEBitmap& img = Colour();
  for (auto _ : state) benchmark::DoNotOptimize(silbrix::tonal::ChannelHistograms24(img, static_cast<int>(state.range(0))));
  state.counters["Mpix/s"] = benchmark::Counter(
      bench::Mpix(img.Width(), img.Height()) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
void BM_ChannelHistogramsSmooth(benchmark::State& state) {
  const TIEBitmap& img = Smooth();
  for (auto _ : state) benchmark::DoNotOptimize(silbrix::tonal::ChannelHistograms24(img, static_cast<int>(state.range(0))));
  state.counters["Mpix/s"] = benchmark::Counter(
      bench::Mpix(img.Width(), img.Height()) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// A libvips pipeline evaluated into memory, caching off, one thread.
void RunVips(benchmark::State& state, int bands, const std::function<VipsImage*(VipsImage*)>& build) {
  const TIEBitmap& src = bands == 3 ? Colour() : Gray24();
  const auto& px = Packed(src, bands);
  for (auto _ : state) {
    VipsImage* in = vips_image_new_from_memory(px.data(), px.size(), src.Width(), src.Height(), bands,
                                               VIPS_FORMAT_UCHAR);
    VipsImage* out = build(in);
    std::size_t size = 0;
    void* mem = out ? vips_image_write_to_memory(out, &size) : nullptr;
    if (!mem) state.SkipWithError(vips_error_buffer());
    g_free(mem);
    if (out) g_object_unref(out);
    g_object_unref(in);
  }
  state.counters["Mpix/s"] = benchmark::Counter(
      bench::Mpix(src.Width(), src.Height()) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_VipsLinear(benchmark::State& s) {
  RunVips(s, 3, [](VipsImage* in) {
    double a[3] = {1.3, 1.1, 1.2}, b[3] = {-20, -5, -12};
    VipsImage* out = nullptr;
    if (vips_linear(in, &out, a, b, 3, "uchar", TRUE, nullptr)) return static_cast<VipsImage*>(nullptr);
    return out;
  });
}
void BM_VipsHistEqualColour(benchmark::State& s) {
  RunVips(s, 3, [](VipsImage* in) {
    VipsImage* out = nullptr;
    if (vips_hist_equal(in, &out, nullptr)) return static_cast<VipsImage*>(nullptr);
    return out;
  });
}
void BM_VipsHistEqualGray(benchmark::State& s) {
  RunVips(s, 1, [](VipsImage* in) {
    VipsImage* out = nullptr;
    if (vips_hist_equal(in, &out, nullptr)) return static_cast<VipsImage*>(nullptr);
    return out;
  });
}

void BM_OpenCVEqualizeHistGray(benchmark::State& state) {
  const TIEBitmap& src = Gray24();
  auto& px = const_cast<std::vector<std::uint8_t>&>(Packed(src, 1));
  const cv::Mat in(src.Height(), src.Width(), CV_8UC1, px.data());
  cv::Mat out;
  for (auto _ : state) {
    cv::equalizeHist(in, out);
    benchmark::ClobberMemory();
  }
  state.counters["Mpix/s"] = benchmark::Counter(
      bench::Mpix(src.Width(), src.Height()) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_AdjustGainOffset)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_WhiteBalanceGrayWorld)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_VipsLinear)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_Contrast2Colour)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_Contrast2Gray)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_ConvertToBWMapped)->Args({1, 0})->Args({2, 0})->Args({1, 1})->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_ConvertToBWMappedPlain)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_MapChannelsRows)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_MapGrayRows)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_ChannelHistograms)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_ChannelHistogramsSmooth)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_VipsHistEqualColour)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_HistAutoEqualizeColour)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_HistAutoEqualizeGray)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_VipsHistEqualGray)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_OpenCVEqualizeHistGray)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

}  // namespace

int main(int argc, char** argv) {
  if (VIPS_INIT(argv[0])) return 1;
  vips_concurrency_set(1);
  vips_cache_set_max(0);
  cv::setNumThreads(1);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  vips_shutdown();
  return 0;
}
