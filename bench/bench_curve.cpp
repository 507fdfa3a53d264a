// Tone curves on a 6000 x 4000 photo: applying the four tables against
// OpenCV's LUT on the same image, and one channel's table rebuild (it runs
// on every mouse move of a drag).
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>

#include "BenchSupport.h"
#include "curve/TIEColorCurve.h"

namespace {

using namespace silbrix;

void SetCurves(TIEColorCurve& c) {
  c.SetChannel(ieccRed);
  c.AddCurvePoint({128, 160});
  c.SetChannel(ieccBlue);
  c.AddCurvePoint({64, 40});
  c.AddCurvePoint({190, 210});
  c.SetChannel(ieccRGB);
  c.AddCurvePoint({40, 20});
  c.AddCurvePoint({220, 240});
}

const TIEBitmap& Photo() {
  static TIEBitmap bmp = [] {
    TIEBitmap b;
    bench::MakePhotoLike(b);
    return b;
  }();
  return bmp;
}

void SetRate(benchmark::State& state) {
  state.counters["Mpixel/s"] =
      benchmark::Counter(bench::Mpix(bench::kW, bench::kH), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_ApplyCurve(benchmark::State& state) {
  TIEColorCurve c;
  SetCurves(c);
  TIEBitmap img;
  img.Assign(Photo());
  for (auto _ : state) {
    c.ApplyCurve(img);
    benchmark::ClobberMemory();
  }
  SetRate(state);
}

// The same combined tables through cv::LUT, in place on the same pixels;
// threads -1 is OpenCV's default thread pool.
void BM_OpenCV_LUT(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  const int saved = cv::getNumThreads();
  cv::setNumThreads(threads);
  TIEColorCurve c;
  SetCurves(c);
  TIEBitmap img;
  img.Assign(Photo());
  cv::Mat lut(1, 256, CV_8UC3);
  for (int i = 0; i < 256; ++i) {
    const auto m = c.Lut(ieccRGB);
    lut.at<cv::Vec3b>(0, i) = cv::Vec3b(m[c.Lut(ieccBlue)[i]], m[c.Lut(ieccGreen)[i]], m[c.Lut(ieccRed)[i]]);
  }
  cv::Mat mat(img.Height(), img.Width(), CV_8UC3, img.GetScanLine(0), img.RowLen());
  for (auto _ : state) {
    cv::LUT(mat, lut, mat);
    benchmark::ClobberMemory();
  }
  cv::setNumThreads(saved);
  SetRate(state);
}

// A full 32-point curve: 31 segments, 256 + 30 spline evaluations.
void BM_RebuildChannelTable(benchmark::State& state) {
  TIEColorCurve c;
  c.SetChannel(ieccGreen);
  for (int i = 1; i <= 30; ++i) c.AddCurvePoint({i * 8, (i * 37) % 256});
  for (auto _ : state) {
    c.RebuildCurve();
    benchmark::DoNotOptimize(c.Lut(ieccGreen).data());
  }
}

}  // namespace

BENCHMARK(BM_ApplyCurve)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenCV_LUT)->Arg(1)->Arg(-1)->ArgName("threads")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RebuildChannelTable)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
