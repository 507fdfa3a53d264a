// Dragging a point of the tone-curve dialog with the live preview in the
// main view, on a 24-megapixel photo (6000 x 4000): one update is a mouse
// move on the curve control, the control's paint (the channel's table
// rebuilt, the full-size preview rewritten through the curves) and the main
// view's repaint at fit zoom. BM_Drag times a scripted drag of 100 moves;
// the other benchmarks time the parts of one update, from the same run.
// "Time" is the wall clock, "CPU" the whole process (worker threads
// included): on a shared, busy machine the wall clock waits for cores the
// CPU column does not count.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QMouseEvent>
#include <memory>

#include "BenchSupport.h"
#include "curve/TIEColorCurve.h"
#include "ui/CurveControl.h"
#include "ui/DisplayCopy.h"
#include "ui/ImageView.h"
#include "ui/TfmMain.h"
#include "ui/TfmRGBKurve.h"

using namespace silbrix;

namespace {

// The main window with the photo, and the dialog prepared the way ShowEx
// prepares it, shown without its modal loop.
struct TSetup {
  ui::TfmMain main;
  ui::TfmRGBKurve dialog{&main};
  TSetup() {
    main.resize(802, 700);
    main.show();
    bench::MakePhotoLike(main.ImageEnView().Bitmap());
    main.ImageEnView().Update();
    main.ImageEnView().viewport()->repaint();
    TIEColorCurve& c = Curve();
    c.SetChannel(ieccRGB);
    c.AssignSource(main.ImageEnView().Bitmap());
    dialog.IEColorCurve1->SetPreviewImageEnView(&main.ImageEnView());
    c.ResetAllCurves();
    dialog.show();
    QApplication::processEvents();
    // The point the drag moves.
    c.AddCurvePoint({128, 128});
  }
  ~TSetup() { dialog.IEColorCurve1->SetPreviewImageEnView(nullptr); }
  TIEColorCurve& Curve() { return dialog.IEColorCurve1->Curve(); }
  QWidget* Control() { return dialog.IEColorCurve1; }
  void Send(QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons buttons) {
    QMouseEvent e(type, at, Control()->mapToGlobal(at), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(Control(), &e);
  }
};

std::unique_ptr<TSetup> g_setup;

TSetup& Setup() {
  if (!g_setup) g_setup = std::make_unique<TSetup>();
  return *g_setup;
}

void SetRates(benchmark::State& state) {
  state.counters["updates/s"] = benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["Mpixel/s"] =
      benchmark::Counter(bench::Mpix(bench::kW, bench::kH), benchmark::Counter::kIsIterationInvariantRate);
}

// One iteration = one mouse move of the drag and what it shows: the
// control's paint and the main view's repaint.
void BM_Drag(benchmark::State& state) {
  TSetup& s = Setup();
  ui::TImageEnView& view = s.main.ImageEnView();
  const QPointF start = s.dialog.IEColorCurve1->LevelToPosition(128, 128);
  s.Send(QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton);
  int i = 0;
  for (auto _ : state) {
    ++i;
    // Up and down across the middle of the curve, 2 pixels a move.
    const QPointF at = start + QPointF(0, ((i / 25) % 2 ? -1 : 1) * (i % 25) * 2.0);
    s.Send(QEvent::MouseMove, at, Qt::NoButton, Qt::LeftButton);
    s.Control()->repaint();
    view.viewport()->repaint();
  }
  s.Send(QEvent::MouseButtonRelease, start, Qt::LeftButton, Qt::NoButton);
  SetRates(state);
}
BENCHMARK(BM_Drag)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime()->Iterations(100);

// The parts of one update.

void BM_Part_TableRebuild(benchmark::State& state) {
  TIEColorCurve c;
  c.AddCurvePoint({128, 150});
  for (auto _ : state) {
    c.RebuildCurve();
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Part_TableRebuild)->Unit(benchmark::kMicrosecond);

// The table and the full-size preview rewritten into the view's image.
void BM_Part_PreviewRewrite(benchmark::State& state) {
  TSetup& s = Setup();
  for (auto _ : state) s.Curve().RebuildCurve();
  SetRates(state);
}
BENCHMARK(BM_Part_PreviewRewrite)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// The main view's repaint at fit zoom after its image changed.
void BM_Part_ViewRepaintFit(benchmark::State& state) {
  TSetup& s = Setup();
  ui::TImageEnView& view = s.main.ImageEnView();
  for (auto _ : state) {
    view.Update();
    view.viewport()->repaint();
  }
  SetRates(state);
}
BENCHMARK(BM_Part_ViewRepaintFit)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// Of that repaint: the fitted copy of the full-size image alone.
void BM_Part_FitCopy(benchmark::State& state) {
  TSetup& s = Setup();
  const QRect r = s.main.ImageEnView().ImageRectInViewport();
  for (auto _ : state) benchmark::DoNotOptimize(ui::ReducedCopy(s.main.ImageEnView().Bitmap(), r.width(), r.height()));
  state.counters["fit width"] = r.width();
  SetRates(state);
}
BENCHMARK(BM_Part_FitCopy)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// The control's own drawing (histogram, curve, points) with the table valid.
void BM_Part_ControlPaint(benchmark::State& state) {
  TSetup& s = Setup();
  for (auto _ : state) s.Control()->repaint();
}
BENCHMARK(BM_Part_ControlPaint)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  g_setup.reset();
  return 0;
}
