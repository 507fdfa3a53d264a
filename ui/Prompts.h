#pragma once
// Every modal question, message and file dialog the window and its dialogs
// show goes through this interface, so tests replace them with answers of
// their own and no test ever waits on a real modal box.
#include <QString>

#include "io/TIOParams.h"

class QWidget;

namespace silbrix::ui {

class TPrompts {
 public:
  virtual ~TPrompts() = default;
  // File dialogs; an empty string means the user cancelled. `chosenFilter`
  // receives the file-type entry the user had selected.
  virtual QString OpenImageFile(QWidget* parent, const QString& dir, const QString& filter, QString& chosenFilter) = 0;
  virtual QString SaveImageFile(QWidget* parent, const QString& dir, const QString& proposedName,
                                const QString& filter) = 0;
  // The Raw Bitmap dialog for `file`; false when cancelled, otherwise
  // `layout` holds what the user gave.
  virtual bool AskRawLayout(QWidget* parent, const QString& file, TRawBitmapLayout& layout) = 0;
  // A plain message box with an OK button.
  virtual void ShowMessage(QWidget* parent, const QString& text) = 0;
  // The error box every command handler's failure ends in.
  virtual void ShowError(QWidget* parent, const QString& text) = 0;
  // A question with Yes and No; true for Yes.
  virtual bool AskYesNo(QWidget* parent, const QString& caption, const QString& text) = 0;
  // A one-line input box; false when cancelled, otherwise `value` holds the text.
  virtual bool InputBox(QWidget* parent, const QString& caption, const QString& prompt, QString& value) = 0;
  // Opens an address in the desktop's browser; 0 on success, else the launcher's error code.
  virtual int OpenUrl(const QString& url) = 0;
  // The system's warning beep.
  virtual void Beep() = 0;
};

// The real dialogs.
TPrompts& QtPrompts();

// What the program uses now: the real dialogs unless a test installed its own.
TPrompts& Prompts();
// Installs a replacement (nullptr restores the real dialogs). For tests.
void SetPrompts(TPrompts* prompts);

}  // namespace silbrix::ui
