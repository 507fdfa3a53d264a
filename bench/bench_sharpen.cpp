// AutoSharp and the Wallis filter on a 6000x4000 image, beside OpenCV doing
// comparable work: Canny + Gaussian blur of the edge map + an unsharp mask,
// and box-filter mean and variance of the lightness plane.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstring>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "BenchSupport.h"
#include "core/Parallel.h"
#include "filters/Sharpen.h"

using namespace silbrix;

namespace {

const TIEBitmap& Source() {
  static TIEBitmap img = [] {
    TIEBitmap b;
    bench::MakePhotoLike(b);
    return b;
  }();
  return img;
}

cv::Mat SourceMat() {
  const TIEBitmap& s = Source();
  cv::Mat m(s.Height(), s.Width(), CV_8UC3);
  for (int y = 0; y < s.Height(); ++y) std::memcpy(m.ptr(y), s.GetScanLine(y), static_cast<std::size_t>(s.Width()) * 3);
  return m;
}

int Workers(const benchmark::State& state) { return state.range(0) == 0 ? DefaultWorkers() : 1; }

// CPU time of the whole process (every thread), in milliseconds.
double ProcessCpuMs() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return (static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 +
          static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3);
}

double MaxRssMB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

void BM_AutoSharp(benchmark::State& state) {
  const TIEBitmap& src = Source();
  TIEBitmap work;
  const double rssBefore = MaxRssMB();
  double cpu = 0;
  for (auto _ : state) {
    state.PauseTiming();
    work.Assign(src);
    const double c0 = ProcessCpuMs();
    state.ResumeTiming();
    AutoSharpBitmap(work, 68, 0.035, {}, Workers(state));
    benchmark::DoNotOptimize(work.GetScanLine(0));
    cpu += ProcessCpuMs() - c0;
  }
  // CPU time of all threads per call (the CPU column counts the main thread).
  state.counters["cpuMs"] = cpu / static_cast<double>(state.iterations());
  const double w = bench::kW, h = bench::kH, padded = (w + 54) * (h + 54);
  state.counters["Mpix/s"] = benchmark::Counter(bench::Mpix(bench::kW, bench::kH) * state.iterations(),
                                                benchmark::Counter::kIsRate);
  // Growth of the peak resident size beyond the source and its working copy
  // (meaningful when this benchmark runs first), and the planes the
  // detector, the weight map and the output are allowed: X, S, A, B as
  // floats, L, M as bytes, E and D.
  state.counters["peakGrowthMB"] = MaxRssMB() - rssBefore;
  state.counters["allowedMB"] = (padded * (4 * 4 + 2) + w * h * (1 + 3)) / (1024.0 * 1024.0);
  state.counters["workers"] = Workers(state);
}

void BM_OpenCV_CannyBlurUnsharp(benchmark::State& state) {
  const cv::Mat src = SourceMat();
  cv::setNumThreads(state.range(0) == 0 ? -1 : 1);
  cv::Mat gray, edges, weight, blurred, sharp, mask;
  const double c0 = ProcessCpuMs();
  for (auto _ : state) {
    cv::cvtColor(src, gray, cv::COLOR_BGR2GRAY);
    cv::Canny(gray, edges, 50, 150);
    cv::GaussianBlur(edges, weight, cv::Size(0, 0), 4.0);
    cv::GaussianBlur(src, blurred, cv::Size(0, 0), 1.0);
    cv::addWeighted(src, 1.68, blurred, -0.68, 0, sharp);
    sharp.copyTo(mask, weight);
    benchmark::DoNotOptimize(mask.data);
  }
  state.counters["cpuMs"] = (ProcessCpuMs() - c0) / static_cast<double>(state.iterations());
  state.counters["Mpix/s"] = benchmark::Counter(bench::Mpix(bench::kW, bench::kH) * state.iterations(),
                                                benchmark::Counter::kIsRate);
  cv::setNumThreads(-1);
}

void BM_Wallis(benchmark::State& state) {
  const TIEBitmap& src = Source();
  TIEBitmap work;
  for (auto _ : state) {
    state.PauseTiming();
    work.Assign(src);
    state.ResumeTiming();
    WallisBitmap(work, 2, 2, 50, 50, 50, 10, 50, false, {}, Workers(state));
    benchmark::DoNotOptimize(work.GetScanLine(0));
  }
  state.counters["Mpix/s"] = benchmark::Counter(bench::Mpix(bench::kW, bench::kH) * state.iterations(),
                                                benchmark::Counter::kIsRate);
  state.counters["workers"] = Workers(state);
}

void BM_OpenCV_BoxMeanVariance(benchmark::State& state) {
  const cv::Mat src = SourceMat();
  cv::setNumThreads(state.range(0) == 0 ? -1 : 1);
  const int win = WallisWindow(bench::kW, bench::kH, 2, 2).winW;
  std::vector<cv::Mat> ch;
  cv::Mat mx, mn, L, mean, sq, var;
  for (auto _ : state) {
    cv::split(src, ch);
    cv::max(ch[0], ch[1], mx);
    cv::max(mx, ch[2], mx);
    cv::min(ch[0], ch[1], mn);
    cv::min(mn, ch[2], mn);
    cv::addWeighted(mx, 0.5 / 255, mn, 0.5 / 255, 0, L, CV_64F);
    cv::boxFilter(L, mean, CV_64F, cv::Size(win, win), cv::Point(-1, -1), true, cv::BORDER_REPLICATE);
    cv::sqrBoxFilter(L, sq, CV_64F, cv::Size(win, win), cv::Point(-1, -1), true, cv::BORDER_REPLICATE);
    var = sq - mean.mul(mean);
    benchmark::DoNotOptimize(var.data);
  }
  state.counters["Mpix/s"] = benchmark::Counter(bench::Mpix(bench::kW, bench::kH) * state.iterations(),
                                                benchmark::Counter::kIsRate);
  cv::setNumThreads(-1);
}

}  // namespace

// Argument 1: one thread; 0: every core.
BENCHMARK(BM_AutoSharp)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_OpenCV_CannyBlurUnsharp)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Wallis)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_OpenCV_BoxMeanVariance)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

BENCHMARK_MAIN();
