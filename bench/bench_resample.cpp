// Resampling and quarter turns of photo-like images beside libvips and
// OpenCV doing the same job on the same pixels. Arg 1 runs on one thread,
// arg 0 on every thread (for us: the kernel resampler's row pass, and bands
// of target rows of the fast linear and area resamplers); the quarter turn
// uses the worker threads by itself. Times are wall clock; the CPU column
// counts the calling thread only.
#include <benchmark/benchmark.h>
#include <vips/vips.h>

#include <cstring>
#include <functional>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "core/ImageHost.h"
#include "core/Parallel.h"
#include "core/ResampleImpl.h"
#include "core/TImageEnProc.h"

namespace {

using silbrix::TIEBitmap;
namespace bench = silbrix::bench;

const TIEBitmap& Large() {
  static const TIEBitmap img = [] {
    TIEBitmap b;
    bench::MakePhotoLike(b);
    return b;
  }();
  return img;
}

const TIEBitmap& Medium() {
  static const TIEBitmap img = [] {
    TIEBitmap b;
    bench::MakePhotoLike(b, 3000, 2000);
    return b;
  }();
  return img;
}

// Packed copy for the peers (widths here make rows without padding).
std::vector<std::uint8_t> Packed(const TIEBitmap& b) {
  std::vector<std::uint8_t> v(static_cast<std::size_t>(b.Width()) * b.Height() * 3);
  for (int y = 0; y < b.Height(); ++y)
    std::memcpy(v.data() + static_cast<std::size_t>(y) * b.Width() * 3, b.GetScanLine(y), static_cast<std::size_t>(b.Width()) * 3);
  return v;
}

int Threads(const benchmark::State& s) {
  return s.range(0) == 1 ? 1 : silbrix::DefaultWorkers();
}

void Rate(benchmark::State& s, const TIEBitmap& src) {
  s.counters["Mpix/s"] = benchmark::Counter(bench::Mpix(src.Width(), src.Height()) * static_cast<double>(s.iterations()),
                                            benchmark::Counter::kIsRate);
}

void Silbrix(benchmark::State& s, const TIEBitmap& src, int w, int h, silbrix::TResampleFilter f) {
  const silbrix::ResampleOptions o{Threads(s), 0};
  TIEBitmap dst;
  for (auto _ : s) {
    silbrix::ResampleBitmap(src, dst, w, h, f, o, {});
    benchmark::DoNotOptimize(dst.GetScanLine(0));
  }
  Rate(s, src);
}

// The fast linear and area resamplers take the thread count directly (the
// processor runs them on its own thread). Like the OpenCV peer, they write
// into one target allocated before the loop; a fresh target (as
// ResampleBitmap allocates) adds its first-touch page faults (arg -1).
void SilbrixBands(benchmark::State& s, const TIEBitmap& src, int w, int h, silbrix::TResampleFilter f) {
  const bool fresh = s.range(0) < 0;
  const silbrix::ResampleOptions o{fresh ? 1 : Threads(s), 0};
  TIEBitmap dst(w, h, src.PixelFormat());
  for (auto _ : s) {
    if (fresh) dst.Allocate(w, h, src.PixelFormat());
    if (f == silbrix::rfFastLinear)
      silbrix::ResampleFastLinear(src, dst, o, {});
    else
      silbrix::ResampleArea(src, dst, f == silbrix::rfBicubic, o, {});
    benchmark::DoNotOptimize(dst.GetScanLine(0));
  }
  Rate(s, src);
}

// A libvips pipeline evaluated into memory, caching off.
void Vips(benchmark::State& s, const TIEBitmap& src, const std::function<int(VipsImage*, VipsImage**)>& op) {
  vips_concurrency_set(Threads(s));
  const std::vector<std::uint8_t> px = Packed(src);
  for (auto _ : s) {
    VipsImage* in = vips_image_new_from_memory(px.data(), px.size(), src.Width(), src.Height(), 3, VIPS_FORMAT_UCHAR);
    VipsImage* out = nullptr;
    if (op(in, &out)) s.SkipWithError(vips_error_buffer());
    std::size_t size = 0;
    void* mem = out ? vips_image_write_to_memory(out, &size) : nullptr;
    if (!mem) s.SkipWithError(vips_error_buffer());
    g_free(mem);
    if (out) g_object_unref(out);
    g_object_unref(in);
    if (!mem) break;
  }
  Rate(s, src);
}

void OpenCV(benchmark::State& s, const TIEBitmap& src, int w, int h, int interpolation) {
  cv::setNumThreads(Threads(s));
  std::vector<std::uint8_t> px = Packed(src);
  const cv::Mat in(src.Height(), src.Width(), CV_8UC3, px.data());
  cv::Mat out;
  for (auto _ : s) {
    cv::resize(in, out, cv::Size(w, h), 0, 0, interpolation);
    benchmark::DoNotOptimize(out.data);
  }
  Rate(s, src);
}

// 6000x4000 to the 400x266 preview with Lanczos3.
void BM_Preview_Silbrix(benchmark::State& s) { Silbrix(s, Large(), 400, 266, silbrix::rfLanczos3); }
void BM_Preview_VipsResize(benchmark::State& s) {
  Vips(s, Large(), [](VipsImage* in, VipsImage** out) {
    return vips_resize(in, out, 400.0 / 6000, "vscale", 266.0 / 4000, "kernel", VIPS_KERNEL_LANCZOS3, nullptr);
  });
}
void BM_Preview_OpenCVLanczos4(benchmark::State& s) { OpenCV(s, Large(), 400, 266, cv::INTER_LANCZOS4); }

// 6000x4000 to the 160x107 EXIF thumbnail with Triangle.
void BM_Thumbnail_Silbrix(benchmark::State& s) { Silbrix(s, Large(), 160, 107, silbrix::rfTriangle); }
void BM_Thumbnail_VipsThumbnail(benchmark::State& s) {
  Vips(s, Large(), [](VipsImage* in, VipsImage** out) {
    return vips_thumbnail_image(in, out, 160, "height", 107, "size", VIPS_SIZE_FORCE, nullptr);
  });
}
void BM_Thumbnail_OpenCVArea(benchmark::State& s) { OpenCV(s, Large(), 160, 107, cv::INTER_AREA); }

// 3000x2000 to 6000x4000.
void BM_Enlarge_SilbrixLanczos3(benchmark::State& s) { Silbrix(s, Medium(), 6000, 4000, silbrix::rfLanczos3); }
void BM_Enlarge_OpenCVLanczos4(benchmark::State& s) { OpenCV(s, Medium(), 6000, 4000, cv::INTER_LANCZOS4); }
void BM_Enlarge_SilbrixBicubic(benchmark::State& s) { SilbrixBands(s, Medium(), 6000, 4000, silbrix::rfBicubic); }
void BM_Enlarge_OpenCVCubic(benchmark::State& s) { OpenCV(s, Medium(), 6000, 4000, cv::INTER_CUBIC); }
void BM_Enlarge_SilbrixFastLinear(benchmark::State& s) { SilbrixBands(s, Medium(), 6000, 4000, silbrix::rfFastLinear); }
void BM_Enlarge_OpenCVLinear(benchmark::State& s) { OpenCV(s, Medium(), 6000, 4000, cv::INTER_LINEAR); }

// A quarter turn of 6000x4000 against copying the image.
void BM_QuarterTurn_Silbrix(benchmark::State& s) {
  silbrix::TPlainImageHost host;
  host.Bitmap().Assign(Large());
  silbrix::TImageEnProc proc(&host);
  for (auto _ : s) proc.Rotate(90, silbrix::ierFast, -1);
  Rate(s, Large());
}
void BM_QuarterTurn_Memcpy(benchmark::State& s) {
  TIEBitmap dst(Large().Width(), Large().Height(), silbrix::ie24RGB);
  for (auto _ : s) {
    std::memcpy(dst.GetScanLine(0), Large().GetScanLine(0), Large().DataSize());
    benchmark::ClobberMemory();
  }
  Rate(s, Large());
}
void BM_QuarterTurn_OpenCV(benchmark::State& s) {
  cv::setNumThreads(1);
  std::vector<std::uint8_t> px = Packed(Large());
  const cv::Mat in(Large().Height(), Large().Width(), CV_8UC3, px.data());
  cv::Mat out;
  for (auto _ : s) {
    cv::rotate(in, out, cv::ROTATE_90_COUNTERCLOCKWISE);
    benchmark::DoNotOptimize(out.data);
  }
  Rate(s, Large());
}

#define BOTH(fn) BENCHMARK(fn)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()
BOTH(BM_Preview_Silbrix);
BOTH(BM_Preview_VipsResize);
BOTH(BM_Preview_OpenCVLanczos4);
BOTH(BM_Thumbnail_Silbrix);
BOTH(BM_Thumbnail_VipsThumbnail);
BOTH(BM_Thumbnail_OpenCVArea);
BOTH(BM_Enlarge_SilbrixLanczos3);
BOTH(BM_Enlarge_OpenCVLanczos4);
BOTH(BM_Enlarge_SilbrixBicubic)->Arg(-1);
BOTH(BM_Enlarge_OpenCVCubic);
BOTH(BM_Enlarge_SilbrixFastLinear)->Arg(-1);
BOTH(BM_Enlarge_OpenCVLinear);
BENCHMARK(BM_QuarterTurn_Silbrix)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_QuarterTurn_Memcpy)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_QuarterTurn_OpenCV)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (VIPS_INIT(argv[0])) return 1;
  vips_cache_set_max(0);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  vips_shutdown();
  return 0;
}
