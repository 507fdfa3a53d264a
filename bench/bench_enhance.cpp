// AutoImageEnhance3 on a 6000x4000 photo against one libvips Gaussian blur
// (sigma 3) of the same image's luma, single-threaded and on every core.
// Besides wall time, each benchmark reports the process CPU time per
// iteration (all threads), steadier than wall time on a shared machine.
#include <benchmark/benchmark.h>
#include <vips/vips.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "core/ImageHost.h"
#include "core/TImageEnProc.h"
#include "filters/AutoImageEnhance3.h"
#include "core/Parallel.h"
#include "filters/RecursiveGaussian.h"

namespace {

using namespace silbrix;

const TIEBitmap& Source() {
  static TIEBitmap bmp = [] {
    TIEBitmap b;
    bench::MakePhotoLike(b);
    return b;
  }();
  return bmp;
}

// Process CPU time of the timed part of each iteration, in milliseconds.
class ProcessCpu {
 public:
  void Start() { start_ = std::clock(); }
  void Stop() { total_ += std::clock() - start_; }
  void Report(benchmark::State& state) const {
    state.counters["cpu_ms"] = benchmark::Counter(1000.0 * static_cast<double>(total_) / CLOCKS_PER_SEC / static_cast<double>(state.iterations()));
  }

 private:
  std::clock_t start_ = 0, total_ = 0;
};

int AllThreads() { return DefaultWorkers(); }

void BM_AutoImageEnhance3(benchmark::State& state) {
  TPlainImageHost host;
  TImageEnProc proc(&host);
  proc.Threads = static_cast<int>(state.range(0));
  ProcessCpu cpu;
  for (auto _ : state) {
    state.PauseTiming();
    host.Bitmap().Assign(Source());
    state.ResumeTiming();
    cpu.Start();
    proc.AutoImageEnhance3(0.35, 85);
    cpu.Stop();
    benchmark::ClobberMemory();
  }
  cpu.Report(state);
  state.counters["Mpix/s"] = benchmark::Counter(bench::Mpix(bench::kW, bench::kH), benchmark::Counter::kIsIterationInvariantRate);
}

// The four line-filter sweeps of one scale on a float plane, for reading the
// share of the recursive Gaussian in the whole.
void BM_YvVBlurPlane(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  const int w = bench::kW + 8, h = bench::kH + 8;
  std::vector<float> src(static_cast<std::size_t>(w) * h), dst(src.size());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) src[static_cast<std::size_t>(y) * w + x] = static_cast<float>(((x * 7 + y * 3) & 255) / 255.0);
  const TFloatPlane in{src.data(), static_cast<std::size_t>(w), w, h}, out{dst.data(), static_cast<std::size_t>(w), w, h};
  const TYvVCoefficients c = YvVCoefficients(3.0);
  ProcessCpu cpu;
  for (auto _ : state) {
    cpu.Start();
    ParallelFor(0, h, threads, [&](int b, int e) { YvVRows(c, in, out, b, e); });
    ParallelFor(0, w, threads, [&](int b, int e) { YvVColumns(c, out, b, e, 0.1); });
    cpu.Stop();
    benchmark::ClobberMemory();
  }
  cpu.Report(state);
  state.counters["Mpix/s"] = benchmark::Counter(bench::Mpix(w, h), benchmark::Counter::kIsIterationInvariantRate);
}

// The colour step alone (restoration and saturation, one thread) over the
// test photo, row by row as the enhancement runs it, with second samples
// shaped like a lifted luma (a power of it, so few products are integral).
void BM_EnhanceColourRows(benchmark::State& state) {
  const TIEBitmap& src = Source();
  const int w = bench::kW, h = bench::kH;
  std::vector<TRGB> px(static_cast<std::size_t>(w) * h);
  std::vector<std::uint8_t> luma(px.size());
  std::vector<float> l2(px.size());
  for (int y = 0; y < h; ++y) {
    const TRGB* row = src.Row24(y);
    for (int x = 0; x < w; ++x) {
      const std::size_t i = static_cast<std::size_t>(y) * w + x;
      luma[i] = EnhanceLuma(row[x].r, row[x].g, row[x].b);
      l2[i] = static_cast<float>(std::pow((luma[i] + 0.5 + 0.25 * ((x * 7 + y * 3) % 5)) / 256.0, 0.75));
    }
  }
  const TEnhanceColour colour(0.35, static_cast<int>(state.range(0)));
  ProcessCpu cpu;
  for (auto _ : state) {
    state.PauseTiming();
    for (int y = 0; y < h; ++y) std::copy(src.Row24(y), src.Row24(y) + w, px.data() + static_cast<std::size_t>(y) * w);
    state.ResumeTiming();
    cpu.Start();
    for (int y = 0; y < h; ++y) {
      const std::size_t i = static_cast<std::size_t>(y) * w;
      colour.ApplyRow(px.data() + i, l2.data() + i, luma.data() + i, w);
    }
    cpu.Stop();
    benchmark::ClobberMemory();
  }
  cpu.Report(state);
  state.counters["Mpix/s"] = benchmark::Counter(bench::Mpix(w, h), benchmark::Counter::kIsIterationInvariantRate);
}

// The enhancement's luma plane of the test photo: what the peer blurs.
const std::vector<std::uint8_t>& SourceLuma() {
  static const std::vector<std::uint8_t> luma = [] {
    const TIEBitmap& s = Source();
    std::vector<std::uint8_t> l(static_cast<std::size_t>(bench::kW) * bench::kH);
    for (int y = 0; y < bench::kH; ++y) {
      const TRGB* row = s.Row24(y);
      for (int x = 0; x < bench::kW; ++x) l[static_cast<std::size_t>(y) * bench::kW + x] = EnhanceLuma(row[x].r, row[x].g, row[x].b);
    }
    return l;
  }();
  return luma;
}

// The row filter alone (sigma 3, one thread) on the photo's luma (0), on
// rows that decay from a short bright start through a long black stretch
// (1), where the recursion passes through tiny and subnormal values, and on
// the luma with a third of it in black 500-pixel squares (2), as a photo
// with large black areas.
void BM_YvVRowsLuma(benchmark::State& state) {
  const int w = bench::kW, h = bench::kH;
  const std::vector<std::uint8_t>& luma = SourceLuma();
  std::vector<float> src(static_cast<std::size_t>(w) * h), dst(src.size());
  for (std::size_t i = 0; i < src.size(); ++i)
    src[i] = state.range(0) != 1 ? static_cast<float>(luma[i] / 255.0) : (i % static_cast<std::size_t>(w) < 20 ? 1.0f : 0.0f);
  if (state.range(0) == 2)
    for (std::size_t i = 0; i < src.size(); ++i)
      if ((i % static_cast<std::size_t>(w) / 500 + i / static_cast<std::size_t>(w) / 500) % 3 == 0) src[i] = 0.0f;
  const TFloatPlane in{src.data(), static_cast<std::size_t>(w), w, h}, out{dst.data(), static_cast<std::size_t>(w), w, h};
  const TYvVCoefficients c = YvVCoefficients(3.0);
  ProcessCpu cpu;
  for (auto _ : state) {
    cpu.Start();
    YvVRows(c, in, out, 0, h);
    cpu.Stop();
    benchmark::ClobberMemory();
  }
  cpu.Report(state);
  state.counters["Mpix/s"] = benchmark::Counter(bench::Mpix(w, h), benchmark::Counter::kIsIterationInvariantRate);
}

// The lift's combine alone over one plane (one thread): A read from memory
// row by row, g from a row that stays in the cache, as the backward column
// sweep leaves it.
void BM_EnhanceCombineRows(benchmark::State& state) {
  const int w = bench::kW, h = bench::kH;
  const std::vector<std::uint8_t>& luma = SourceLuma();
  std::vector<float> a(static_cast<std::size_t>(w) * h), g0(static_cast<std::size_t>(w)), g(g0.size());
  for (std::size_t i = 0; i < a.size(); ++i) a[i] = static_cast<float>(luma[i] / 255.0);
  for (int x = 0; x < w; ++x) g0[static_cast<std::size_t>(x)] = 0.05f + 1.2f * static_cast<float>((x * 37) % 1000) / 1000.0f;
  ProcessCpu cpu;
  for (auto _ : state) {
    cpu.Start();
    for (int y = 0; y < h; ++y) {
      std::copy(g0.begin(), g0.end(), g.begin());
      EnhanceCombineRow(a.data() + static_cast<std::size_t>(y) * w, g.data(), w);
      benchmark::DoNotOptimize(g.data());
    }
    cpu.Stop();
  }
  cpu.Report(state);
  state.counters["Mpix/s"] = benchmark::Counter(bench::Mpix(w, h), benchmark::Counter::kIsIterationInvariantRate);
}

// One vips_gaussblur (sigma 3) of the luma plane, evaluated into memory.
void VipsGaussBlur(const std::vector<std::uint8_t>& luma, benchmark::State& state) {
  VipsImage* in = vips_image_new_from_memory(luma.data(), luma.size(), bench::kW, bench::kH, 1, VIPS_FORMAT_UCHAR);
  VipsImage* out = nullptr;
  if (vips_gaussblur(in, &out, 3.0, nullptr)) state.SkipWithError("vips_gaussblur failed");
  VipsImage* mem = vips_image_new_memory();
  if (out && vips_image_write(out, mem)) state.SkipWithError("vips evaluation failed");
  g_object_unref(mem);
  if (out) g_object_unref(out);
  g_object_unref(in);
}

void BM_VipsGaussblurLuma(benchmark::State& state) {
  const std::vector<std::uint8_t>& luma = SourceLuma();
  vips_concurrency_set(static_cast<int>(state.range(0)));
  vips_cache_set_max(0);
  ProcessCpu cpu;
  for (auto _ : state) {
    cpu.Start();
    VipsGaussBlur(luma, state);
    cpu.Stop();
  }
  cpu.Report(state);
  state.counters["Mpix/s"] = benchmark::Counter(bench::Mpix(bench::kW, bench::kH), benchmark::Counter::kIsIterationInvariantRate);
}

// The two targets side by side from the same iterations: the enhancement
// on one thread against one vips_gaussblur (sigma 3) of the luma on one
// thread, and the enhancement on every core against itself on one. Each
// iteration times the three one right after the other, so a ratio is taken
// from runs a second apart; the counters are medians over the iterations
// (of each time, and of each iteration's ratio), since on a shared machine
// one slow moment moves a mean a long way. On a busy machine read the CPU
// times beside them.
void BM_EnhanceRatios(benchmark::State& state) {
  const TIEBitmap& src = Source();
  const std::vector<std::uint8_t>& luma = SourceLuma();
  TPlainImageHost host;
  TImageEnProc proc(&host);
  struct Times {
    double vips = 0, one = 0, all = 0, vipsCpu = 0, oneCpu = 0, allCpu = 0;
  };
  std::vector<Times> runs;
  auto timed = [](double& wall, double& cpu, const auto& f) {
    const auto t0 = std::chrono::steady_clock::now();
    const std::clock_t c0 = std::clock();
    f();
    cpu = 1000.0 * static_cast<double>(std::clock() - c0) / CLOCKS_PER_SEC;
    wall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  };
  vips_concurrency_set(1);
  vips_cache_set_max(0);
  for (auto _ : state) {
    Times t;
    timed(t.vips, t.vipsCpu, [&] { VipsGaussBlur(luma, state); });
    for (int threads : {1, AllThreads()}) {
      host.Bitmap().Assign(src);
      proc.Threads = threads;
      if (threads == 1)
        timed(t.one, t.oneCpu, [&] { proc.AutoImageEnhance3(0.35, 85); });
      else
        timed(t.all, t.allCpu, [&] { proc.AutoImageEnhance3(0.35, 85); });
    }
    runs.push_back(t);
  }
  const auto median = [&](const auto& of) {
    std::vector<double> v;
    for (const Times& t : runs) v.push_back(of(t));
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n == 0 ? 0.0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  };
  state.counters["vips1_ms"] = median([](const Times& t) { return t.vips; });
  state.counters["enh1_ms"] = median([](const Times& t) { return t.one; });
  state.counters["enhN_ms"] = median([](const Times& t) { return t.all; });
  state.counters["vips1_cpu"] = median([](const Times& t) { return t.vipsCpu; });
  state.counters["enh1_cpu"] = median([](const Times& t) { return t.oneCpu; });
  state.counters["enhN_cpu"] = median([](const Times& t) { return t.allCpu; });
  state.counters["enh1/vips1"] = median([](const Times& t) { return t.one / t.vips; });  // target: at most 4
  state.counters["enh1/enhN"] = median([](const Times& t) { return t.one / t.all; });    // target: at least 1.8 on two cores
  state.counters["cpu:enh1/vips1"] = median([](const Times& t) { return t.oneCpu / t.vipsCpu; });
  // The threads' overhead: CPU of the run on every core over CPU of the run
  // on one (1 when splitting the work costs nothing). On a busy machine the
  // wall ratio above is meaningless; this one still says whether the split
  // work is no more than the serial work.
  state.counters["cpu:enhN/enh1"] = median([](const Times& t) { return t.allCpu / t.oneCpu; });
  state.counters["N"] = AllThreads();
}

void Threads(benchmark::internal::Benchmark* b) {
  b->Arg(1);
  if (AllThreads() > 1) b->Arg(AllThreads());
  b->ArgName("threads")->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_VipsGaussblurLuma)->Apply(Threads);
BENCHMARK(BM_YvVBlurPlane)->Apply(Threads);
BENCHMARK(BM_YvVRowsLuma)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EnhanceCombineRows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AutoImageEnhance3)->Apply(Threads);
BENCHMARK(BM_EnhanceColourRows)->Arg(85)->ArgName("saturation")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EnhanceRatios)->Unit(benchmark::kMillisecond)->Iterations(9);

}  // namespace

int main(int argc, char** argv) {
  if (VIPS_INIT(argv[0])) return 1;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  vips_shutdown();
  return 0;
}
