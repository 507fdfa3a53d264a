/*
 * Supplies the real dialogs behind the prompt interface as a private final class whose single
 * instance is a function-local static. Prompts() hands callers a test-installed replacement while
 * one is set, otherwise that instance. Most methods open a modal Qt dialog and translate its
 * result into the interface's conventions.
 */
#include "ui/Prompts.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>

#include "ui/TfmRawBitmap.h"

namespace silbrix::ui {

namespace {

class TQtPrompts final : public TPrompts {
 public:
  QString OpenImageFile(QWidget* parent, const QString& dir, const QString& filter, QString& chosenFilter) override {
    return QFileDialog::getOpenFileName(parent, QStringLiteral("Bild öffnen"), dir, filter, &chosenFilter);
  }
  bool AskRawLayout(QWidget* parent, const QString& file, TRawBitmapLayout& layout) override {
    TfmRawBitmap dialog(parent);
    // Only a dialog result of 1 counts as accepted; any other result is treated as a cancel.
    return dialog.ShowEx(file, layout) == 1;
  }
  QString SaveImageFile(QWidget* parent, const QString& dir, const QString& proposedName,
                        const QString& filter) override {
    // Without a directory the proposed name alone is the starting path.
    const QString start = dir.isEmpty() ? proposedName : QDir(dir).filePath(proposedName);
    return QFileDialog::getSaveFileName(parent, QStringLiteral("Speichern"), start, filter);
  }
  void ShowMessage(QWidget* parent, const QString& text) override {
    QMessageBox box(QMessageBox::NoIcon, QApplication::applicationName(), text, QMessageBox::Ok, parent);
    box.exec();
  }
  void ShowError(QWidget* parent, const QString& text) override {
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Fehler"), text, QMessageBox::Ok, parent);
    box.exec();
  }
  bool AskYesNo(QWidget* parent, const QString& caption, const QString& text) override {
    QMessageBox box(QMessageBox::Question, caption, text, QMessageBox::Yes | QMessageBox::No, parent);
    // The standard button texts are replaced with German ones to match the rest of the prompts.
    box.button(QMessageBox::Yes)->setText(QStringLiteral("Ja"));
    box.button(QMessageBox::No)->setText(QStringLiteral("Nein"));
    return box.exec() == QMessageBox::Yes;
  }
  bool InputBox(QWidget* parent, const QString& caption, const QString& prompt, QString& value) override {
    bool ok = false;
    const QString text = QInputDialog::getText(parent, caption, prompt, QLineEdit::Normal, value, &ok);
    // The caller's value is replaced only on OK, so a cancel leaves the original text.
    if (ok) value = text;
    return ok;
  }
  int OpenUrl(const QString& url) override {
    // QDesktopServices gives no error code; 1 stands for "could not start".
    return QDesktopServices::openUrl(QUrl(url)) ? 0 : 1;
  }
  void Beep() override { QApplication::beep(); }
};

// Not owned here: the installer keeps the replacement alive while it is set, and the pointer is
// read and written without synchronisation.
TPrompts* g_override = nullptr;

}  // namespace

TPrompts& QtPrompts() {
  // Built on first use and reused for every later call.
  static TQtPrompts prompts;
  return prompts;
}

TPrompts& Prompts() { return g_override ? *g_override : QtPrompts(); }

void SetPrompts(TPrompts* prompts) { g_override = prompts; }

}  // namespace silbrix::ui
