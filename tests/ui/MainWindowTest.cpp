// The main window driven through its real actions, widgets and drops.
#include <QAction>
#include <QComboBox>
#include <QCheckBox>
#include <QLineEdit>
#include <QMimeData>
#include <QProgressBar>
#include <QTest>
#include <QUrl>
#include <filesystem>

#include "TestSupport.h"
#include "core/TImageEnProc.h"
#include "ui/ImageView.h"
#include "ui/TfResize.h"
#include "ui/TfmMain.h"
#include "ui/UiTestSupport.h"

using namespace silbrix;
using namespace silbrix::test;
using silbrix::ui::TfmMain;

namespace {

// The hidden Wallis action is left out: Qt keeps a hidden action disabled,
// and nothing shows it.
const char* kImageCommands[] = {"acSaveImage", "acRGBKurveShow", "acContrast", "acTiefen", "acAutoEqualize",
                                "acSharp", "acResize", "acRotate_L", "acRotate_R",
                                "acSelectionRec", "acUndo"};
// Commands that must be enabled in a fresh program with no image; the first checks in
// enablingRulesFollowTheImage expect each of them enabled before anything is opened.
const char* kAlwaysCommands[] = {"acOpenImage", "acClose", "acAutoFit", "acAbout", "acZoomFit", "acShowForUpdates"};

// Looks the action up by its object name and dereferences the result straight away, so every name
// passed here must belong to an existing action of the window.
bool Enabled(TfmMain& m, const char* name) { return m.Action(QString::fromLatin1(name))->isEnabled(); }

// Turns the std::string paths from TempDir and the file writers into the QString the window's API
// takes.
QString Q(const std::string& s) { return QString::fromStdString(s); }

// Sends a drop of `files` onto the view with the given proposed action and
// returns the action the drop was answered with.
Qt::DropAction Drop(TfmMain& m, const QStringList& files, Qt::DropAction proposed) {
  // The mime data lives on the stack and both events point at it; that holds because sendEvent
  // delivers each event synchronously before this function returns.
  QMimeData data;
  QList<QUrl> urls;
  for (const QString& f : files) urls << QUrl::fromLocalFile(f);
  data.setUrls(urls);
  // Both events go to the centre of the view's viewport, the same widget the selection test drives
  // with mouse presses.
  QWidget* target = m.ImageEnView().viewport();
  const QPoint at = target->rect().center();
  // The enter event comes first, offering copy, move and link, as a real drag would before its
  // drop.
  QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, &data, Qt::LeftButton, Qt::NoModifier);
  // The proposed action is what the caller wants, e.g. MoveAction in the drops test, so the test
  // can see whether the view answers with a different action.
  enter.setDropAction(proposed);
  QCoreApplication::sendEvent(target, &enter);
  QDropEvent drop(QPointF(at), Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, &data, Qt::LeftButton, Qt::NoModifier);
  drop.setDropAction(proposed);
  QCoreApplication::sendEvent(target, &drop);
  // An ignored drop reports IgnoreAction whatever action it carries, so callers compare a single
  // value; an accepted one reports the action the view set, e.g. CopyAction in place of a proposed
  // MoveAction.
  return drop.isAccepted() ? drop.dropAction() : Qt::IgnoreAction;
}

}  // namespace

// Each slot builds its own TFakePrompts and TProgram, so no window state carries from one slot to
// the next; the only shared data is the photo file written once in initTestCase.
class MainWindowTest : public QObject {
  Q_OBJECT
 private:
  // Holds every file the slots write; photo_ is its path for the 600 x 400 photo.
  TempDir dir_;
  std::string photo_;  // 600 x 400 JPEG

  // A QVERIFY that fails inside this helper returns only from the helper, and the calling slot
  // keeps running, so later checks in that slot may fail as well.
  void Open(TProgram& p, const std::string& path) {
    p.main.LoadAndConvert(Q(path));
    QVERIFY(p.main.ImageLoaded());
  }

 private slots:
  // Runs once before all slots; the 600 x 400 size is what the width checks compare against, e.g.
  // 400 x 600 after a left rotation.
  void initTestCase() {
    photo_ = dir_.File("Urlaub.jpg");
    WritePhotoFile(photo_, 600, 400);
  }

  void enablingRulesFollowTheImage() {
    // The fake prompts answer the window's open and save dialogs from openAnswers and saveAnswers
    // and record error boxes, message boxes and opened URLs; the checks below read those lists.
    TFakePrompts prompts;
    TProgram p;
    for (const char* n : kImageCommands) QVERIFY2(!Enabled(p.main, n), n);
    for (const char* n : kAlwaysCommands) QVERIFY2(Enabled(p.main, n), n);
    // Crop belongs to neither list: it stays off with no image and also after opening, and only
    // selection mode turns it on, as selectionModeAndCrop shows.
    QVERIFY(!Enabled(p.main, "acCrop"));
    QVERIFY(!p.main.Action("acWallisFilter")->isVisible());

    // Ctrl+Z without an image does nothing and shows nothing.
    QTest::keyClick(&p.main, Qt::Key_Z, Qt::ControlModifier);
    QVERIFY(prompts.errors.isEmpty());

    // A failed open leaves the image commands disabled and says why.
    prompts.openAnswers.push_back(Q(dir_.File("fehlt.jpg")));
    // fehlt.jpg was never written, so this open has to fail, and it must name the file in exactly
    // one error box.
    p.main.Action("acOpenImage")->trigger();
    QCOMPARE(prompts.errors.size(), 1);
    QVERIFY(prompts.errors.first().contains("fehlt.jpg"));
    for (const char* n : kImageCommands) QVERIFY2(!Enabled(p.main, n), n);

    prompts.openAnswers.push_back(Q(photo_));
    p.main.Action("acOpenImage")->trigger();
    QVERIFY(p.main.ImageLoaded());
    for (const char* n : kImageCommands) QVERIFY2(Enabled(p.main, n), n);
    QVERIFY(!Enabled(p.main, "acCrop"));
    QCOMPARE(p.main.ImageEnView().Bitmap().Width(), 600);
    // The progress bar is back at 0 once the load has finished.
    QCOMPARE(p.main.ProgressBar()->value(), 0);
  }

  void commandsAreOffWhileAnOperationRuns() {
    TFakePrompts prompts;
    TProgram p;
    Open(p, photo_);
    bool checked = false;
    // Inside the operation the event loop runs: look at the commands then.
    p.main.RunOperation([&] {
      // The queued lambda can only run while RunOperation is spinning the event loop, so its
      // checks see the window in its busy state.
      QMetaObject::invokeMethod(&p.main, [&] {
        for (const char* n : kImageCommands) QVERIFY2(!Enabled(p.main, n), n);
        QVERIFY(!Enabled(p.main, "acOpenImage"));
        // A click that still arrives does nothing: the rule is checked again.
        const int w = p.main.ImageEnView().Bitmap().Width();
        p.main.Action("acRotate_L")->trigger();
        // The width stays as it was, so the late rotate click did not rotate the image.
        QCOMPARE(p.main.ImageEnView().Bitmap().Width(), w);
        // Dropping a file is refused instead of starting a second operation.
        QCOMPARE(Drop(p.main, {Q(photo_)}, Qt::CopyAction), Qt::IgnoreAction);
        checked = true;
      }, Qt::QueuedConnection);
      // Keeps the operation running long enough for the queued lambda to be delivered and run.
      QThread::msleep(300);
    });
    // Fails the test if the queued checks never ran, instead of passing without having looked.
    QVERIFY(checked);
    for (const char* n : kImageCommands) QVERIFY2(Enabled(p.main, n), n);
    // The busy cursor gives way to the cursor of the mode again.
    QCOMPARE(p.main.ImageEnView().viewport()->cursor().shape(), Qt::OpenHandCursor);
  }

  void undoRestoresTheSameSnapshotEveryTime() {
    TFakePrompts prompts;
    TProgram p;
    Open(p, photo_);
    TIEBitmap before;
    before.Assign(p.main.ImageEnView().Bitmap());
    // The snapshot is taken before the contrast change, so each undo has to bring back exactly the
    // pixels held in before.
    p.main.MainImageEnProc().SaveUndo(ieuImage, false);
    p.main.MainImageEnProc().Contrast2(0.9);
    QVERIFY(!SamePixels(before, p.main.ImageEnView().Bitmap()));
    // A second round proves the first Ctrl+Z did not use up the snapshot: after a new contrast
    // change, the same snapshot is restored again.
    for (int i = 0; i < 2; ++i) {
      QTest::keyClick(&p.main, Qt::Key_Z, Qt::ControlModifier);
      QVERIFY(SamePixels(before, p.main.ImageEnView().Bitmap()));
      p.main.MainImageEnProc().Contrast2(0.9);  // change it again: the second Ctrl+Z must restore again
    }
  }

  void dropsOpenTheFirstFileAndNeverMoveIt() {
    TFakePrompts prompts;
    TProgram p;
    const std::string second = dir_.File("zweites.png"), third = dir_.File("drittes.png");
    WritePhotoFile(second, 50, 40);
    WritePhotoFile(third, 30, 20);
    // Three files are proposed as a move; the view answers with a copy, and only the first file,
    // the 600-wide photo, ends up open.
    QCOMPARE(Drop(p.main, {Q(photo_), Q(second), Q(third)}, Qt::MoveAction), Qt::CopyAction);
    // The opening a drop starts has not finished when sendEvent returns, so the test polls until
    // an image is loaded.
    QVERIFY(WaitFor([&] { return p.main.ImageLoaded(); }));
    QCOMPARE(p.main.ImageEnView().Bitmap().Width(), 600);
    QVERIFY(std::filesystem::exists(photo_));
    QCOMPARE(Q(p.main.Session().FileName), Q(photo_));

    // A file that cannot be read: its message in a plain box, no error box.
    const std::string bad = dir_.File("kaputt.jpg");
    { std::FILE* f = std::fopen(bad.c_str(), "wb"); std::fputs("kein Bild", f); std::fclose(f); }
    Drop(p.main, {Q(bad)}, Qt::CopyAction);
    QVERIFY(WaitFor([&] { return !prompts.messages.isEmpty(); }));
    QVERIFY(prompts.messages.first().contains("kaputt.jpg"));
    // The read failure is reported through a message box only, and the window stays without an
    // image.
    QVERIFY(prompts.errors.isEmpty());
    QVERIFY(!p.main.ImageLoaded());
  }

  void commandLineOpensAnExistingFileOnly() {
    TFakePrompts prompts;
    {
      TProgram p({Q(dir_.File("gibt-es-nicht.jpg"))});
      // Gives a deferred open time to happen; a path that does not exist is passed over without
      // any box.
      QTest::qWait(200);
      QVERIFY(!p.main.ImageLoaded());
      QVERIFY(prompts.errors.isEmpty() && prompts.messages.isEmpty());
    }
    const std::string link = dir_.File("verweis.jpg");
    // A symlink to the photo counts as an existing file; the second argument names a file that was
    // never written.
    std::filesystem::create_symlink(photo_, link);
    TProgram p({Q(link), Q(dir_.File("weiteres.jpg"))});
    QVERIFY(WaitFor([&] { return p.main.ImageLoaded(); }));
    QVERIFY(prompts.errors.isEmpty());
  }

  void selectionModeAndCrop() {
    TFakePrompts prompts;
    TProgram p;
    Open(p, photo_);
    QAction* sel = p.main.Action("acSelectionRec");
    sel->trigger();
    QVERIFY(sel->isChecked());
    QVERIFY(Enabled(p.main, "acCrop"));
    // The corners are inclusive: 109 - 10 + 1 = 100 columns and 69 - 20 + 1 = 50 rows, which is
    // the size the crop checks below.
    p.main.ImageEnView().SelectRect(10, 20, 109, 69);
    p.main.Action("acCrop")->trigger();
    QCOMPARE(p.main.ImageEnView().Bitmap().Width(), 100);
    QCOMPARE(p.main.ImageEnView().Bitmap().Height(), 50);
    QVERIFY(!sel->isChecked());
    QVERIFY(!Enabled(p.main, "acCrop"));
    // Cropping leaves selection mode, unchecks the action, disables crop and puts the mouse back
    // into scrolling.
    QVERIFY(p.main.ImageEnView().MouseInteract() == ui::TImageEnView::TMouseInteract::Scroll);

    // A selection drawn with the mouse at fit zoom lands in image pixels.
    sel->trigger();
    ui::TImageEnView& v = p.main.ImageEnView();
    // After the crop the image is 100 x 50 and drawn at fit zoom. The drag runs from just inside
    // its top-left corner to the centre of its on-screen rectangle, so the selection's right edge
    // lands near image column 50.
    const QRect r = v.ImageRectInViewport();
    QTest::mousePress(v.viewport(), Qt::LeftButton, {}, r.topLeft() + QPoint(1, 1));
    QTest::mouseMove(v.viewport(), r.center());
    QTest::mouseRelease(v.viewport(), Qt::LeftButton, {}, r.center());
    QVERIFY(v.HasSelection());
    QVERIFY(std::abs(v.SelectionRect().right() - 50) <= 1);
    sel->trigger();  // leaving selection mode removes the selection
    QVERIFY(!v.HasSelection());
  }

  void rotationLeftThenRightGivesThePixelsBack() {
    TFakePrompts prompts;
    TProgram p;
    Open(p, photo_);
    TIEBitmap before;
    before.Assign(p.main.ImageEnView().Bitmap());
    p.main.Action("acRotate_L")->trigger();
    // A left rotation swaps the sides: 600 x 400 becomes 400 x 600.
    QCOMPARE(p.main.ImageEnView().Bitmap().Width(), 400);
    QCOMPARE(p.main.ImageEnView().Bitmap().Height(), 600);
    p.main.Action("acRotate_R")->trigger();
    QVERIFY(SamePixels(before, p.main.ImageEnView().Bitmap()));
    QCOMPARE(p.main.ProgressBar()->value(), 0);
  }

  void resizeDialogCoupling_data() {
    QTest::addColumn<int>("orgW");
    QTest::addColumn<int>("orgH");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("other");
    // The other field is typed value x other side / typed side: 1500 x 2000 / 3000 = 1000; 1001 x
    // 2000 / 3000 = 667.33, giving 667; 1500 x 2001 / 3000 = 1000.5, a tie that goes to the even
    // 1000; in the height row 1000 x 3000 / 2000 = 1500.
    QTest::newRow("half width") << 3000 << 2000 << "w" << "1500" << "1000";
    QTest::newRow("rounds 667.33 down") << 3000 << 2000 << "w" << "1001" << "667";
    QTest::newRow("tie goes to even") << 3000 << 2001 << "w" << "1500" << "1000";
    QTest::newRow("height drives width") << 3000 << 2000 << "h" << "1000" << "1500";
    QTest::newRow("not a number counts 0") << 3000 << 2000 << "w" << "12a" << "0";
  }
  void resizeDialogCoupling() {
    QFETCH(int, orgW);
    QFETCH(int, orgH);
    QFETCH(QString, field);
    QFETCH(QString, typed);
    QFETCH(QString, other);
    ui::TfResize d;
    d.OrgWidth = orgW;
    d.OrgHeight = orgH;
    d.show();  // the activation writes the image's own size without coupling
    QCOMPARE(d.Edit1->text(), QString::number(orgW));
    QCOMPARE(d.Edit2->text(), QString::number(orgH));
    QLineEdit* in = field == "w" ? d.Edit1 : d.Edit2;
    QLineEdit* out = field == "w" ? d.Edit2 : d.Edit1;
    // Clearing first and then typing key by key means the coupled field is updated on each
    // keystroke; only its value after the last key is checked.
    in->clear();
    QTest::keyClicks(in, typed);
    QCOMPARE(out->text(), other);
    // Unticked, the fields are free.
    d.CheckBox1->setChecked(false);
    in->setText(QStringLiteral("77"));
    QCOMPARE(out->text(), other);
    d.CheckBox1->setChecked(true);
    d.hide();
  }

  void resizeDialogOpensWithLanczos3AndResizes() {
    TFakePrompts prompts;
    TProgram p;
    Open(p, photo_);
    // First showing: pick another filter, untick the box, cancel.
    OnNextModal([](QWidget* w) {
      auto* d = static_cast<ui::TfResize*>(w);
      QCOMPARE(d->windowTitle(), QStringLiteral("Bildgröße ändern"));
      QCOMPARE(d->ComboBox1->currentText(), QStringLiteral("Lanczos3"));
      d->ComboBox1->setCurrentIndex(7);
      d->CheckBox1->setChecked(false);
      // Closing with result 2 is the cancel path: the width check after the trigger shows nothing
      // was resized.
      d->done(2);
    });
    p.main.Action("acResize")->trigger();
    QCOMPARE(p.main.ImageEnView().Bitmap().Width(), 600);
    OnNextModal([](QWidget* w) {
      auto* d = static_cast<ui::TfResize*>(w);
      // On the next showing the filter is back on Lanczos3, while the checkbox keeps the unticked
      // state from the cancelled showing.
      QCOMPARE(d->ComboBox1->currentText(), QStringLiteral("Lanczos3"));
      QVERIFY(!d->CheckBox1->isChecked());  // the box keeps its state
      // With the box unticked the two sizes are independent, so 600 x 400 becomes 300 x 100
      // instead of keeping the proportions.
      d->Edit1->setText(QStringLiteral("300"));
      d->Edit2->setText(QStringLiteral("100"));
      d->done(1);
    });
    p.main.Action("acResize")->trigger();
    QCOMPARE(p.main.ImageEnView().Bitmap().Width(), 300);
    QCOMPARE(p.main.ImageEnView().Bitmap().Height(), 100);
    QVERIFY(!p.main.ImageEnView().AutoFit());  // "Zoom 100%" afterwards
    QVERIFY(!p.main.Action("acAutoFit")->isChecked());
    // A zero size skips the resampling but still zooms to 100 %.
    p.main.Action("acAutoFit")->trigger();
    OnNextModal([](QWidget* w) {
      auto* d = static_cast<ui::TfResize*>(w);
      d->Edit1->setText(QStringLiteral("0"));
      d->done(1);
    });
    p.main.Action("acResize")->trigger();
    QCOMPARE(p.main.ImageEnView().Bitmap().Width(), 300);
    QVERIFY(!p.main.ImageEnView().AutoFit());
  }

  void saveProposesTheSourceNameInItsFolder() {
    TFakePrompts prompts;
    TProgram p;
    const std::string png = dir_.File("Urlaub.png");
    WritePhotoFile(png, 64, 48);
    Open(p, png);
    const std::string out = dir_.File("ergebnis.jpg");
    prompts.saveAnswers.push_back(Q(out));
    p.main.Action("acSaveImage")->trigger();
    // The proposed name is the source's base name with _bw and a .jpg extension, in the source's
    // own folder, even though the answer given saves as ergebnis.jpg.
    QCOMPARE(prompts.lastSaveName, QStringLiteral("Urlaub_bw.jpg"));
    QCOMPARE(QDir(prompts.lastSaveDir).absolutePath(), QDir(Q(dir_.Path())).absolutePath());
    QVERIFY(std::filesystem::exists(out));
    QCOMPARE(p.main.ProgressBar()->value(), 0);

    // A failed save shows its error and keeps the image.
    prompts.saveAnswers.push_back(Q(dir_.File("gibt/es/nicht/x.jpg")));
    p.main.Action("acSaveImage")->trigger();
    QCOMPARE(prompts.errors.size(), 1);
    QVERIFY(p.main.ImageLoaded());
  }

  void updateCommandOpensTheHomePageAndTheTimerStartsTheCheckOnce() {
    TFakePrompts prompts;
    TProgram p;
    int started = 0;
    // The hook is replaced before the event loop runs, so the timer's single start lands here and
    // is counted.
    p.main.StartUpdateCheck = [&](QWidget* owner, bool showNews) {
      QCOMPARE(owner, static_cast<QWidget*>(&p.main));
      QVERIFY(showNews);
      ++started;
    };
    QVERIFY(WaitFor([&] { return started == 1; }, 5000));
    // Waits a further 1.5 s to show the timer does not fire a second time.
    QTest::qWait(1500);
    QCOMPARE(started, 1);
    p.main.Action("acShowForUpdates")->trigger();
    QCOMPARE(prompts.urls.size(), 1);
    QVERIFY(prompts.urls.first().startsWith("https://"));
    // A non-zero open result from the prompts becomes an error box carrying that number.
    prompts.openUrlResult = 5;
    p.main.Action("acShowForUpdates")->trigger();
    QCOMPARE(prompts.errors, QStringList{QStringLiteral("Shell execute error #5")});
  }

  void zoomCommands() {
    TFakePrompts prompts;
    TProgram p;
    Open(p, photo_);
    QVERIFY(p.main.Action("acAutoFit")->isChecked());
    // Zoom fit clears the view's auto fit and unchecks acAutoFit; triggering acAutoFit turns both
    // on again.
    p.main.Action("acZoomFit")->trigger();
    QVERIFY(!p.main.ImageEnView().AutoFit());
    QVERIFY(!p.main.Action("acAutoFit")->isChecked());
    p.main.Action("acAutoFit")->trigger();
    QVERIFY(p.main.ImageEnView().AutoFit());
    QVERIFY(p.main.Action("acAutoFit")->isChecked());
  }
};

// Builds the application and runs every private slot; the .moc include is needed because the
// Q_OBJECT class lives in this .cpp.
QTEST_MAIN(MainWindowTest)
#include "MainWindowTest.moc"
