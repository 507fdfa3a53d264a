// The tone-curve dialog driven through the main window's "Kurve" command,
// its real controls and mouse events, with the main view as live preview.
#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QWindow>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <array>
#include <filesystem>
#include <functional>

#include "TestSupport.h"
#include "app/PresetSetup.h"
#include "curve/StarterPresets.h"
#include "core/TImageEnProc.h"
#include "curve/TIEColorCurve.h"
#include "ui/CurveControl.h"
#include "ui/ImageView.h"
#include "ui/TfmMain.h"
#include "ui/TfmRGBKurve.h"
#include "ui/UiTestSupport.h"

using namespace silbrix;
using namespace silbrix::test;
using silbrix::ui::TfmRGBKurve;

namespace fs = std::filesystem;

namespace {

using TDialogStep = std::function<void(TfmRGBKurve&)>;

// Runs the "Kurve" command; `body` works in the shown dialog. Whatever body
// does or fails, the dialog is closed afterwards (with `close` when body
// left it open), so a failed check never leaves the test waiting.
void RunCurveCommand(ui::TfmMain& m, const TDialogStep& body, const TDialogStep& close) {
  // Set inside the modal callback, so a command that never opens the dialog fails the QVERIFY
  // after the trigger instead of passing without running body.
  bool shown = false;
  OnNextModal([&](QWidget* w) {
    shown = true;
    auto& d = *static_cast<TfmRGBKurve*>(w);
    body(d);
    // Runs after body, so a body that closed the dialog itself, by Ok or otherwise, skips the
    // close step.
    if (d.isVisible()) close(d);
    // Last resort when neither body nor close closed the dialog: done(2) ends it with a result
    // that is neither QDialog::Accepted (1) nor Rejected (0).
    if (d.isVisible()) d.done(2);
  });
  // The expected results assume the callback has run and the dialog is closed once trigger
  // returns; shown is checked right after.
  m.Action(QStringLiteral("acRGBKurveShow"))->trigger();
  QVERIFY(shown);
}

// Ctrl+Z as the user presses it, once the main window has the focus back.
// Shortcuts go to the window that has the keyboard focus, which follows the
// closed dialog back to the main window only a little later.
void PressUndo(ui::TfmMain& m) {
  // Activating alone is not enough: the loop waits, up to the 10000 limit, until the main window
  // is active and holds the focus window, because a key click sent earlier would reach no
  // shortcut.
  m.activateWindow();
  QVERIFY(WaitFor([&] { return m.isActiveWindow() && QGuiApplication::focusWindow() == m.windowHandle(); }, 10000));
  QTest::keyClick(&m, Qt::Key_Z, Qt::ControlModifier);
}

// Used as the close step of most tests: a real click on Ok, so the dialog accepts through its own
// button handling.
void ClickOk(TfmRGBKurve& d) { QTest::mouseClick(d.btnOk, Qt::LeftButton); }

// Maps curve levels to a pixel position in the control through its own LevelToPosition, rounded by
// toPoint, so scripts speak in levels 0..255 whatever size the control has.
QPoint At(const TfmRGBKurve& d, int x, int y) { return d.IEColorCurve1->LevelToPosition(x, y).toPoint(); }

// Picks a channel the way a user does: the selector's keys.
void PickChannel(TfmRGBKurve& d, TIECurveChannel ch) {
  // Focus first so the key clicks reach the selector. The loops compare the selector's index with
  // the channel value directly, so the items RGB, Red, Green, Blue must sit in the enum's order.
  d.cbChannel->setFocus();
  while (d.cbChannel->currentIndex() > ch) QTest::keyClick(d.cbChannel, Qt::Key_Up);
  while (d.cbChannel->currentIndex() < ch) QTest::keyClick(d.cbChannel, Qt::Key_Down);
}

// A left click at the levels (x, y): a new point there.
void AddPoint(TfmRGBKurve& d, int x, int y) {
  // A single left click with no modifiers, at the position At computes for the levels.
  QTest::mouseClick(d.IEColorCurve1, Qt::LeftButton, {}, At(d, x, y));
}

// Holds a picture as it was before the dialog acts, for the before and after comparisons below.
TIEBitmap Copy(const TIEBitmap& b) {
  TIEBitmap c;
  c.Assign(b);
  return c;
}

// The expected result of a curve: applied to the copy, while src stays as passed.
TIEBitmap Curved(const TIEColorCurve& c, const TIEBitmap& src) {
  TIEBitmap e = Copy(src);
  c.ApplyCurve(e);
  return e;
}

using TPointList = std::vector<std::pair<int, int>>;

// The channel's points in the curve's own order as (X, Y) pairs, so whole lists can be compared
// with ==.
TPointList Points(const TIEColorCurve& c, TIECurveChannel ch) {
  TPointList r;
  for (int i = 0; i < c.GetCurvePointCount(ch); ++i) r.emplace_back(c.GetCurvePoint(ch, i).X, c.GetCurvePoint(ch, i).Y);
  return r;
}

// Loops over the channels as ints from ieccRGB to ieccBlue, relying on them being consecutive; a
// default channel holds exactly the two points (0,0) and (255,255).
bool AllDefault(const TIEColorCurve& c) {
  for (int ch = ieccRGB; ch <= ieccBlue; ++ch)
    if (Points(c, static_cast<TIECurveChannel>(ch)) != TPointList{{0, 0}, {255, 255}}) return false;
  return true;
}

// A preset of four distinct curves.
TIEColorCurve& PresetCurves() {
  // One curve for the whole test program: the lambda below runs only on the first call, so the
  // repeated calls at 821, 827 and 844 see the same points and never add them twice.
  static TIEColorCurve c;
  static const bool once = [] {
    // SetChannel picks the channel that the next AddCurvePoint edits; the last SetChannel leaves
    // the master curve selected.
    c.SetChannel(ieccRGB);
    c.AddCurvePoint({64, 90});
    c.SetChannel(ieccRed);
    c.AddCurvePoint({128, 170});
    c.SetChannel(ieccGreen);
    c.AddCurvePoint({100, 80});
    c.AddCurvePoint({200, 210});
    c.SetChannel(ieccBlue);
    c.AddCurvePoint({255, 200});
    c.SetChannel(ieccRGB);
    return true;
  }();
  (void)once;
  return c;
}

}  // namespace

class CurveDialogTest : public QObject {
  Q_OBJECT
 private:
  // Lives as long as the test object, so the photo written in initTestCase stays for every test.
  TempDir dir_;
  std::string photo_;
  std::string presets_;  // the scratch preset folder

  // Loads the photo into the main view through the program's own loading path; tests that need an
  // image call this first.
  void Open(TProgram& p) {
    p.main.LoadAndConvert(QString::fromStdString(photo_));
    QVERIFY(p.main.ImageLoaded());
  }
  // The main view's bitmap, which the dialog changes as a live preview and which Ok and undo act
  // on.
  TIEBitmap& Image(TProgram& p) { return p.main.ImageEnView().Bitmap(); }

 private slots:
  void initTestCase() {
    photo_ = dir_.File("Tal.jpg");
    WritePhotoFile(photo_, 320, 200);
    // The scratch data folder's subfolder used as the program's preset folder; init empties it
    // before each test.
    presets_ = ScratchDataFolder() + "/Silbrix";
  }

  // Qt Test runs init before every test function, so presets written by one test never show up in
  // the next.
  void init() {
    // Every test starts with an empty preset folder whose starter presets
    // were offered already (and removed by the user).
    fs::remove_all(presets_);
    fs::create_directories(presets_);
    std::string offered;
    // Lists each entry's name without extension, one a line, whatever its extension; the record
    // file's contents tell the program which starter presets it has already offered.
    for (const auto& e : fs::directory_iterator(StarterPresetFolder())) offered += e.path().stem().string() + "\n";
    WriteFile(presets_ + "/" + kStarterRecordName, offered);
  }

  // A first start offers the starter presets in the list, as silbrix-cli does.
  void starterPresetsAreListedAtTheFirstStart() {
    // Removing the folder and the record inside it makes the program see a first start.
    fs::remove_all(presets_);
    int starters = 0;
    // Counts only the .acv files among the starter entries, as those are what the list should
    // show.
    for (const auto& e : fs::directory_iterator(StarterPresetFolder())) starters += e.path().extension() == ".acv";
    TFakePrompts prompts;
    TProgram p;
    QVERIFY(starters > 0);
    QCOMPARE(p.curve->cbPreset2->count(), starters);
    QCOMPARE(p.curve->cbPreset2->currentRow(), 0);
  }

  void layoutNamesAndCaptions() {
    TFakePrompts prompts;
    TProgram p;
    TfmRGBKurve& d = *p.curve;
    QCOMPARE(d.windowTitle(), QStringLiteral("RGB Kurve"));
    QCOMPARE(d.size(), QSize(661, 443));
    // Minimum equal to maximum: the dialog cannot be resized.
    QCOMPARE(d.minimumSize(), d.maximumSize());
    QVERIFY(d.windowFlags() & Qt::WindowStaysOnTopHint);
    QCOMPARE(d.IEColorCurve1->size(), QSize(400, 400));
    QVERIFY(!d.IEColorCurve1->PointFill().isValid());  // hollow points
    QCOMPARE(d.IEColorCurve1->PointColor(), QColor(Qt::red));
    QVERIFY(d.IEColorCurve1->Curve().PreviewFullSize());
    QCOMPARE(d.cbChannel->count(), 4);
    const QStringList items{"RGB", "Red", "Green", "Blue"};
    for (int i = 0; i < 4; ++i) QCOMPARE(d.cbChannel->itemText(i), items[i]);
    const std::pair<const char*, const char*> buttons[] = {
        {"btnReset", "Kanal zurücksetzen"}, {"btnResetAll", "Alles zurücksetzen"}, {"btnAdd", "Neu"},
        {"btnUpdate", "Update"},           {"btnDelete", "Löschen"},              {"btnOk", "Ok"},
        {"btnCancel", "Cancel"}};
    for (const auto& [name, caption] : buttons) {
      auto* b = d.findChild<QPushButton*>(QString::fromLatin1(name));
      QVERIFY2(b, name);
      QCOMPARE(b->text(), QString::fromUtf8(caption));
      QCOMPARE(b->accessibleName(), QString::fromUtf8(caption));
      // Ok and Cancel sit in the 41-pixel strip, left; the rest in the panel on the right.
      const QPoint at = b->mapTo(&d, QPoint(0, 0));
      if (b == d.btnOk || b == d.btnCancel) {
        // 443 - 41 = 402, so each button's top edge must lie in the bottom strip; x < 200 keeps it
        // at the left.
        QVERIFY(at.y() >= 443 - 41);
        QVERIFY(at.x() < 200);
      } else {
        // 661 - 259 = 402: every other button starts inside the right-hand panel.
        QVERIFY(at.x() >= 661 - 259);
      }
    }
    QCOMPARE(d.labPreset->text(), QStringLiteral("Vorlagen"));
    QCOMPARE(d.labPreset->buddy(), static_cast<QWidget*>(d.cbPreset2));
    QCOMPARE(d.cbPreset2->objectName(), QStringLiteral("cbPreset2"));
  }

  void okWithoutEditsKeepsTheImageAndUndoGivesItBack() {
    TFakePrompts prompts;
    TProgram p;
    Open(p);
    const TIEBitmap before = Copy(Image(p));
    // Empty body, then Ok: even an Ok without edits must leave exactly one undo step, checked
    // next.
    RunCurveCommand(p.main, [](TfmRGBKurve&) {}, ClickOk);
    QVERIFY(SamePixels(before, Image(p)));
    QCOMPARE(p.main.MainImageEnProc().UndoCount(), 1);
    PressUndo(p.main);
    QVERIFY(SamePixels(before, Image(p)));
    QVERIFY(prompts.errors.isEmpty());
  }

  void leavingWithoutOkRestoresTheImage_data() {
    QTest::addColumn<QString>("how");
    // The close step records whether the curves were reset while the dialog still exists, before
    // the next opening could reset them.
    QTest::addColumn<bool>("curvesReset");  // Cancel resets the curves, the close box does not
    QTest::newRow("Cancel") << "cancel" << true;
    QTest::newRow("Escape") << "escape" << true;
    QTest::newRow("close box") << "close" << false;
  }
  void leavingWithoutOkRestoresTheImage() {
    QFETCH(QString, how);
    QFETCH(bool, curvesReset);
    TFakePrompts prompts;
    TProgram p;
    Open(p);
    const TIEBitmap before = Copy(Image(p));
    bool previewChanged = false, resetAfter = false;
    RunCurveCommand(
        p.main,
        [&](TfmRGBKurve& d) {
          PickChannel(d, ieccRed);
          QCOMPARE(d.IEColorCurve1->Curve().Channel(), ieccRed);
          AddPoint(d, 128, 200);
          QCOMPARE(d.IEColorCurve1->Curve().GetCurvePointCount(ieccRed), 3);
          // Taken before closing: the point on the red channel must already show in the main view.
          previewChanged = !SamePixels(before, Image(p));
        },
        [&](TfmRGBKurve& d) {
          if (how == "cancel") QTest::mouseClick(d.btnCancel, Qt::LeftButton);
          if (how == "escape") QTest::keyClick(&d, Qt::Key_Escape);
          if (how == "close") d.close();
          resetAfter = AllDefault(d.IEColorCurve1->Curve());
        });
    QVERIFY(previewChanged);
    QCOMPARE(resetAfter, curvesReset);
    // Whichever way it was left, the dialog is hidden and the picture is the one from before.
    QVERIFY(!p.curve->isVisible());
    QVERIFY(SamePixels(before, Image(p)));

    // The next opening starts from the default curves on the master curve.
    bool fresh = false;
    // Even after the close box left the red point in place, a new opening must show default curves
    // with the master channel selected.
    RunCurveCommand(
        p.main,
        [&](TfmRGBKurve& d) {
          fresh = AllDefault(d.IEColorCurve1->Curve()) && d.cbChannel->currentIndex() == 0 &&
                  d.IEColorCurve1->Curve().Channel() == ieccRGB;
        },
        ClickOk);
    QVERIFY(fresh);
    QVERIFY(SamePixels(before, Image(p)));
  }

  void okKeepsTheCurveAndUndoTakesItBack() {
    TFakePrompts prompts;
    TProgram p;
    Open(p);
    const TIEBitmap before = Copy(Image(p));
    TIEBitmap expected;
    RunCurveCommand(
        p.main,
        [&](TfmRGBKurve& d) {
          AddPoint(d, 100, 160);
          // Computed from the dialog's curve at the moment of the edit and applied to the picture
          // from before, so it must equal what Ok leaves.
          expected = Curved(d.IEColorCurve1->Curve(), before);
        },
        ClickOk);
    QVERIFY(!SamePixels(before, Image(p)));
    QVERIFY(SamePixels(expected, Image(p)));
    PressUndo(p.main);
    QVERIFY(SamePixels(before, Image(p)));
  }

  void aOneBitImageIsRefused() {
    TFakePrompts prompts;
    TProgram p;
    Open(p);
    Image(p).ConvertTo(ie1g);
    const TIEBitmap before = Copy(Image(p));
    // Should the dialog open after all, it is closed again and noticed.
    bool shown = false;
    // Should the command open a modal dialog after all, this timer closes it 200 ms later so
    // trigger cannot block the test; the qWait of 300 lets it fire first.
    QTimer::singleShot(200, &p.main, [&] {
      if (auto* w = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
        shown = true;
        w->done(2);
      }
    });
    p.main.Action(QStringLiteral("acRGBKurveShow"))->trigger();
    QTest::qWait(300);
    QVERIFY(!shown);
    // The refusal comes as a message, not as an error, and the picture keeps its one-bit format.
    QCOMPARE(prompts.messages, QStringList{QStringLiteral("Fehler, kein 24Bit Bild")});
    QVERIFY(prompts.errors.isEmpty());
    QCOMPARE(Image(p).PixelFormat(), ie1g);
    QVERIFY(SamePixels(before, Image(p)));
  }

  void aPresetClickReplacesAllCurvesAtOnce() {
    PresetCurves().SaveCurveToFile(presets_ + "/Kontrast.acv");
    // The upper-case extension checks that presets are found regardless of letter case; entries
    // appear without extension.
    TIEColorCurve().SaveCurveToFile(presets_ + "/Alt.ACV");  // found in any letter case
    TFakePrompts prompts;
    TProgram p;
    Open(p);
    const TIEBitmap before = Copy(Image(p));
    const TIEBitmap expected = Curved(PresetCurves(), before);
    bool loaded = false, previewed = false, reset = false, reloaded = false;
    RunCurveCommand(
        p.main,
        [&](TfmRGBKurve& d) {
          QCOMPARE(d.cbPreset2->count(), 2);
          QCOMPARE(d.cbPreset2->item(0)->text(), QStringLiteral("Alt"));
          // The first entry is selected on opening but not applied: the curves below stay at their
          // defaults.
          QCOMPARE(d.cbPreset2->currentRow(), 0);  // selected, not loaded
          QCOMPARE(d.cbPreset2->item(0)->sizeHint().height(), 16);
          QVERIFY(AllDefault(d.IEColorCurve1->Curve()));
          AddPoint(d, 30, 90);  // an edit the preset replaces
          QListWidget* list = d.cbPreset2;
          // visualItemRect is in viewport coordinates, so the click goes to the list's viewport at
          // the centre of the second entry, Kontrast.
          QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(1)).center());
          const TIEColorCurve& c = d.IEColorCurve1->Curve();
          loaded = true;
          for (int ch = ieccRGB; ch <= ieccBlue; ++ch) {
            const auto channel = static_cast<TIECurveChannel>(ch);
            // Both the points and each channel's lookup table must match the preset, so loading
            // replaces all four channels.
            loaded = loaded && Points(c, channel) == Points(PresetCurves(), channel) &&
                     c.Lut(channel) == PresetCurves().Lut(channel);
          }
          previewed = SamePixels(expected, Image(p));
          QTest::mouseClick(d.btnResetAll, Qt::LeftButton);
          // Reset all must bring back default curves and the picture from before, not only the
          // curves.
          reset = AllDefault(c) && SamePixels(before, Image(p));
          // A click on the selected entry loads it again.
          QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(1)).center());
          reloaded = SamePixels(expected, Image(p));
        },
        ClickOk);
    QVERIFY(loaded);
    QVERIFY(previewed);
    QVERIFY(reset);
    QVERIFY(reloaded);
    // After Ok the main image holds the preset's result; the 30/90 edit made before loading it is
    // gone.
    QVERIFY(SamePixels(expected, Image(p)));
    QVERIFY(prompts.errors.isEmpty());
  }

  void resettingTheGreenChannelLeavesTheOthers() {
    TFakePrompts prompts;
    TProgram p;
    Open(p);
    std::array<TPointList, 4> edited, after;
    RunCurveCommand(
        p.main,
        [&](TfmRGBKurve& d) {
          // Indexed by channel: RGB 150, Red 170, Green 60, Blue 90. The loop runs from Blue down,
          // so PickChannel moves up the selector each time.
          const int ys[] = {150, 170, 60, 90};
          for (int ch = ieccBlue; ch >= ieccRGB; --ch) {
            PickChannel(d, static_cast<TIECurveChannel>(ch));
            AddPoint(d, 128, ys[ch]);
          }
          for (int ch = ieccRGB; ch <= ieccBlue; ++ch)
            edited[ch] = Points(d.IEColorCurve1->Curve(), static_cast<TIECurveChannel>(ch));
          PickChannel(d, ieccGreen);
          QTest::mouseClick(d.btnReset, Qt::LeftButton);
          for (int ch = ieccRGB; ch <= ieccBlue; ++ch)
            after[ch] = Points(d.IEColorCurve1->Curve(), static_cast<TIECurveChannel>(ch));
        },
        ClickOk);
    // The three untouched channels keep their 3 points: the two ends plus the one at 128.
    for (int ch : {ieccRGB, ieccRed, ieccBlue}) {
      QCOMPARE(after[ch], edited[ch]);
      QCOMPARE(after[ch].size(), std::size_t{3});
    }
    QCOMPARE(after[ieccGreen], (TPointList{{0, 0}, {255, 255}}));
  }

  // Mouse scripts on the control, in levels: "L x y" left click, "R x y"
  // right click, "D x y x2 y2" left drag from (x, y) to (x2, y2).
  void mouseEditsFollowTheModel_data() {
    QTest::addColumn<QStringList>("script");
    QTest::addColumn<QString>("points");
    QTest::addColumn<int>("beeps");
    // Each expected list is the master curve's points as "x y" pairs joined by commas, in the
    // format built at 934.
    QTest::newRow("add") << QStringList{"L 64 100"} << "0 0,64 100,255 255" << 0;
    QTest::newRow("add where a point is moves it") << QStringList{"L 64 100", "L 64 30"} << "0 0,64 30,255 255" << 0;
    QTest::newRow("drag inner") << QStringList{"L 64 100", "D 64 100 90 40"} << "0 0,90 40,255 255" << 0;
    // The point at 64 is dragged towards x 200 past its neighbour at 80; the expected result keeps
    // x 64 and only y follows to 40.
    QTest::newRow("drag keeps X between the neighbours")
        << QStringList{"L 64 100", "L 80 128", "D 64 100 200 40"} << "0 0,64 40,80 128,255 255" << 0;
    // Dragging an end point moves it rather than adding one, leaving two points.
    QTest::newRow("drag the last point") << QStringList{"D 255 255 200 230"} << "0 0,200 230" << 0;
    QTest::newRow("remove inner") << QStringList{"L 64 100", "R 64 100"} << "0 0,255 255" << 0;
    // Each right click on an end point is refused with one beep, so two clicks give 2 beeps and
    // the curve is unchanged.
    QTest::newRow("end points stay, with a beep") << QStringList{"R 0 0", "R 255 255"} << "0 0,255 255" << 2;
    // A right click away from every point neither removes anything nor beeps.
    QTest::newRow("a right click beside every point does nothing") << QStringList{"R 128 30"} << "0 0,255 255" << 0;
  }
  void mouseEditsFollowTheModel() {
    QFETCH(QStringList, script);
    QFETCH(QString, points);
    QFETCH(int, beeps);
    TFakePrompts prompts;
    TProgram p;
    Open(p);
    QString got;
    TIEBitmap expected;
    RunCurveCommand(
        p.main,
        [&](TfmRGBKurve& d) {
          QWidget* c = d.IEColorCurve1;
          for (const QString& step : script) {
            const QStringList f = step.split(' ');
            // Fields 1 and 2 are the start levels for every command; only D reads fields 3 and 4.
            const QPoint a = At(d, f[1].toInt(), f[2].toInt());
            if (f[0] == "L") QTest::mouseClick(c, Qt::LeftButton, {}, a);
            if (f[0] == "R") QTest::mouseClick(c, Qt::RightButton, {}, a);
            if (f[0] == "D") {
              const QPoint b = At(d, f[3].toInt(), f[4].toInt());
              QTest::mousePress(c, Qt::LeftButton, {}, a);
              // Moves in between, as a hand makes them; the last one lands on b.
              for (int i = 1; i <= 4; ++i) QTest::mouseMove(c, a + (b - a) * i / 4);
              QTest::mouseRelease(c, Qt::LeftButton, {}, b);
            }
          }
          QStringList pts;
          for (const auto& [x, y] : Points(d.IEColorCurve1->Curve(), ieccRGB)) pts << QStringLiteral("%1 %2").arg(x).arg(y);
          got = pts.join(',');
          // Applied to the curve's SourceBitmap, the picture the dialog started from, so the check
          // after Ok follows the model rather than the script.
          expected = Curved(d.IEColorCurve1->Curve(), Copy(d.IEColorCurve1->Curve().SourceBitmap()));
        },
        ClickOk);
    QCOMPARE(got, points);
    QCOMPARE(prompts.beeps, beeps);
    QVERIFY(SamePixels(expected, Image(p)));
  }

  void aThirtyThirdPointIsRefusedWithABeep() {
    TFakePrompts prompts;
    TProgram p;
    Open(p);
    int count = 0;
    RunCurveCommand(
        p.main,
        [&](TfmRGBKurve& d) {
          // With the two end points the 31 clicks at x 8, 16, ..., 248 would make 33 points; the
          // count stops at 32 and the last click, at 248, gives the one beep.
          for (int i = 1; i <= 31; ++i) AddPoint(d, i * 8, 128);
          count = d.IEColorCurve1->Curve().GetCurvePointCount(ieccRGB);
        },
        ClickOk);
    QCOMPARE(count, 32);
    QCOMPARE(prompts.beeps, 1);
  }

  void presetButtonsAskAndKeepTheListAndFilesInStep() {
    TIEColorCurve().SaveCurveToFile(presets_ + "/Mild.acv");
    TFakePrompts prompts;
    TProgram p;
    Open(p);
    // Entry names joined by commas plus " @" and the selected row, -1 when nothing is selected.
    auto list = [&](TfmRGBKurve& d) {
      QStringList r;
      for (int i = 0; i < d.cbPreset2->count(); ++i) r << d.cbPreset2->item(i)->text();
      return r.join(',') + " @" + QString::number(d.cbPreset2->currentRow());
    };
    QStringList states;
    bool updated = false;
    RunCurveCommand(
        p.main,
        [&](TfmRGBKurve& d) {
          // "Neu" cancelled: nothing.
          QTest::mouseClick(d.btnAdd, Qt::LeftButton);
          // No answer queued, the name prompt counts as cancelled: the list stays "Mild @0".
          states << list(d);
          // "Neu" with a name: the current curves under that name, appended and selected.
          AddPoint(d, 128, 180);
          prompts.inputAnswers.push_back(QStringLiteral("Hell"));
          QTest::mouseClick(d.btnAdd, Qt::LeftButton);
          states << list(d);
          // A name that would leave the folder: an error box, the dialog stays.
          prompts.inputAnswers.push_back(QStringLiteral("../Hell"));
          QTest::mouseClick(d.btnAdd, Qt::LeftButton);
          states << list(d) + (d.isVisible() ? " open" : " closed");
          // "Update" stores the current curves over the selected preset.
          QTest::mouseClick(d.btnResetAll, Qt::LeftButton);
          QListWidget* l = d.cbPreset2;
          // Clicking Mild loads its default curves, so after the added point at (60, 20) Update
          // must write exactly three points.
          QTest::mouseClick(l->viewport(), Qt::LeftButton, {}, l->visualItemRect(l->item(0)).center());
          AddPoint(d, 60, 20);
          QTest::mouseClick(d.btnUpdate, Qt::LeftButton);
          TIEColorCurve stored;
          stored.LoadCurveFromFile(presets_ + "/Mild.acv");
          updated = Points(stored, ieccRGB) == TPointList{{0, 0}, {60, 20}, {255, 255}};
          // "Löschen" answered No, then Yes.
          prompts.yesNoAnswers = {false, true};
          QTest::mouseClick(d.btnDelete, Qt::LeftButton);
          states << list(d);
          QTest::mouseClick(d.btnDelete, Qt::LeftButton);
          states << list(d);
          // Without a selection "Update" and "Löschen" do nothing.
          QTest::mouseClick(d.btnUpdate, Qt::LeftButton);
          QTest::mouseClick(d.btnDelete, Qt::LeftButton);
        },
        ClickOk);
    // The first No keeps Mild; Yes removes it and leaves no selection, so the last Update and
    // Delete do nothing and ask nothing: five questions in all.
    QCOMPARE(states, (QStringList{"Mild @0", "Mild,Hell @1", "Mild,Hell @1 open", "Mild,Hell @0", "Hell @-1"}));
    QCOMPARE(prompts.questions,
             (QStringList{"Vergeben Sie einen eindeutigen Namen", "Vergeben Sie einen eindeutigen Namen",
                          "Vergeben Sie einen eindeutigen Namen", "Soll die Kurve gelöscht werden?",
                          "Soll die Kurve gelöscht werden?"}));
    QCOMPARE(prompts.errors.size(), 1);
    QVERIFY(prompts.errors.first().contains("must not contain"));
    QVERIFY(!fs::exists(presets_ + "/Mild.acv"));
    // 58 bytes is the file for one point more than the default curve, the point at (128, 180)
    // added before naming it.
    QCOMPARE(ReadFile(presets_ + "/Hell.acv").size(), std::size_t{58});  // one extra point
    // The refused name "../Hell" would have put Hell.acv in the folder above the preset folder; no
    // file may appear there.
    QVERIFY(!fs::exists(ScratchDataFolder() + "/Hell.acv"));
    QVERIFY(updated);
  }
};

// Creates the application and runs each private slot as a test, with init before every one.
QTEST_MAIN(CurveDialogTest)
#include "CurveDialogTest.moc"
