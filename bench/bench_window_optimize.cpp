// The optimize dialog on the 400-pixel preview of a 6000x4000 photo-like
// image: a user's slider change until the preview and its histogram are
// repainted, for every filter kind; and the apply step of the main window on
// the full image beside what `silbrix-cli filter NAME --strength 5` runs
// between reading and writing the file (the dispatcher on a plain host), in
// the same run. Wall-clock times with the process CPU beside them.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QKeyEvent>

#include "BenchSupport.h"
#include "app/OptimizePreview.h"
#include "core/ImageHost.h"
#include "core/TImageEnProc.h"
#include "filters/FilterTable.h"
#include "ui/HistogramBox.h"
#include "ui/ImageView.h"
#include "ui/TfmDefaultOptimize.h"
#include "ui/TfmMain.h"
#include "ui/TrackBar.h"

namespace {

using silbrix::TFilterType;
using silbrix::TIEBitmap;
using silbrix::TImageEnProc;
using silbrix::TPlainImageHost;
namespace bench = silbrix::bench;
namespace ui = silbrix::ui;

const TIEBitmap& Photo() {
  static const TIEBitmap img = [] {
    TIEBitmap b;
    bench::MakePhotoLike(b);
    return b;
  }();
  return img;
}

TIEBitmap Preview() {
  TPlainImageHost host;
  host.Bitmap().Assign(Photo());
  TImageEnProc proc(&host);
  const silbrix::TPreviewSize s = silbrix::PreviewSize(Photo().Width(), Photo().Height());
  TIEBitmap out;
  proc.ResampleTo(out, s.width, s.height, silbrix::rfLanczos3, false);
  return out;
}

TFilterType Kind(const benchmark::State& state) { return static_cast<TFilterType>(state.range(0)); }

void Label(benchmark::State& state) { state.SetLabel(silbrix::FilterInfo(Kind(state)).cliName); }

// The reduced copy the main window makes before the dialog opens.
void BM_PreviewResample(benchmark::State& state) {
  for (auto _ : state) {
    TIEBitmap p = Preview();
    benchmark::DoNotOptimize(p.Width());
  }
  state.counters["Mpix/s"] = benchmark::Counter(bench::Mpix(bench::kW, bench::kH) * static_cast<double>(state.iterations()),
                                                benchmark::Counter::kIsRate);
}

// One arrow key on "Deckkraft" (the user's change: undo, filter, blend,
// histogram), then the preview and the histogram painted.
void BM_SliderChange(benchmark::State& state) {
  ui::TfmDefaultOptimize d;
  d.SetPreview(Preview());
  d.CurrentFilter = Kind(state);
  d.ImageEnProcPrev.SaveUndo(silbrix::ieuImage, false);
  d.FilterImage(d.ImageEnProcPrev, d.CurrentFilter);
  d.show();
  QCoreApplication::processEvents();
  bool up = true;
  for (auto _ : state) {
    QKeyEvent key(QEvent::KeyPress, up ? Qt::Key_Right : Qt::Key_Left, Qt::NoModifier);
    QCoreApplication::sendEvent(d.tbDeckkraft, &key);
    d.ProfileImage->viewport()->repaint();
    d.HistogramBox->repaint();
    d.tbDeckkraft->repaint();
    up = !up;
  }
  d.hide();
  d.ImageEnProcPrev.ClearAllUndo();
  Label(state);
}

// The parts of a slider change on their own (second argument): 0 undo,
// 1 filter and blend, 2 histogram count, 3 preview paint, 4 histogram paint.
void BM_SliderParts(benchmark::State& state) {
  ui::TfmDefaultOptimize d;
  d.SetPreview(Preview());
  d.CurrentFilter = Kind(state);
  d.ImageEnProcPrev.SaveUndo(silbrix::ieuImage, false);
  d.show();
  QCoreApplication::processEvents();
  const int part = static_cast<int>(state.range(1));
  for (auto _ : state) {
    switch (part) {
      case 0: d.ImageEnProcPrev.Undo(false); break;
      case 1: silbrix::FilterImage(d.ImageEnProcPrev, d.CurrentFilter, 5, 5); break;
      case 2: d.HistogramBox->Refresh(); break;
      case 3: d.ProfileImage->viewport()->repaint(); break;
      default: d.HistogramBox->repaint(); break;
    }
  }
  d.hide();
  d.ImageEnProcPrev.ClearAllUndo();
  const char* names[] = {"undo", "filter", "histogram", "paint preview", "paint histogram"};
  state.SetLabel(silbrix::FilterInfo(Kind(state)).cliName + " " + names[part]);
}
BENCHMARK(BM_SliderParts)->ArgsProduct({{0, 1, 2, 3, 4}, {1}})->ArgsProduct({{0}, {0, 2, 3, 4}})
    ->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// "Übernehmen" on the full photo: undo snapshot, filter at strength 5 on a
// worker, the window handed back. The repaint that follows is timed apart
// (BM_ApplyRepaint): silbrix-cli shows nothing.
void BM_ApplyStep(benchmark::State& state) {
  ui::TfmMain m;
  m.resize(802, 653);
  m.show();
  m.Session().DeckkraftPosition = 5;
  m.Session().ContrastPosition = 5;
  for (auto _ : state) {
    state.PauseTiming();
    m.ImageEnView().Bitmap().Assign(Photo());
    m.MainImageEnProc().ClearAllUndo();
    m.Session().ImageLoaded = true;
    m.ImageEnView().viewport()->repaint();
    state.ResumeTiming();
    m.ApplyFilter(Kind(state));
  }
  m.MainImageEnProc().ClearAllUndo();
  state.counters["Mpix/s"] = benchmark::Counter(bench::Mpix(bench::kW, bench::kH) * static_cast<double>(state.iterations()),
                                                benchmark::Counter::kIsRate);
  Label(state);
}

// The parts the apply step adds to the filter (second argument): 0 the undo
// snapshot of the full photo, 1 the repaint of the fitted view after it.
void BM_ApplyParts(benchmark::State& state) {
  ui::TfmMain m;
  m.resize(802, 653);
  m.show();
  m.ImageEnView().Bitmap().Assign(Photo());
  m.MainImageEnProc().Update();
  QCoreApplication::processEvents();
  const int part = static_cast<int>(state.range(0));
  for (auto _ : state) {
    if (part == 0) {
      m.MainImageEnProc().SaveUndo(silbrix::ieuImage, false);
    } else {
      m.MainImageEnProc().Update();  // the image changed: the fitted copy is rebuilt
      m.ImageEnView().viewport()->repaint();
    }
  }
  m.MainImageEnProc().ClearAllUndo();
  state.SetLabel(part == 0 ? "undo snapshot" : "repaint");
}
BENCHMARK(BM_ApplyParts)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// What `silbrix-cli filter NAME --strength 5` runs on the decoded image.
void BM_CliFilterStrength5(benchmark::State& state) {
  TPlainImageHost host;
  TImageEnProc proc(&host);
  const silbrix::TFilterInfo& info = silbrix::FilterInfo(Kind(state));
  const silbrix::TFilterArgs args = silbrix::DefaultArgs(info);
  for (auto _ : state) {
    state.PauseTiming();
    host.Bitmap().Assign(Photo());
    state.ResumeTiming();
    silbrix::FilterImageWith(proc, info, args, 50);
    benchmark::ClobberMemory();
  }
  state.counters["Mpix/s"] = benchmark::Counter(bench::Mpix(bench::kW, bench::kH) * static_cast<double>(state.iterations()),
                                                benchmark::Counter::kIsRate);
  Label(state);
}

void Kinds(benchmark::internal::Benchmark* b) {
  for (int k = 0; k <= 4; ++k) b->Arg(k);
}

BENCHMARK(BM_PreviewResample)->Unit(benchmark::kMillisecond)->Iterations(5)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_SliderChange)->Apply(Kinds)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
// Apply step and its peer one after the other per kind, so both see the
// same load on a shared machine.
void Pairs() {
  for (int k = 0; k <= 4; ++k) {
    benchmark::RegisterBenchmark("BM_ApplyStep", BM_ApplyStep)
        ->Arg(k)->Unit(benchmark::kMillisecond)->Iterations(3)->MeasureProcessCPUTime()->UseRealTime();
    benchmark::RegisterBenchmark("BM_CliFilterStrength5", BM_CliFilterStrength5)
        ->Arg(k)->Unit(benchmark::kMillisecond)->Iterations(3)->MeasureProcessCPUTime()->UseRealTime();
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  Pairs();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
