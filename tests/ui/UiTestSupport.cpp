/*
 * Supplies the helpers the window tests share. TFakePrompts answers each modal prompt from its own
 * queue, in order, and records what was asked. TProgram points the data folder at a scratch
 * directory before it builds the main window and hands the window its dialogs. WaitFor and
 * OnNextModal keep the event loop running until a condition holds or a modal dialog shows.
 */
#include "ui/UiTestSupport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

#include "TestSupport.h"
#include "core/ImageHost.h"
#include "io/TImageEnIO.h"
#include "ui/TfResize.h"
#include "ui/TfmDefaultOptimize.h"
#include "ui/TfmAbout.h"
#include "ui/TfmMain.h"
#include "ui/TfmRGBKurve.h"

namespace silbrix::test {

namespace {
// Returns an empty string once the queue runs dry; the callers read that as a cancel.
QString Take(std::deque<QString>& q) {
  if (q.empty()) return {};
  QString s = q.front();
  q.pop_front();
  return s;
}
}  // namespace

QString TFakePrompts::OpenImageFile(QWidget*, const QString& dir, const QString& filter, QString& chosenFilter) {
  lastOpenDir = dir;
  lastOpenFilter = filter;
  chosenFilter = Take(openFilterAnswers);
  // With no filter answer queued, the first entry of the ";;"-separated list is used, so "Images
  // (*.jpg);;All (*)" gives "Images (*.jpg)".
  if (chosenFilter.isEmpty()) chosenFilter = filter.section(QStringLiteral(";;"), 0, 0);
  return Take(openAnswers);
}

bool TFakePrompts::AskRawLayout(QWidget*, const QString& file, TRawBitmapLayout& layout) {
  rawAsked << file;
  // On cancel the caller's layout is left as it was.
  if (rawAnswers.empty()) return false;
  layout = rawAnswers.front();
  rawAnswers.pop_front();
  return true;
}

QString TFakePrompts::SaveImageFile(QWidget*, const QString& dir, const QString& proposedName, const QString&) {
  lastSaveDir = dir;
  lastSaveName = proposedName;
  return Take(saveAnswers);
}

bool TFakePrompts::AskYesNo(QWidget*, const QString&, const QString& text) {
  questions << text;
  if (yesNoAnswers.empty()) return false;
  const bool a = yesNoAnswers.front();
  yesNoAnswers.pop_front();
  return a;
}

bool TFakePrompts::InputBox(QWidget*, const QString&, const QString& prompt, QString& value) {
  questions << prompt;
  // On cancel `value` keeps whatever the caller put in it.
  if (inputAnswers.empty()) return false;
  value = Take(inputAnswers);
  return true;
}

// The program reads and writes its curve presets in the user's data folder;
// under test that is a scratch folder of this test program.
std::string ScratchDataFolder() {
  // Static, so one folder serves the whole test program; each call sets the variable again to the
  // same path.
  static const TempDir data;
  setenv("XDG_DATA_HOME", data.Path().c_str(), 1);
  return data.Path();
}

TProgram::TProgram(const QStringList& args)
    : main((ScratchDataFolder(), *new ui::TfmMain(args))),
      about(std::make_unique<ui::TfmAbout>(&main)),
      resize(std::make_unique<ui::TfResize>(&main)),
      curve(std::make_unique<ui::TfmRGBKurve>(&main)),
      optimize(std::make_unique<ui::TfmDefaultOptimize>(&main)) {
  main.fmAbout = about.get();
  main.fResize = resize.get();
  main.fmRGBKurve = curve.get();
  main.fmDefaultOptimize = optimize.get();
  main.show();
}

TProgram::~TProgram() {
  // The dialogs are destroyed first, while the main window they were created with still exists.
  about.reset();
  resize.reset();
  curve.reset();
  optimize.reset();
  delete &main;
}

bool WaitFor(const std::function<bool()>& done, int ms) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > ms) return false;
    // The loop dispatches events for up to 20 ms, then sleeps 5 ms through QTest, and tests `done`
    // again; the time-out is checked only after `done` fails.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QTest::qWait(5);
  }
  return true;
}

void OnNextModal(const std::function<void(QWidget*)>& act) {
  // Polls every 10 ms, so it only fires while an event loop runs, such as the one the modal
  // dialog's own exec starts.
  auto* timer = new QTimer;
  timer->setInterval(10);
  QObject::connect(timer, &QTimer::timeout, [timer, act] {
    if (QWidget* w = QApplication::activeModalWidget(); w && w->isVisible()) {
      // Stopping the timer and scheduling its deletion before `act` means `act` runs only once,
      // even if it opens another modal.
      timer->stop();
      timer->deleteLater();
      act(w);
    }
  });
  timer->start();
}

void WritePhotoFile(const std::string& path, int w, int h) {
  TPlainImageHost host;
  // The fixed seed 7 makes every call with the same size draw the same picture.
  MakePhotoLike(host.Bitmap(), w, h, 7);
  TImageEnIO io(&host);
  io.Params.JPEG_Quality = 90;
  io.SaveToFile(path, 0);
}

}  // namespace silbrix::test
