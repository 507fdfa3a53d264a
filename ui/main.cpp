// Program start: the application, the main window and the dialogs, each
// created once and kept until the program ends, then the event loop.
#include <QApplication>
#include <QCommandLineParser>

#include "core/Platform.h"
#include "ui/TfResize.h"
#include "ui/TfmAbout.h"
#include "ui/TfmDefaultOptimize.h"
#include "ui/TfmMain.h"
#include "ui/TfmRGBKurve.h"
#include "ui/Theme.h"
#include "ui/UpdateCheck.h"

int main(int argc, char** argv) {
  // A save cut short by Ctrl-C or SIGTERM leaves no partial file behind.
  silbrix::platform::InstallInterruptCleanup();
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Silbrix"));
  QApplication::setApplicationVersion(QStringLiteral(SILBRIX_VERSION));
  QApplication::setApplicationDisplayName(QStringLiteral("Silbrix"));
  QGuiApplication::setDesktopFileName(QStringLiteral("de.silbrix.Silbrix"));
  silbrix::ui::ApplyTheme(app);

  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral("Silbrix: Farbfotos in optimierte Schwarzweißbilder verwandeln."));
  parser.addHelpOption();
  parser.addVersionOption();
  parser.addPositionalArgument(QStringLiteral("bild"), QStringLiteral("Das Bild, das beim Start geöffnet wird."));
  parser.process(app);

  silbrix::ui::TfmMain fmMain(parser.positionalArguments());
  silbrix::ui::TfmAbout fmAbout(&fmMain);
  silbrix::ui::TfResize fResize(&fmMain);
  fmMain.fmAbout = &fmAbout;
  fmMain.fResize = &fResize;
  fmMain.StartUpdateCheck = &silbrix::ui::Check4Updates;
  silbrix::ui::TfmDefaultOptimize fmDefaultOptimize(&fmMain);
  fmMain.fmDefaultOptimize = &fmDefaultOptimize;
  silbrix::ui::TfmRGBKurve fmRGBKurve(&fmMain);  // reads the preset list
  fmMain.fmRGBKurve = &fmRGBKurve;
  fmMain.show();
  return QApplication::exec();
}
