// The window's own costs on a 24-megapixel photo (6000 x 4000 JPEG):
// opening until the finished image is on screen, beside the headless open-
// and-convert of the same file in the same run (what `silbrix-cli convert`
// does before it saves); repainting at fit zoom and at 100 % after a scroll.
//   bench_window                 the timings
//   bench_window --peak-memory   peak memory after opening and one undoable
//                                filter, in bytes per pixel
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <QApplication>
#include <QScrollBar>
#include <cstdio>
#include <filesystem>
#include <string>

#include "BenchSupport.h"
#include "app/ConvertSession.h"
#include "core/ImageHost.h"
#include "filters/FilterTable.h"
#include "io/TImageEnIO.h"
#include "ui/ImageView.h"
#include "ui/TfmMain.h"

using namespace silbrix;

namespace {

std::string g_photo;

void WritePhoto() {
  g_photo = (std::filesystem::temp_directory_path() / "silbrix-bench-window.jpg").string();
  TPlainImageHost host;
  bench::MakePhotoLike(host.Bitmap());
  TImageEnIO io(&host);
  io.Params.JPEG_Quality = 90;
  io.SaveToFile(g_photo, 0);
}

void BM_OpenToScreen_Window(benchmark::State& state) {
  ui::TfmMain main;
  main.resize(802, 700);
  main.show();
  for (auto _ : state) {
    main.LoadAndConvert(QString::fromStdString(g_photo));
    main.ImageEnView().viewport()->repaint();  // the finished image on screen
  }
  state.counters["Mpix/s"] = benchmark::Counter(bench::Mpix(bench::kW, bench::kH), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_OpenToScreen_Window)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_OpenConvert_Headless(benchmark::State& state) {
  TPlainImageHost host;
  TConvertSession session(host);
  for (auto _ : state) session.LoadAndConvert(g_photo);
  state.counters["Mpix/s"] = benchmark::Counter(bench::Mpix(bench::kW, bench::kH), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_OpenConvert_Headless)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_Repaint(benchmark::State& state) {
  const bool fit = state.range(0) == 1;
  ui::TfmMain main;
  main.resize(802, 700);
  main.show();
  main.LoadAndConvert(QString::fromStdString(g_photo));
  ui::TImageEnView& view = main.ImageEnView();
  if (!fit) view.SetZoom100();
  view.viewport()->repaint();
  int step = 0;
  for (auto _ : state) {
    if (!fit) {
      // A scroll, then the repaint it causes.
      view.horizontalScrollBar()->setValue((++step * 97) % view.horizontalScrollBar()->maximum());
      view.verticalScrollBar()->setValue((step * 53) % view.verticalScrollBar()->maximum());
    } else {
      view.viewport()->update();
    }
    view.viewport()->repaint();
  }
  state.counters["display builds"] = view.DisplayBuilds();
}
BENCHMARK(BM_Repaint)->Arg(1)->Arg(0)->ArgName("fit")->Unit(benchmark::kMillisecond)->UseRealTime();

int PeakMemory() {
  ui::TfmMain main;
  main.resize(802, 700);
  main.show();
  main.LoadAndConvert(QString::fromStdString(g_photo));
  main.ImageEnView().viewport()->repaint();
  // One undoable filter as the filter command applies it.
  main.MainImageEnProc().SaveUndo(ieuImage, false);
  main.RunOperation([&] { FilterImage(main.MainImageEnProc(), TFilterType::AutoSharp, 5, 5); });
  main.ImageEnView().viewport()->repaint();
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  const double bytes = static_cast<double>(ru.ru_maxrss) * 1024.0;
  std::printf("peak resident memory %.0f MB = %.1f bytes per pixel (6000 x 4000, opened + one undoable filter)\n",
              bytes / 1e6, bytes / (static_cast<double>(bench::kW) * bench::kH));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  WritePhoto();
  int rc = 0;
  if (argc > 1 && std::string(argv[1]) == "--peak-memory") {
    rc = PeakMemory();
  } else {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
  }
  std::filesystem::remove(g_photo);
  return rc;
}
