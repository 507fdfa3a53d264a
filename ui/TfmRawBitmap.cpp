/*
 * Asks for the layout of a raw file before it is read. Prepare records the file's byte count and
 * fills the fields from the last stored layout. Each change to width, height, pixel format or
 * header bytes runs UpdateCheck, which compares the layout with the file size and enables OK only
 * when they fit. OK stores the layout in the settings and ends with 1; ShowEx then copies it to
 * the caller. LastRawLayout and StoreRawLayout keep the layout as one text value under a single
 * settings key, using the text form from io/RawLayout.
 */
#include "ui/TfmRawBitmap.h"

#include <QComboBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QVBoxLayout>
#include <limits>
#include <stdexcept>

#include "app/RawOpen.h"
#include "io/RawLayout.h"
#include "ui/Theme.h"

namespace silbrix::ui {

namespace {

// One settings value holds the whole layout as text, in RawLayoutText's format.
const QString kSettingsKey = QStringLiteral("RawBitmap/Layout");

// The program's settings file, whoever named the application.
QSettings ProgramSettings() { return QSettings(QStringLiteral("Silbrix"), QStringLiteral("Silbrix")); }

// Pairs a pixel format with its combo-box caption; the array index equals the item index.
struct TPixelsEntry {
  TRawPixels pixels;
  const char* caption;
};
// In the order of the combo box.
constexpr TPixelsEntry kPixelsEntries[] = {
    {TRawPixels::Gray1, "Schwarzweiß, 1 Bit (gray1)"}, {TRawPixels::Gray8, "Graustufen, 8 Bit (gray8)"},
    {TRawPixels::RGB24, "RGB, 24 Bit (rgb24)"},        {TRawPixels::BGR24, "BGR, 24 Bit (bgr24)"},
    {TRawPixels::RGBA32, "RGBA, 32 Bit (rgba32)"},     {TRawPixels::BGRA32, "BGRA, 32 Bit (bgra32)"},
};

// The range runs from `lowest` up to the largest int: width and height start at 1, while header
// bytes may be 0.
QSpinBox* NumberBox(QWidget* parent, const char* name, int lowest) {
  auto* box = new QSpinBox(parent);
  box->setObjectName(QString::fromLatin1(name));
  box->setRange(lowest, std::numeric_limits<int>::max());
  box->setAccelerated(true);
  return box;
}

// A label for `field` whose text is also the field's name for screen readers.
QLabel* LabelFor(QWidget* parent, const QString& text, QWidget* field) {
  auto* label = new QLabel(text, parent);
  label->setBuddy(field);
  // "&Breite (Pixel):" becomes "Breite (Pixel)", dropping the mnemonic marker and the colon.
  field->setAccessibleName(QString(text).remove(QLatin1Char('&')).remove(QLatin1Char(':')));
  return label;
}

}  // namespace

TfmRawBitmap::TfmRawBitmap(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("fmRawBitmap"));
  setWindowTitle(QStringLiteral("Raw Bitmap öffnen"));
  setFont(DialogFont());
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint);

  lbFile = new QLabel(this);
  lbFile->setObjectName(QStringLiteral("lbFile"));
  lbFile->setWordWrap(true);
  seWidth = NumberBox(this, "seWidth", 1);
  seHeight = NumberBox(this, "seHeight", 1);
  cbPixels = new QComboBox(this);
  cbPixels->setObjectName(QStringLiteral("cbPixels"));
  // Items are added in array order, so Layout and Prepare can map a combo index straight to
  // kPixelsEntries.
  for (const TPixelsEntry& e : kPixelsEntries) cbPixels->addItem(QString::fromUtf8(e.caption));
  seHeader = NumberBox(this, "seHeader", 0);
  lbCheck = new QLabel(this);
  lbCheck->setObjectName(QStringLiteral("lbCheck"));
  lbCheck->setWordWrap(true);
  // No name of its own: screen readers read what it says.

  auto* form = new QFormLayout;
  form->addRow(LabelFor(this, QStringLiteral("&Breite (Pixel):"), seWidth), seWidth);
  form->addRow(LabelFor(this, QStringLiteral("&Höhe (Pixel):"), seHeight), seHeight);
  form->addRow(LabelFor(this, QStringLiteral("&Pixelformat:"), cbPixels), cbPixels);
  form->addRow(LabelFor(this, QStringLiteral("&Kopfdaten überspringen (Bytes):"), seHeader), seHeader);

  btnOK = new QPushButton(QStringLiteral("OK"), this);
  btnOK->setObjectName(QStringLiteral("btnOK"));
  btnOK->setDefault(true);
  btnCancel = new QPushButton(QStringLiteral("Abbrechen"), this);
  btnCancel->setObjectName(QStringLiteral("btnCancel"));
  connect(btnOK, &QPushButton::clicked, this, [this] {
    // The layout is stored before done(1), so it becomes the prefill even when the caller later
    // fails to read the file.
    StoreRawLayout(Layout());
    done(1);
  });
  connect(btnCancel, &QPushButton::clicked, this, [this] { done(2); });

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(btnOK);
  buttons->addWidget(btnCancel);
  auto* all = new QVBoxLayout(this);
  all->addWidget(lbFile);
  all->addLayout(form);
  all->addWidget(lbCheck);
  all->addLayout(buttons);
  setFixedWidth(380);

  for (QSpinBox* box : {seWidth, seHeight, seHeader})
    connect(box, &QSpinBox::valueChanged, this, &TfmRawBitmap::UpdateCheck);
  connect(cbPixels, &QComboBox::currentIndexChanged, this, &TfmRawBitmap::UpdateCheck);
}

void TfmRawBitmap::Prepare(const QString& file) {
  const QFileInfo info(file);
  // A negative size from QFileInfo counts as 0 bytes.
  fileBytes_ = static_cast<std::uint64_t>(std::max<qint64>(info.size(), 0));
  lbFile->setText(QStringLiteral("Die Datei „%1“ hat keinen Kopf, der Größe und Pixel angibt. Wie ist sie aufgebaut?")
                      .arg(info.fileName()));
  const TRawBitmapLayout last = LastRawLayout();
  seWidth->setValue(last.Width);
  seHeight->setValue(last.Height);
  // When no entry matches the stored format, the current selection stays as it is.
  for (int i = 0; i < cbPixels->count(); ++i)
    if (kPixelsEntries[i].pixels == last.Pixels) cbPixels->setCurrentIndex(i);
  // Header bytes are 64-bit but the spin box holds an int: 5,000,000,000 would show as
  // 2,147,483,647.
  seHeader->setValue(static_cast<int>(std::min<std::uint64_t>(last.HeaderBytes, std::numeric_limits<int>::max())));
  // Called directly because setValue emits nothing when a value is unchanged, so the check and OK
  // would otherwise keep stale state from the last file.
  UpdateCheck();
  seWidth->setFocus();
  // With the text selected, the first keystroke replaces the width.
  seWidth->selectAll();
}

int TfmRawBitmap::ShowEx(const QString& file, TRawBitmapLayout& layout) {
  Prepare(file);
  const int result = exec();
  // Any result other than 1, including closing by the close box, leaves `layout` untouched.
  if (result == 1) layout = Layout();
  return result;
}

TRawBitmapLayout TfmRawBitmap::Layout() const {
  TRawBitmapLayout l;
  l.Width = seWidth->value();
  l.Height = seHeight->value();
  // An index of -1 (nothing selected) falls back to the first entry.
  l.Pixels = kPixelsEntries[std::max(cbPixels->currentIndex(), 0)].pixels;
  l.HeaderBytes = static_cast<std::uint64_t>(seHeader->value());
  return l;
}

// The file is read only when its size is exactly what the layout needs, so
// OK waits until it is.
void TfmRawBitmap::UpdateCheck() {
  const TRawSizeCheck check = CheckRawSize(Layout(), fileBytes_);
  lbCheck->setText(QString::fromStdString(check.text));
  // The text turns red while the layout does not fit; otherwise it uses the palette's colour.
  lbCheck->setStyleSheet(check.fits ? QString() : QStringLiteral("color: #ff7b72;"));
  btnOK->setEnabled(check.fits);
}

TRawBitmapLayout LastRawLayout() {
  // Only width and height are set here; every other field keeps TRawBitmapLayout's default.
  TRawBitmapLayout fallback;
  fallback.Width = 640;
  fallback.Height = 480;
  const QString text = ProgramSettings().value(kSettingsKey).toString();
  // A missing or empty value returns the fallback.
  if (text.isEmpty()) return fallback;
  try {
    return ParseRawLayout(text.toStdString());
  } catch (const std::invalid_argument&) {
    return fallback;  // edited by hand into nonsense: start over
  }
}

void StoreRawLayout(const TRawBitmapLayout& layout) {
  ProgramSettings().setValue(kSettingsKey, QString::fromStdString(RawLayoutText(layout)));
}

}  // namespace silbrix::ui
