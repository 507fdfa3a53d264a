#pragma once
// What the window tests share: a prompts double that answers the modal
// boxes and records what they were asked, and a main window set up the way
// the program starts it.
#include <QString>
#include <QStringList>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "ui/Prompts.h"

namespace silbrix::ui {
class TfmMain;
class TfmAbout;
class TfResize;
class TfmRGBKurve;
class TfmDefaultOptimize;
}  // namespace silbrix::ui

namespace silbrix::test {

class TFakePrompts : public ui::TPrompts {
 public:
  TFakePrompts() { ui::SetPrompts(this); }
  ~TFakePrompts() override { ui::SetPrompts(nullptr); }

  // Answers, taken in order; an empty queue answers "cancel" / "No".
  std::deque<QString> openAnswers, saveAnswers, inputAnswers;
  std::deque<bool> yesNoAnswers;
  // The file-type entry each open answer comes with (empty: the first).
  std::deque<QString> openFilterAnswers;
  // Raw Bitmap layouts; an empty queue cancels the dialog.
  std::deque<TRawBitmapLayout> rawAnswers;
  int openUrlResult = 0;

  // What was asked.
  QStringList messages, errors, questions, urls;
  QString lastOpenDir, lastSaveDir, lastSaveName, lastOpenFilter;
  QStringList rawAsked;  // files the Raw Bitmap dialog was shown for
  int beeps = 0;

  QString OpenImageFile(QWidget*, const QString& dir, const QString& filter, QString& chosenFilter) override;
  bool AskRawLayout(QWidget*, const QString& file, TRawBitmapLayout& layout) override;
  QString SaveImageFile(QWidget*, const QString& dir, const QString& proposedName, const QString& filter) override;
  void ShowMessage(QWidget*, const QString& text) override { messages << text; }
  void ShowError(QWidget*, const QString& text) override { errors << text; }
  bool AskYesNo(QWidget*, const QString& caption, const QString& text) override;
  bool InputBox(QWidget*, const QString& caption, const QString& prompt, QString& value) override;
  int OpenUrl(const QString& url) override {
    urls << url;
    return openUrlResult;
  }
  void Beep() override { ++beeps; }
};

// Points the user's data folder (the curve presets' home) at a scratch
// folder kept for the test program's run, and returns it.
std::string ScratchDataFolder();

// The main window with its dialogs as the program creates them, shown.
struct TProgram {
  explicit TProgram(const QStringList& args = {});
  ~TProgram();
  ui::TfmMain& main;
  std::unique_ptr<ui::TfmAbout> about;
  std::unique_ptr<ui::TfResize> resize;
  std::unique_ptr<ui::TfmRGBKurve> curve;
  std::unique_ptr<ui::TfmDefaultOptimize> optimize;
};

// Waits (dispatching events) until `done` holds or `ms` pass; true if it held.
bool WaitFor(const std::function<bool()>& done, int ms = 60000);

// Answers the next modal dialog that opens with `act` (run on it once shown).
void OnNextModal(const std::function<void(class QWidget*)>& act);

// A photo-like JPEG/PNG/... file of w x h written with the real codecs.
void WritePhotoFile(const std::string& path, int w, int h);

}  // namespace silbrix::test
