/*
 * Builds the fixed-size about box: a 160-pixel logo widget drawn by PaintLogo next to a column of
 * title, version, tagline and maker line, with one OK button that accepts the dialog. The dialog's
 * own palette is forced to white with dark text so it looks the same under any theme.
 */
#include "ui/TfmAbout.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/Settings.h"
#include "ui/Icons.h"
#include "ui/Theme.h"

namespace silbrix::ui {

namespace {

class TLogo : public QWidget {
 public:
  // The fixed square is handed whole to PaintLogo as its drawing area.
  explicit TLogo(QWidget* parent) : QWidget(parent) {
    setFixedSize(160, 160);
    setAccessibleName(QStringLiteral("Logo"));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    PaintLogo(p, QRectF(rect()));
  }
};

}  // namespace

TfmAbout::TfmAbout(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("fmAbout"));
  setWindowTitle(QStringLiteral("Über Silbrix"));
  setFixedSize(561, 337);
  setFont(DialogFont());
  // The about box stays white like a printed label, whatever the theme.
  QPalette pal = palette();
  pal.setColor(QPalette::Window, Qt::white);
  pal.setColor(QPalette::WindowText, QColor(20, 20, 20));
  setPalette(pal);
  setAutoFillBackground(true);

  auto* title = new QLabel(QStringLiteral("Silbrix"), this);
  QFont tf = DialogFont(28);
  tf.setBold(true);
  title->setFont(tf);
  auto* version = new QLabel(QStringLiteral("Version 3.0"), this);
  version->setFont(DialogFont(13));
  auto* line = new QLabel(QStringLiteral("Schwarzweiß aus Farbe, automatisch optimiert."), this);
  line->setFont(DialogFont(12));
  auto* maker = new QLabel(QStringLiteral("© Silbrix, ") + QString::fromStdString(MakerHost()), this);
  maker->setObjectName(QStringLiteral("lbMaker"));
  maker->setFont(DialogFont(12));
  auto* ok = new QPushButton(QStringLiteral("OK"), this);
  ok->setObjectName(QStringLiteral("btnOK"));
  ok->setDefault(true);
  ok->setAutoDefault(true);
  // The button gets the application palette back so it keeps its normal look inside the white
  // dialog.
  ok->setPalette(QApplication::palette());
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);

  auto* text = new QVBoxLayout;
  text->addStretch();
  text->addWidget(title);
  text->addWidget(version);
  text->addSpacing(12);
  text->addWidget(line);
  text->addWidget(maker);
  text->addStretch();
  auto* top = new QHBoxLayout;
  top->setContentsMargins(28, 20, 28, 0);
  top->setSpacing(32);
  top->addWidget(new TLogo(this), 0, Qt::AlignVCenter);
  top->addLayout(text, 1);
  auto* buttons = new QHBoxLayout;
  buttons->setContentsMargins(0, 0, 20, 16);
  buttons->addStretch();
  buttons->addWidget(ok);
  auto* all = new QVBoxLayout(this);
  all->setContentsMargins(0, 0, 0, 0);
  // The top row takes all extra height, keeping the button row at the bottom edge.
  all->addLayout(top, 1);
  all->addLayout(buttons);
}

}  // namespace silbrix::ui
