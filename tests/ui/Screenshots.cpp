// Renders every window and dialog to PNG for a person to look at:
//   silbrix-screenshots OUTDIR PHOTO
// Run under a real X server (scripts/screenshots.sh starts Xvfb), so fonts,
// menus and pop-ups look as they do on a desktop.
#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QDir>
#include <QFile>
#include <QSpinBox>
#include <QElapsedTimer>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <cstdio>
#include <functional>
#include <vector>

#include "TestSupport.h"
#include "ui/ImageView.h"
#include "ui/CurveControl.h"
#include "ui/TfResize.h"
#include "ui/TfmDefaultOptimize.h"
#include "ui/TrackBar.h"
#include "ui/TfmAbout.h"
#include "ui/TfmMain.h"
#include "ui/TfmRGBKurve.h"
#include "ui/TfmRawBitmap.h"
#include "ui/Theme.h"
#include "ui/UiTestSupport.h"

using namespace silbrix;

namespace {

QString g_out;

void Save(const QPixmap& pm, const char* name) {
  const QString path = QDir(g_out).filePath(QString::fromLatin1(name) + ".png");
  pm.save(path);
  std::printf("%s\n", qPrintable(path));
}

// The screen area of the window and whatever pops up over it.
void SaveScreen(QWidget& w, const char* name, int extraHeight = 0) {
  QTest::qWait(300);
  const QRect r = w.frameGeometry().adjusted(0, 0, 0, extraHeight);
  Save(QGuiApplication::primaryScreen()->grabWindow(0, r.x(), r.y(), r.width(), r.height()), name);
}

void SaveWidget(QWidget& w, const char* name) {
  QTest::qWait(300);
  Save(w.grab(), name);
}

// ---- optimize dialog ----
// Opens the dialog through a filter command, shoots it once shown (after
// `move`, a user's slider change) and cancels it.
void ShootOptimize(const std::function<void()>& command, const char* name,
                   const std::function<void(ui::TfmDefaultOptimize&)>& move = {}) {
  test::OnNextModal([name, move](QWidget* w) {
    auto& d = *static_cast<ui::TfmDefaultOptimize*>(w);
    if (move) move(d);
    SaveWidget(d, name);
    d.done(2);
  });
  command();
}
// ---- end optimize dialog ----

struct TShot {
  const char* name;
  std::function<void(test::TProgram&)> take;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Silbrix"));
  ui::ApplyTheme(app);
  if (argc < 3) {
    std::fprintf(stderr, "usage: silbrix-screenshots OUTDIR PHOTO\n");
    return 2;
  }
  g_out = QString::fromLocal8Bit(argv[1]);
  const QString photo = QString::fromLocal8Bit(argv[2]);
  QDir().mkpath(g_out);

  test::TProgram p;
  p.main.move(40, 40);
  QTest::qWait(300);
  SaveWidget(p.main, "main-empty");
  p.main.LoadAndConvert(photo);

  const std::vector<TShot> shots = {
      {"main-converted", [](test::TProgram& prog) { SaveWidget(prog.main, "main-converted"); }},
      {"menu-datei",
       [](test::TProgram& prog) {
         QMenu* m = prog.main.menuBar()->findChild<QMenu*>(QStringLiteral("mnDatei"));
         m->popup(prog.main.menuBar()->mapToGlobal(QPoint(4, prog.main.menuBar()->height())));
         SaveScreen(prog.main, "menu-datei");
         m->hide();
       }},
      {"menu-info",
       [](test::TProgram& prog) {
         QMenu* m = prog.main.menuBar()->findChild<QMenu*>(QStringLiteral("mnInfo"));
         m->popup(prog.main.menuBar()->mapToGlobal(QPoint(50, prog.main.menuBar()->height())));
         SaveScreen(prog.main, "menu-info");
         m->hide();
       }},
      {"menu-optimieren",
       [](test::TProgram& prog) {
         QToolButton* b = prog.main.OptimizeButton();
         QMenu* m = b->menu();
         m->popup(b->mapToGlobal(QPoint(0, b->height())));
         QTest::qWait(200);
         if (QMenu* rotate = m->findChild<QMenu*>(QStringLiteral("mnDrehen"))) {
           m->setActiveAction(rotate->menuAction());
           rotate->popup(m->mapToGlobal(m->actionGeometry(rotate->menuAction()).topRight()));
         }
         SaveScreen(prog.main, "menu-optimieren");
         m->hide();
       }},
      {"histogram",
       [](test::TProgram& prog) {
         QToolButton* b = prog.main.HistogramButton();
         b->menu()->popup(b->mapToGlobal(QPoint(0, b->height())));
         SaveScreen(prog.main, "histogram");
         b->menu()->hide();
       }},
      {"resize",
       [](test::TProgram& prog) {
         prog.resize->OrgWidth = prog.main.ImageEnView().Bitmap().Width();
         prog.resize->OrgHeight = prog.main.ImageEnView().Bitmap().Height();
         prog.resize->setWindowTitle(QStringLiteral("Bildgröße ändern"));
         prog.resize->show();
         SaveWidget(*prog.resize, "resize");
         prog.resize->hide();
       }},
      {"about",
       [](test::TProgram& prog) {
         prog.about->show();
         SaveWidget(*prog.about, "about");
         prog.about->hide();
       }},
      {"main-zoom100-selection",
       [](test::TProgram& prog) {
         prog.main.Action(QStringLiteral("acZoomFit"))->trigger();
         prog.main.Action(QStringLiteral("acSelectionRec"))->trigger();
         prog.main.ImageEnView().SelectRect(120, 80, 520, 380);
         SaveWidget(prog.main, "main-zoom100-selection");
         prog.main.Action(QStringLiteral("acSelectionRec"))->trigger();
         prog.main.Action(QStringLiteral("acAutoFit"))->trigger();
       }},
      // ---- optimize dialog: one shot per filter command ----
      {"optimize-kontrast",
       [](test::TProgram& prog) {
         ShootOptimize([&] { prog.main.acContrastExecute(); }, "optimize-kontrast", [](ui::TfmDefaultOptimize& d) {
           QTest::keyClick(d.tbDeckkraft, Qt::Key_Right);  // a user's change: 6
           QTest::keyClick(d.tbContrast, Qt::Key_Left);    // amount 0.4
         });
       }},
      {"optimize-tiefen", [](test::TProgram& prog) { ShootOptimize([&] { prog.main.acTiefenExecute(); }, "optimize-tiefen"); }},
      {"optimize-equalize",
       [](test::TProgram& prog) { ShootOptimize([&] { prog.main.acAutoEqualizeExecute(); }, "optimize-equalize"); }},
      {"optimize-schaerfen", [](test::TProgram& prog) { ShootOptimize([&] { prog.main.acSharpExecute(); }, "optimize-schaerfen"); }},
      {"optimize-wallis",
       [](test::TProgram& prog) { ShootOptimize([&] { prog.main.acWallisFilterExecute(); }, "optimize-wallis"); }},
      // ---- end optimize dialog ----
      // ---- Raw Bitmap dialog: a layout that fits the file, then one that does not ----
      {"raw-bitmap",
       [](test::TProgram& prog) {
         const QString file = QDir(g_out).filePath(QStringLiteral("scan"));
         QFile f(file);
         f.open(QIODevice::WriteOnly);
         f.write(QByteArray(640 * 480, '\x80'));
         f.close();
         ui::TfmRawBitmap d(&prog.main);
         d.Prepare(file);
         d.seWidth->setValue(640);
         d.seHeight->setValue(480);
         d.cbPixels->setCurrentIndex(1);  // gray8
         d.seHeader->setValue(0);
         d.show();
         SaveWidget(d, "raw-bitmap");
         d.cbPixels->setCurrentIndex(2);  // rgb24: three times the bytes
         SaveWidget(d, "raw-bitmap-falsch");
         d.hide();
         QFile::remove(file);
       }},
      // -- further dialogs add their shots here --
      // ---- tone-curve dialog: an S-curve on the master curve, a lifted red,
      // and the main window showing it live behind the dialog ----
      {"curve",
       [](test::TProgram& prog) {
         test::OnNextModal([&prog](QWidget* w) {
           auto& d = *static_cast<ui::TfmRGBKurve*>(w);
           ui::TCurveControl* c = d.IEColorCurve1;
           auto at = [c](int x, int y) { return c->LevelToPosition(x, y).toPoint(); };
           d.cbChannel->setFocus();
           QTest::keyClick(d.cbChannel, Qt::Key_Down);  // "Red"
           QTest::mouseClick(c, Qt::LeftButton, {}, at(128, 150));
           QTest::keyClick(d.cbChannel, Qt::Key_Up);  // back to "RGB"
           QTest::mouseClick(c, Qt::LeftButton, {}, at(64, 44));
           QTest::mouseClick(c, Qt::LeftButton, {}, at(192, 218));
           QTest::mouseMove(c, at(150, 120));  // the cross-hair
           SaveWidget(d, "curve");
           SaveScreen(prog.main, "curve-live");
           d.btnCancel->click();
         });
         prog.main.Action(QStringLiteral("acRGBKurveShow"))->trigger();
       }},
  };
  for (const TShot& s : shots) s.take(p);

  // A large photo converting: the bar must move while the work runs, and the
  // window must keep painting. Records the bar every 50 ms and shoots once
  // half-way.
  const QString big = QDir(g_out).filePath(QStringLiteral("gross.jpg"));
  test::WritePhotoFile(big.toStdString(), 6000, 4000);
  std::vector<std::pair<qint64, int>> seen;
  QElapsedTimer clock;
  QTimer sampler;
  bool shot = false;
  QObject::connect(&sampler, &QTimer::timeout, [&] {
    const int v = p.main.ProgressBar()->value();
    if (seen.empty() || seen.back().second != v) seen.emplace_back(clock.elapsed(), v);
    if (!shot && v >= 40) {
      shot = true;
      Save(p.main.grab(), "main-converting");
    }
  });
  clock.start();
  sampler.start(50);
  p.main.LoadAndConvert(big);
  sampler.stop();
  std::printf("progress while converting 6000 x 4000 (ms: value):");
  for (const auto& [t, v] : seen) std::printf(" %lld:%d", static_cast<long long>(t), v);
  std::printf("\ntotal %lld ms\n", static_cast<long long>(clock.elapsed()));
  QFile::remove(big);
  return 0;
}
