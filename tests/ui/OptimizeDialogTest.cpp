// The filter commands through the real optimize dialog: the preview, the
// sliders and the apply step on the main image.
#include <QAction>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <cstdlib>
#include <optional>

#include "TestSupport.h"
#include "app/Histogram.h"
#include "core/ImageHost.h"
#include "core/TImageEnProc.h"
#include "filters/FilterTable.h"
#include "ui/HistogramBox.h"
#include "ui/ImageView.h"
#include "ui/TfmDefaultOptimize.h"
#include "ui/TfmMain.h"
#include "ui/TrackBar.h"
#include "ui/UiTestSupport.h"

using namespace silbrix;
using namespace silbrix::test;
using silbrix::ui::TfmDefaultOptimize;
using silbrix::ui::TfmMain;

// Makes TFilterType usable as a QTest data column and with QFETCH.
Q_DECLARE_METATYPE(silbrix::TFilterType)

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// Inclusive corner coordinates, in the order Select and SelectRect take them; the pixel loop's
// inside test uses <= for x2 and y2.
struct TRect {
  int x1, y1, x2, y2;
};

// The reduced copy the dialog is expected to show before filtering.
TIEBitmap Reduced(const TIEBitmap& full, int w, int h) {
  // Builds the expected preview outside any window: the image is loaded into a plain host and
  // resampled with Lanczos3 to w x h.
  TPlainImageHost host;
  host.Bitmap().Assign(full);
  TImageEnProc proc(&host);
  TIEBitmap out;
  proc.ResampleTo(out, w, h, rfLanczos3, false);
  return out;
}

// `src` filtered once by the dispatcher, optionally inside a selection.
TIEBitmap Filtered(const TIEBitmap& src, TFilterType kind, int deckkraft, int contrast,
                   std::optional<TRect> sel = std::nullopt) {
  TPlainImageHost host;
  host.Bitmap().Assign(src);
  // The selection is set on the host before the processor is made, so the filter only changes
  // pixels inside it.
  if (sel) host.Select(sel->x1, sel->y1, sel->x2, sel->y2);
  TImageEnProc proc(&host);
  FilterImage(proc, kind, deckkraft, contrast);
  TIEBitmap out;
  // The result is copied out because the host and its bitmap are destroyed when this function
  // returns.
  out.Assign(host.Bitmap());
  return out;
}

// Copies a bitmap with Assign, the way these tests take their snapshots.
TIEBitmap Copy(const TIEBitmap& b) {
  TIEBitmap c;
  c.Assign(b);
  return c;
}

// Runs `body` on the dialog once it is shown modally, then closes it with
// `result` if the body left it open (also when a check in the body failed).
void Answer(const std::function<void(TfmDefaultOptimize&)>& body, int result = 2) {
  // A failed QCOMPARE inside the body only returns from the lambda; the dialog is then still
  // visible and gets closed here, so the modal call returns instead of hanging. The default result
  // 2 is the one the cancel test expects.
  OnNextModal([body, result](QWidget* w) {
    auto& d = *static_cast<TfmDefaultOptimize*>(w);
    body(d);
    if (d.isVisible()) d.done(result);
  });
}

// Moves the sliders the way a user does. Tokens: "d+" / "d-" arrow keys on
// tbDeckkraft, "d@7" a click on its tick 7; "c..." the same on tbContrast.
void Move(TfmDefaultOptimize& d, const QString& moves) {
  // Tokens are split on spaces and empty parts are skipped, so an empty string moves nothing.
  for (const QString& t : moves.split(' ', Qt::SkipEmptyParts)) {
    // Any token that does not start with 'd' moves the contrast slider.
    ui::TTrackBar* bar = t[0] == 'd' ? d.tbDeckkraft : d.tbContrast;
    if (t[1] == '+') {
      QTest::keyClick(bar, Qt::Key_Right);
    } else if (t[1] == '-') {
      QTest::keyClick(bar, Qt::Key_Left);
    } else {
      const int v = t.mid(2).toInt();
      // Clicks at the centre of tick v, a quarter of the way down the bar; dialogLayoutAndNames
      // checks that tick centres rise from 1 to 10.
      QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(bar->TickCentre(v), bar->height() / 4));
    }
  }
}

// What the filter commands call the dialog with; the hidden Wallis command
// is reached through its handler, since Qt never triggers a hidden action.
void RunCommand(TfmMain& m, TFilterType kind) {
  // Indexed by the enum's integer value, so this order has to match TFilterType's first four
  // values; Wallis is handled before the lookup.
  const char* names[] = {"acContrast", "acTiefen", "acAutoEqualize", "acSharp"};
  if (kind == TFilterType::WallisFilter) {
    m.acWallisFilterExecute();
    return;
  }
  m.Action(QString::fromLatin1(names[static_cast<int>(kind)]))->trigger();
}

// One row for each of the five filter kinds, for data-driven slots that only need the kind.
void AddKinds() {
  QTest::addColumn<TFilterType>("kind");
  QTest::newRow("Kontrast") << TFilterType::Contrast;
  QTest::newRow("Tiefen") << TFilterType::Tiefen;
  QTest::newRow("Auto Equalize") << TFilterType::AutoEqualize;
  QTest::newRow("Schärfen") << TFilterType::AutoSharp;
  QTest::newRow("Wallis") << TFilterType::WallisFilter;
}

}  // namespace

// Each slot builds its own program; the dialog it reaches through p.optimize is the one the filter
// commands show.
class OptimizeDialogTest : public QObject {
  Q_OBJECT
 private:
  TempDir dir_;
  std::string photo_;  // 600 x 400 JPEG

  void Open(TProgram& p) {
    p.main.LoadAndConvert(Q(photo_));
    QVERIFY(p.main.ImageLoaded());
  }

  // An image of w x h put straight into the view, as if opened.
  static void Put(TProgram& p, int w, int h) {
    MakePhotoLike(p.main.ImageEnView().Bitmap(), w, h, 3);
    p.main.MainImageEnProc().Update();
    p.main.Session().ImageLoaded = true;
    p.main.UpdateActions();
  }

 private slots:
  void initTestCase() {
    photo_ = dir_.File("Hafen.jpg");
    WritePhotoFile(photo_, 600, 400);
  }

  void dialogLayoutAndNames() {
    TfmDefaultOptimize d;
    QCOMPARE(d.windowTitle(), QStringLiteral("Optimieren"));
    QCOMPARE(d.size(), QSize(436, 546));
    QCOMPARE(d.Panel1->height(), 139);
    QCOMPARE(d.HistogramBox->size(), QSize(191, 137));
    // The preview processor keeps at most one undo step and records none on its own.
    QCOMPARE(d.ImageEnProcPrev.UndoLimit(), 1);
    QVERIFY(!d.ImageEnProcPrev.AutoUndo);
    d.show();
    QCOMPARE(d.ProfileImage->height(), 407);
    QCOMPARE(d.HistogramBox->geometry().right(), d.Panel1->width() - 2);  // right-aligned
    // Buttons are compared by their text and all other widgets by their accessible name, and each
    // must have an object name.
    const std::pair<QWidget*, const char*> named[] = {
        {d.tbDeckkraft, "Deckkraft"},   {d.tbContrast, "Kontrast"}, {d.cxButton1, "Übernehmen"},
        {d.cxButton2, "Abbrechen"},     {d.HistogramBox, "Histogramm"}};
    for (const auto& [w, name] : named) {
      const QString expected = QString::fromUtf8(name);
      QVERIFY2(!w->objectName().isEmpty(), name);
      const auto* b = qobject_cast<QPushButton*>(w);
      QCOMPARE(b ? b->text() : w->accessibleName(), expected);
    }
    QCOMPARE(d.Label1->text(), QStringLiteral("Deckkraft"));
    QCOMPARE(d.Label1->buddy(), static_cast<QWidget*>(d.tbDeckkraft));
    // Both sliders run from 1 to 10 and start at 5; the increasing tick centres are what the click
    // tokens in Move depend on.
    for (ui::TTrackBar* t : {d.tbDeckkraft, d.tbContrast}) {
      QCOMPARE(t->minimum(), 1);
      QCOMPARE(t->maximum(), 10);
      QCOMPARE(t->value(), 5);
      QVERIFY(t->tickPosition() != QSlider::NoTicks);
      QVERIFY(t->TickCentre(1) < t->TickCentre(10));
    }
    d.hide();
  }

  void previewSize_data() {
    QTest::addColumn<int>("W");
    QTest::addColumn<int>("H");
    QTest::addColumn<int>("w");
    QTest::addColumn<int>("h");
    // The longer side becomes 400 and the other side scales with it, truncated: 2000 x 400 / 3000
    // = 266.67 gives 266; a 200 x 100 image is enlarged to 400 x 200.
    QTest::newRow("landscape") << 3000 << 2000 << 400 << 266;
    QTest::newRow("portrait") << 2000 << 3000 << 266 << 400;
    QTest::newRow("square") << 1000 << 1000 << 400 << 400;
    QTest::newRow("small is enlarged") << 200 << 100 << 400 << 200;
    QTest::newRow("height truncates to 0") << 1000 << 2 << 400 << 2;
  }
  void previewSize() {
    QFETCH(int, W);
    QFETCH(int, H);
    QFETCH(int, w);
    QFETCH(int, h);
    TFakePrompts prompts;
    TProgram p;
    Put(p, W, H);
    const TIEBitmap reduced = Reduced(p.main.ImageEnView().Bitmap(), w, h);
    TIEBitmap shown;
    Answer([&](TfmDefaultOptimize& d) { shown.Assign(d.ProfileImage->Bitmap()); });
    p.main.Action("acTiefen")->trigger();
    QVERIFY(prompts.errors.isEmpty());
    QCOMPARE(shown.Width(), w);
    QCOMPARE(shown.Height(), h);
    // The preview is the reduced copy filtered once at the starting positions 5 and 5; the
    // cancelled showing leaves the photo and its undo list alone.
    QVERIFY(SamePixels(shown, Filtered(reduced, TFilterType::Tiefen, 5, 5)));
    QCOMPARE(p.main.ImageEnView().Bitmap().Width(), W);  // the photo itself stays
    QCOMPARE(p.main.MainImageEnProc().UndoCount(), 0);
  }

  // Caption and contrast slider per command; the contrast position is kept
  // from one showing to the next, the opacity is 5 at every opening.
  void captionsAndSliders() {
    TFakePrompts prompts;
    TProgram p;
    Open(p);
    QCOMPARE(p.main.Session().DeckkraftPosition, 2);  // where the open chain left it
    struct Row {
      TFilterType kind;
      const char* caption;
      bool contrastShown;
      const char* moves;
      int contrastAfter;
    };
    // Trace: c@8 sets contrast to 8; the depth and equalize rows hide the contrast slider, so it
    // stays at 8; c- makes it 7. The d@9 in the first row does not carry over, because opacity is
    // back at 5 at every opening, and every showing is cancelled by Answer's default.
    const Row rows[] = {
        {TFilterType::Contrast, "Kontrast", true, "c@8 d@9", 8},
        {TFilterType::Tiefen, "Tiefen Korrektur", false, "d-", 8},
        {TFilterType::AutoEqualize, "Auto Equalize", false, "", 8},
        {TFilterType::Contrast, "Kontrast", true, "c-", 7},
        {TFilterType::AutoSharp, "Schärfen", false, "d+ d+", 7},
        {TFilterType::WallisFilter, "Wallis Filter", false, "", 7},
        {TFilterType::Contrast, "Kontrast", true, "", 7},
    };
    // The contrast slider's starting value.
    int contrastBefore = 5;
    for (const Row& r : rows) {
      int deckkraftAtOpening = 0, contrastAtOpening = 0;
      bool contrastVisible = false;
      QString title;
      Answer([&](TfmDefaultOptimize& d) {
        deckkraftAtOpening = d.tbDeckkraft->value();
        contrastAtOpening = d.tbContrast->value();
        contrastVisible = d.tbContrast->isVisible();
        title = d.windowTitle();
        Move(d, QString::fromLatin1(r.moves));
      });
      RunCommand(p.main, r.kind);
      QCOMPARE(title, QString::fromUtf8(r.caption));
      QCOMPARE(contrastVisible, r.contrastShown);
      QCOMPARE(deckkraftAtOpening, 5);
      QCOMPARE(contrastAtOpening, contrastBefore);
      // p.optimize is the same dialog on every command, which is how the contrast position carries
      // from one showing to the next.
      QCOMPARE(p.optimize->tbContrast->value(), r.contrastAfter);
      contrastBefore = r.contrastAfter;
    }
    QVERIFY(prompts.errors.isEmpty());
    // The chain's kinds have no caption: the last one stays.
    QCOMPARE(p.optimize->windowTitle(), QStringLiteral("Kontrast"));
  }

  void previewAtOpeningIsTheReducedCopyFilteredAt5_data() { AddKinds(); }
  void previewAtOpeningIsTheReducedCopyFilteredAt5() {
    QFETCH(TFilterType, kind);
    TFakePrompts prompts;
    TProgram p;
    Open(p);
    p.optimize->tbContrast->setValue(3);  // a position set by the program: read, not applied
    // 600 x 400 reduces to 400 x 266, since 400 x 400 / 600 = 266.67.
    const TIEBitmap reduced = Reduced(p.main.ImageEnView().Bitmap(), 400, 266);
    TIEBitmap shown;
    int undo = -1;
    bool histogramFollows = false;
    Answer([&](TfmDefaultOptimize& d) {
      shown.Assign(d.ProfileImage->Bitmap());
      undo = d.ImageEnProcPrev.UndoCount();
      const THistogram h = ComputeHistogram(d.ProfileImage->Bitmap());
      // Only the gray and red channels are compared against a histogram computed from the shown
      // preview.
      histogramFollows = d.HistogramBox->Histogram().gray == h.gray && d.HistogramBox->Histogram().red == h.red;
    });
    RunCommand(p.main, kind);
    QVERIFY(prompts.errors.isEmpty());
    // The preview is filtered at opacity 5 and at the contrast of 3 set beforehand, so the opening
    // reads the slider's current position.
    QVERIFY(SamePixels(shown, Filtered(reduced, kind, 5, 3)));
    QCOMPARE(undo, 1);  // the unfiltered preview
    QVERIFY(histogramFollows);
    QCOMPARE(p.optimize->ImageEnProcPrev.UndoCount(), 0);  // no snapshot outlives the showing
  }

  void movingBackAndForthEqualsSettingOnce_data() {
    QTest::addColumn<TFilterType>("kind");
    QTest::addColumn<int>("W");
    QTest::addColumn<int>("H");
    QTest::addColumn<QString>("moves");
    QTest::addColumn<int>("deckkraft");
    QTest::addColumn<int>("contrast");
    // Trace of the first row: d@9, d- to 8, d- to 7, d@1, d@7 ends at 7; c@2, c+ to 3, c@9, c-
    // ends at 8. Depth keys: 5 + 3 - 4 = 4.
    QTest::newRow("contrast, both sliders") << TFilterType::Contrast << 600 << 400 << "d@9 c@2 d- d- c+ d@1 d@7 c@9 c-" << 7 << 8;
    QTest::newRow("depth, keys") << TFilterType::Tiefen << 600 << 400 << "d+ d+ d+ d- d- d- d-" << 4 << 5;
    QTest::newRow("equalize, clicks") << TFilterType::AutoEqualize << 600 << 400 << "d@10 d@1 d@10 d@6" << 6 << 5;
    QTest::newRow("sharpen, to the end and back") << TFilterType::AutoSharp << 600 << 400 << "d@10 d+ d- d@3" << 3 << 5;
    QTest::newRow("wallis") << TFilterType::WallisFilter << 600 << 400 << "d@2 d@8" << 8 << 5;
    // A 400 x 1 preview gets no undo snapshot; it must not be filtered on
    // top of its last filtering either.
    QTest::newRow("one row, no snapshot") << TFilterType::Contrast << 1000 << 1 << "d@9 d@3 c@10 d+" << 4 << 10;
  }
  void movingBackAndForthEqualsSettingOnce() {
    QFETCH(TFilterType, kind);
    QFETCH(int, W);
    QFETCH(int, H);
    QFETCH(QString, moves);
    QFETCH(int, deckkraft);
    QFETCH(int, contrast);
    TFakePrompts prompts;
    TProgram p;
    Put(p, W, H);
    // The expected preview height is H x 400 / W with a floor of 1: 600 x 400 gives 266, and 1000
    // x 1 gives 0, raised to 1.
    const TIEBitmap reduced = Reduced(p.main.ImageEnView().Bitmap(), 400, W > H ? std::max(1, H * 400 / W) : 400);
    TIEBitmap afterMoves;
    bool setByProgramKeptPreview = false, histogramFollows = false;
    int d1 = 0, c1 = 0;
    Answer([&](TfmDefaultOptimize& d) {
      Move(d, moves);
      d1 = d.tbDeckkraft->value();
      c1 = d.tbContrast->value();
      afterMoves.Assign(d.ProfileImage->Bitmap());
      const THistogram h = ComputeHistogram(d.ProfileImage->Bitmap());
      histogramFollows = d.HistogramBox->Histogram().gray == h.gray;
      // Positions set by the program never refilter.
      d.tbDeckkraft->setValue(d1 == 10 ? 1 : 10);
      d.tbContrast->setValue(c1 == 1 ? 10 : 1);
      setByProgramKeptPreview = SamePixels(afterMoves, d.ProfileImage->Bitmap());
    });
    RunCommand(p.main, kind);
    QVERIFY(prompts.errors.isEmpty());
    QCOMPARE(d1, deckkraft);
    QCOMPARE(c1, contrast);
    // The preview has to equal a single filtering of the reduced copy at the final positions,
    // whatever path the moves took.
    QVERIFY(SamePixels(afterMoves, Filtered(reduced, kind, deckkraft, contrast)));
    QVERIFY(histogramFollows);
    QVERIFY(setByProgramKeptPreview);
  }

  void cancelChangesNothing_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("Abbrechen") << "button";
    QTest::newRow("Escape") << "escape";
    QTest::newRow("close box") << "close";
  }
  void cancelChangesNothing() {
    QFETCH(QString, how);
    TFakePrompts prompts;
    TProgram p;
    Open(p);
    const TIEBitmap before = Copy(p.main.ImageEnView().Bitmap());
    Answer([&](TfmDefaultOptimize& d) {
      // The slider is moved before cancelling, so the checks below show that a moved slider leaves
      // no trace either.
      Move(d, QStringLiteral("d@10"));
      if (how == "button")
        QTest::mouseClick(d.cxButton2, Qt::LeftButton);
      else if (how == "escape")
        QTest::keyClick(d.tbDeckkraft, Qt::Key_Escape);
      else
        d.close();
    });
    p.main.Action("acAutoEqualize")->trigger();
    QVERIFY(prompts.errors.isEmpty());
    // All three ways out close with result 2, and neither the photo nor either undo list changes.
    QCOMPARE(p.optimize->result(), 2);
    QVERIFY(SamePixels(before, p.main.ImageEnView().Bitmap()));
    QCOMPARE(p.main.MainImageEnProc().UndoCount(), 0);
    QCOMPARE(p.optimize->ImageEnProcPrev.UndoCount(), 0);
    QVERIFY(p.main.ImageLoaded());
  }

  // "Übernehmen": the full image filtered at the closing positions, one
  // undo step, the window handed back; Ctrl+Z restores the image before.
  void applyFiltersTheFullImageOnceWithUndo_data() {
    QTest::addColumn<TFilterType>("kind");
    QTest::addColumn<QString>("moves");
    QTest::addColumn<int>("deckkraft");
    QTest::addColumn<int>("contrast");
    // Schärfen: 5 - 3 = 2; Wallis: 5 + 1 = 6.
    QTest::newRow("Kontrast at 7, amount 0.3") << TFilterType::Contrast << "d@7 c@3" << 7 << 3;
    QTest::newRow("Tiefen at 5") << TFilterType::Tiefen << "" << 5 << 5;
    QTest::newRow("Auto Equalize at 10") << TFilterType::AutoEqualize << "d@10" << 10 << 5;
    QTest::newRow("Schärfen at 2") << TFilterType::AutoSharp << "d- d- d-" << 2 << 5;
    QTest::newRow("Wallis at 6") << TFilterType::WallisFilter << "d+" << 6 << 5;
  }
  void applyFiltersTheFullImageOnceWithUndo() {
    QFETCH(TFilterType, kind);
    QFETCH(QString, moves);
    QFETCH(int, deckkraft);
    QFETCH(int, contrast);
    TFakePrompts prompts;
    TProgram p;
    Open(p);
    const TIEBitmap before = Copy(p.main.ImageEnView().Bitmap());
    int progressTop = 0;
    // Records the highest value the progress bar reaches, to show progress was reported during the
    // apply.
    QObject::connect(p.main.ProgressBar(), &QProgressBar::valueChanged,
                     [&](int v) { progressTop = std::max(progressTop, v); });
    Answer([&](TfmDefaultOptimize& d) {
      Move(d, moves);
      QTest::mouseClick(d.cxButton1, Qt::LeftButton);
    });
    RunCommand(p.main, kind);
    QVERIFY(prompts.errors.isEmpty());
    QCOMPARE(p.optimize->result(), 1);
    // The full image is filtered once at the closing positions, which are also stored in the
    // session.
    QVERIFY(SamePixels(p.main.ImageEnView().Bitmap(), Filtered(before, kind, deckkraft, contrast)));
    QCOMPARE(p.main.Session().DeckkraftPosition, deckkraft);
    QCOMPARE(p.main.Session().ContrastPosition, contrast);
    QVERIFY(progressTop > 0);
    QCOMPARE(p.main.ProgressBar()->value(), 0);
    QVERIFY(p.main.ImageLoaded());
    // After the apply the view holds no update lock and no wait cursor, and undo is on with a
    // single step.
    QCOMPARE(p.main.ImageEnView().UpdateLockCount(), 0);
    QVERIFY(p.main.ImageEnView().viewport()->cursor().shape() != Qt::WaitCursor);
    QVERIFY(p.main.Action("acUndo")->isEnabled());
    QCOMPARE(p.main.MainImageEnProc().UndoCount(), 1);
    // The offscreen platform has no window manager to hand the activation
    // back from the closed dialog.
    QApplication::setActiveWindow(&p.main);
    QTest::keyClick(&p.main, Qt::Key_Z, Qt::ControlModifier);
    QVERIFY(SamePixels(before, p.main.ImageEnView().Bitmap()));
  }

  void selectionPreviewsWholeAppliesInside() {
    TFakePrompts prompts;
    TProgram p;
    Open(p);
    // Inclusive corners: columns 100 to 349 and rows 50 to 249, a 250 x 200 area.
    const TRect sel{100, 50, 349, 249};
    p.main.ImageEnView().SelectRect(sel.x1, sel.y1, sel.x2, sel.y2);
    QVERIFY(p.main.ImageEnView().HasSelection());
    const TIEBitmap before = Copy(p.main.ImageEnView().Bitmap());
    // The preview ignores the selection: it is the whole image reduced and then filtered.
    const TIEBitmap reduced = Reduced(before, 400, 266);
    TIEBitmap shown;
    Answer([&](TfmDefaultOptimize& d) {
      shown.Assign(d.ProfileImage->Bitmap());
      QTest::mouseClick(d.cxButton1, Qt::LeftButton);
    });
    p.main.Action("acContrast")->trigger();
    QVERIFY(prompts.errors.isEmpty());
    QVERIFY(SamePixels(shown, Filtered(reduced, TFilterType::Contrast, 5, 5)));
    const TIEBitmap& after = p.main.ImageEnView().Bitmap();
    QVERIFY(SamePixels(after, Filtered(before, TFilterType::Contrast, 5, 5, sel)));
    // Outside the selection nothing moved, inside something did.
    bool outsideSame = true, insideChanged = false;
    // Walks every pixel, checking that those outside the selection are unchanged and that at least
    // one pixel inside changed.
    for (int y = 0; y < after.Height(); ++y)
      for (int x = 0; x < after.Width(); ++x) {
        const RGB a = Pixel(after, x, y), b = Pixel(before, x, y);
        const bool same = a.r == b.r && a.g == b.g && a.b == b.b;
        const bool inside = x >= sel.x1 && x <= sel.x2 && y >= sel.y1 && y <= sel.y2;
        if (inside) insideChanged = insideChanged || !same;
        else outsideSame = outsideSame && same;
      }
    QVERIFY(outsideSame);
    QVERIFY(insideChanged);
  }

  // A failing apply step hands the window back before the error box.
  void applyErrorRestoresTheWindow() {
    TFakePrompts prompts;
    TProgram p;
    Open(p);
    const TIEBitmap before = Copy(p.main.ImageEnView().Bitmap());
    // Saved so the environment can be put back for the slots that follow.
    const QByteArray oldLimit = qgetenv("SILBRIX_MAX_PIXELS");
    Answer([&](TfmDefaultOptimize& d) {
      // No image of the photo's size may be made any more: the undo
      // snapshot of the full image fails.
      qputenv("SILBRIX_MAX_PIXELS", "1000");
      QTest::mouseClick(d.cxButton1, Qt::LeftButton);
    });
    p.main.Action("acSharp")->trigger();
    // Restored before any check, so a failing comparison below cannot leave the limit in place for
    // later slots.
    if (oldLimit.isEmpty()) qunsetenv("SILBRIX_MAX_PIXELS"); else qputenv("SILBRIX_MAX_PIXELS", oldLimit);
    QCOMPARE(prompts.errors.size(), 1);
    QVERIFY(prompts.errors.first().contains("SILBRIX_MAX_PIXELS"));
    QVERIFY(SamePixels(before, p.main.ImageEnView().Bitmap()));
    QVERIFY(p.main.ImageLoaded());
    // The window is handed back after the failure: the command is enabled again and no operation
    // is still marked as running.
    QVERIFY(p.main.Action("acSharp")->isEnabled());
    QCOMPARE(p.main.ImageEnView().UpdateLockCount(), 0);
    QVERIFY(p.main.ImageEnView().viewport()->cursor().shape() != Qt::WaitCursor);
    QVERIFY(!p.main.OperationRunning());
  }
};

// Builds the application and runs every private slot; the .moc include is needed because the
// Q_OBJECT class lives in this .cpp.
QTEST_MAIN(OptimizeDialogTest)
#include "OptimizeDialogTest.moc"
