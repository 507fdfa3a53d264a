#pragma once
// The program's look: a dark theme for the window and its bars, and the
// fonts the dialogs are laid out for, with fallbacks where they are missing.
#include <QFont>

class QApplication;

namespace silbrix::ui {

void ApplyTheme(QApplication& app);

// "Tahoma" at 11 pixels, or the closest sans-serif this system has.
QFont DialogFont(int pixelSize = 11);
// "Segoe UI" at 12 pixels for menus and bars, with the same fallbacks.
QFont BarFont();

}  // namespace silbrix::ui
