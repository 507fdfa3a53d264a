/*
 * Sets the application's Fusion style with a dark palette and a default font. Builds the fonts the
 * dialogs use, each a first family followed by a list of fallback families at a fixed pixel size.
 */
#include "ui/Theme.h"

#include <QApplication>
#include <QPalette>
#include <QStyleFactory>

namespace silbrix::ui {

namespace {

// Qt tries the families in list order and uses the first one installed.
QFont WithFallbacks(const QString& first, int pixelSize) {
  QFont f;
  // Tahoma and Segoe UI come with Windows; on other systems the metric-
  // compatible and common sans-serif faces keep the layouts intact.
  f.setFamilies({first, QStringLiteral("DejaVu Sans"), QStringLiteral("Noto Sans"), QStringLiteral("Liberation Sans"),
                 QStringLiteral("Sans Serif")});
  // A pixel size rather than a point size keeps text in step with dialogs laid out in pixels.
  f.setPixelSize(pixelSize);
  return f;
}

}  // namespace

QFont DialogFont(int pixelSize) { return WithFallbacks(QStringLiteral("Tahoma"), pixelSize); }

QFont BarFont() { return WithFallbacks(QStringLiteral("Segoe UI"), 12); }

void ApplyTheme(QApplication& app) {
  // Fusion draws from the palette, so the colours below take effect on every platform.
  app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  QPalette p;
  const QColor window(45, 45, 48), base(30, 30, 30), text(230, 230, 230), mid(70, 70, 74);
  p.setColor(QPalette::Window, window);
  p.setColor(QPalette::WindowText, text);
  p.setColor(QPalette::Base, base);
  p.setColor(QPalette::AlternateBase, window);
  p.setColor(QPalette::ToolTipBase, QColor(60, 60, 64));
  p.setColor(QPalette::ToolTipText, text);
  p.setColor(QPalette::Text, text);
  p.setColor(QPalette::Button, QColor(58, 58, 62));
  p.setColor(QPalette::ButtonText, text);
  p.setColor(QPalette::BrightText, Qt::white);
  p.setColor(QPalette::Highlight, QColor(90, 110, 140));
  p.setColor(QPalette::HighlightedText, Qt::white);
  p.setColor(QPalette::Link, QColor(130, 170, 230));
  p.setColor(QPalette::Light, QColor(80, 80, 84));
  p.setColor(QPalette::Midlight, mid);
  p.setColor(QPalette::Mid, QColor(40, 40, 42));
  // The view's paper background is the button-shadow colour.
  p.setColor(QPalette::Dark, QColor(64, 64, 64));
  p.setColor(QPalette::Shadow, QColor(10, 10, 10));
  // Disabled text in the three text roles turns mid grey, so a disabled control reads as greyed
  // out on the dark background.
  for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
    p.setColor(QPalette::Disabled, role, QColor(125, 125, 125));
  app.setPalette(p);
  // The application font is 12 pixels, one more than DialogFont's default used by the dialogs
  // themselves.
  app.setFont(DialogFont(12));
}

}  // namespace silbrix::ui
