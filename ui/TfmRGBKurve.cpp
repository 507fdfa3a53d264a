/*
 * Builds the tone-curve dialog at fixed pixel positions and lets the user edit a colour curve
 * while the main view shows the result live. ShowEx must run in order: the master channel is set,
 * the view's bitmap becomes the source, the view is attached as preview, and every curve is reset.
 * TPreviewRelease detaches the preview however ShowEx leaves. Preset handlers work on the
 * TCurvePresetLibrary through Guarded, so a library error only shows a box. The list is refilled
 * through ShowPresetList with its signals blocked, so refilling never loads a preset into the
 * curve.
 */
#include "ui/TfmRGBKurve.h"

#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <exception>

#include "app/PresetSetup.h"
#include "ui/CurveControl.h"
#include "ui/ImageView.h"
#include "ui/Prompts.h"
#include "ui/Theme.h"

namespace silbrix::ui {

namespace {

// The dialog's fixed geometry: the control fills the left part above the
// bottom strip, the tool panel the right part.
constexpr int kClientWidth = 661;
constexpr int kClientHeight = 443;
constexpr int kPanelWidth = 259;
constexpr int kStripHeight = 41;
// Margin inside the tool panel and the bottom strip; it also separates the panel's stacked
// controls.
constexpr int kPad = 8;
constexpr int kButtonHeight = 25;

// Creates a named push button whose screen-reader name is its caption.
QPushButton* Button(QWidget* parent, const char* name, const QString& caption) {
  auto* b = new QPushButton(caption, parent);
  b->setObjectName(QString::fromLatin1(name));
  b->setAccessibleName(caption);
  // Return never closes or resets anything behind the user's back.
  b->setAutoDefault(false);
  return b;
}

// Undoes the live preview's hold on the view however ShowEx ends.
class TPreviewRelease {
 public:
  // Holds only the control pointer; the control must outlive this guard, which is declared inside
  // ShowEx.
  explicit TPreviewRelease(TCurveControl* control) : control_(control) {}
  ~TPreviewRelease() { control_->SetPreviewImageEnView(nullptr); }
  TPreviewRelease(const TPreviewRelease&) = delete;
  TPreviewRelease& operator=(const TPreviewRelease&) = delete;

 private:
  TCurveControl* control_;
};

}  // namespace

TfmRGBKurve::TfmRGBKurve(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("fmRGBKurve"));
  setWindowTitle(QStringLiteral("RGB Kurve"));
  setAccessibleName(QStringLiteral("RGB Kurve"));
  setFont(DialogFont());
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint);
  setFixedSize(kClientWidth, kClientHeight);

  // Both are 402, so the 400×400 control below sits at offset (1, 1), centred in that area.
  const int areaHeight = kClientHeight - kStripHeight;   // 402
  const int areaWidth = kClientWidth - kPanelWidth;      // 402
  IEColorCurve1 = new TCurveControl(this);
  IEColorCurve1->setGeometry((areaWidth - 400) / 2, (areaHeight - 400) / 2, 400, 400);
  IEColorCurve1->SetDisplayOptions(coFrame | coHistogram | coDiagonal | coCursorSight);
  IEColorCurve1->SetPointColor(Qt::red);
  IEColorCurve1->Curve().SetPreviewFullSize(true);

  auto* panel = new QWidget(this);
  panel->setObjectName(QStringLiteral("pnlTools"));
  panel->setGeometry(areaWidth, 0, kPanelWidth, areaHeight);
  // 259 - 2 × 8 = 243 pixels for every full-width control of the panel.
  const int inner = kPanelWidth - 2 * kPad;

  cbChannel = new QComboBox(panel);
  cbChannel->setObjectName(QStringLiteral("cbChannel"));
  cbChannel->setAccessibleName(QStringLiteral("Kanal"));
  // Item index = channel number.
  cbChannel->addItems({QStringLiteral("RGB"), QStringLiteral("Red"), QStringLiteral("Green"), QStringLiteral("Blue")});
  cbChannel->setCurrentIndex(0);
  cbChannel->setGeometry(kPad, kPad, inner, 24);
  btnReset = Button(panel, "btnReset", QStringLiteral("Kanal zurücksetzen"));
  btnReset->setGeometry(kPad, 40, inner, kButtonHeight);
  btnResetAll = Button(panel, "btnResetAll", QStringLiteral("Alles zurücksetzen"));
  btnResetAll->setGeometry(kPad, 70, inner, kButtonHeight);

  labPreset = new QLabel(QStringLiteral("Vorlagen"), panel);
  labPreset->setObjectName(QStringLiteral("labPreset"));
  labPreset->setGeometry(kPad, 108, inner, 16);
  cbPreset2 = new QListWidget(panel);
  cbPreset2->setObjectName(QStringLiteral("cbPreset2"));
  cbPreset2->setAccessibleName(QStringLiteral("Vorlagen"));
  cbPreset2->setUniformItemSizes(true);
  cbPreset2->setSelectionMode(QAbstractItemView::SingleSelection);
  labPreset->setBuddy(cbPreset2);
  // 402 - 8 - 25 = 369, so the list runs from 126 down to 361, a height of 235.
  const int buttonsTop = areaHeight - kPad - kButtonHeight;
  cbPreset2->setGeometry(kPad, 126, inner, buttonsTop - kPad - 126);
  // (243 - 12) / 3 = 77 with two 6-pixel gaps; Delete takes what is left, 243 - 166 = 77, so the
  // row ends at the inner edge even when the division rounds down.
  const int third = (inner - 2 * 6) / 3;
  btnAdd = Button(panel, "btnAdd", QStringLiteral("Neu"));
  btnAdd->setGeometry(kPad, buttonsTop, third, kButtonHeight);
  btnUpdate = Button(panel, "btnUpdate", QStringLiteral("Update"));
  btnUpdate->setGeometry(kPad + third + 6, buttonsTop, third, kButtonHeight);
  btnDelete = Button(panel, "btnDelete", QStringLiteral("Löschen"));
  btnDelete->setGeometry(kPad + 2 * (third + 6), buttonsTop, inner - 2 * (third + 6), kButtonHeight);

  auto* strip = new QWidget(this);
  strip->setObjectName(QStringLiteral("pnlBottom"));
  strip->setGeometry(0, areaHeight, kClientWidth, kStripHeight);
  btnOk = Button(strip, "btnOk", QStringLiteral("Ok"));
  // (41 - 25) / 2 = 8, which centres the buttons vertically in the strip.
  btnOk->setGeometry(kPad, (kStripHeight - kButtonHeight) / 2, 80, kButtonHeight);
  btnCancel = Button(strip, "btnCancel", QStringLiteral("Cancel"));
  btnCancel->setGeometry(kPad + 80 + 8, (kStripHeight - kButtonHeight) / 2, 80, kButtonHeight);

  // Only the user's picks reach the handlers: activated is not raised when
  // the program sets the selector.
  connect(cbChannel, &QComboBox::activated, this, &TfmRGBKurve::cbChannelChange);
  connect(btnReset, &QPushButton::clicked, this, &TfmRGBKurve::btnResetClick);
  connect(btnResetAll, &QPushButton::clicked, this, &TfmRGBKurve::btnResetAllClick);
  connect(btnOk, &QPushButton::clicked, this, &TfmRGBKurve::btnOkClick);
  connect(btnCancel, &QPushButton::clicked, this, &TfmRGBKurve::btnCancelClick);
  connect(btnAdd, &QPushButton::clicked, this, &TfmRGBKurve::btnAddClick);
  connect(btnUpdate, &QPushButton::clicked, this, &TfmRGBKurve::btnUpdateClick);
  connect(btnDelete, &QPushButton::clicked, this, &TfmRGBKurve::btnDeleteClick);
  // The list's click: a new row (by mouse or keyboard) or a click on the row
  // that was selected already, which loads that preset again.
  connect(cbPreset2, &QListWidget::currentRowChanged, this, [this](int row) {
    // Row -1 means the list has no current row, so there is nothing to load.
    if (row >= 0) cbPreset2Click();
  });
  connect(cbPreset2, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
    // A click on a new row already loaded it through currentRowChanged; rowAtPress_ then still
    // holds the old row, so the comparison fails and the preset is not loaded twice.
    if (cbPreset2->row(item) == rowAtPress_) cbPreset2Click();
  });
  // Mouse presses land on the viewport, not on the list widget, so the filter must watch the
  // viewport.
  cbPreset2->viewport()->installEventFilter(this);

  // Runs last because it uses the curve control and the preset list created above.
  FormCreate();
}

TfmRGBKurve::~TfmRGBKurve() = default;

void TfmRGBKurve::FormCreate() {
  IEColorCurve1->SetPointFill(QColor());  // hollow points
  LoadPresetList();
}

void TfmRGBKurve::LoadPresetList() {
  // The same folder, starter presets included, that silbrix-cli lists.
  presets_ = TCurvePresetLibrary(PreparedCurvePresetFolder());
  presets_.LoadPresetList();
  ShowPresetList();
}

void TfmRGBKurve::ShowPresetList() {
  // clear() and setCurrentRow() would otherwise raise currentRowChanged and load a preset over the
  // user's curve.
  const QSignalBlocker block(cbPreset2);
  cbPreset2->clear();
  for (const std::string& name : presets_.Names()) {
    auto* item = new QListWidgetItem(QString::fromStdString(name), cbPreset2);
    item->setSizeHint(QSize(0, 16));
  }
  // When the library reports no selection (a negative index), no row is made current.
  cbPreset2->setCurrentRow(presets_.SelectedIndex());
}

int TfmRGBKurve::ShowEx(TImageEnView& PrevImage) {
  const TIEBitmap& image = PrevImage.Bitmap();
  // A 1-bit image is refused before the curve or the view is touched, with the same result as
  // Cancel.
  if (image.PixelFormat() == ie1g) {
    Prompts().ShowMessage(parentWidget(), QStringLiteral("Fehler, kein 24Bit Bild"));
    return 2;
  }
  TIEColorCurve& curve = IEColorCurve1->Curve();
  // The selector shows "RGB" at every opening; the editor starts on the
  // master curve too, so that an edit never lands on a channel the
  // selector does not name. Done before the source arrives, it costs no
  // extra preview pass.
  curve.SetChannel(ieccRGB);
  curve.AssignSource(image);
  // Declared before the preview is attached, so the view is detached on every exit from this point
  // on, including an exception thrown by exec().
  const TPreviewRelease release(IEColorCurve1);
  IEColorCurve1->SetPreviewImageEnView(&PrevImage);
  // Clears curves left from an earlier opening, so each run starts fresh.
  curve.ResetAllCurves();
  cbChannel->setCurrentIndex(0);
  // Only done(1) counts as Ok; any other modal result, including the close box, is mapped to 2.
  const int result = exec() == 1 ? 1 : 2;
  if (result == 1) PrevImage.Update();
  return result;
}

void TfmRGBKurve::cbChannelChange() {
  IEColorCurve1->Curve().SetChannel(static_cast<TIECurveChannel>(cbChannel->currentIndex()));
}

void TfmRGBKurve::btnResetClick() {
  TIEColorCurve& curve = IEColorCurve1->Curve();
  // Only the channel currently shown is reset; the other channels keep their points.
  curve.ResetChannelCurve(curve.Channel());
}

void TfmRGBKurve::btnResetAllClick() { IEColorCurve1->Curve().ResetAllCurves(); }

void TfmRGBKurve::btnOkClick() { done(1); }

void TfmRGBKurve::btnCancelClick() {
  // The reset also puts the unchanged image back into the preview view.
  IEColorCurve1->Curve().ResetAllCurves();
  done(2);
}

void TfmRGBKurve::reject() { done(2); }

void TfmRGBKurve::keyPressEvent(QKeyEvent* e) {
  // Sends a plain Escape through the Cancel button, so the curves are reset as on a click.
  // QDialog's own Escape handling would only reject and leave them as they are.
  if (e->key() == Qt::Key_Escape && e->modifiers() == Qt::NoModifier) {
    btnCancel->click();
    return;
  }
  QDialog::keyPressEvent(e);
}

bool TfmRGBKurve::eventFilter(QObject* watched, QEvent* e) {
  // Records the row that was current before the press changes it; the itemClicked handler compares
  // against this value.
  if (watched == cbPreset2->viewport() && e->type() == QEvent::MouseButtonPress) rowAtPress_ = cbPreset2->currentRow();
  return QDialog::eventFilter(watched, e);
}

template <class F>
void TfmRGBKurve::Guarded(F&& f) {
  // Only std::exception is caught here; any other exception still leaves the handler.
  try {
    f();
  } catch (const std::exception& e) {
    Prompts().ShowError(this, QString::fromUtf8(e.what()));
  }
}

void TfmRGBKurve::btnAddClick() {
  QString name;
  if (!Prompts().InputBox(this, QStringLiteral("Kurven Name"), QStringLiteral("Vergeben Sie einen eindeutigen Namen"),
                          name))
    name.clear();
  if (name.isEmpty()) return;
  Guarded([&] { presets_.Add(name.toStdString(), IEColorCurve1->Curve()); });
  // The list is refilled even when Add failed, keeping it in step with the library either way.
  ShowPresetList();
}

void TfmRGBKurve::btnUpdateClick() {
  Guarded([&] {
    // Focus goes back to the list only when the library reports that a preset was updated.
    if (presets_.UpdateSelected(IEColorCurve1->Curve())) cbPreset2->setFocus();
  });
}

void TfmRGBKurve::btnDeleteClick() {
  // Without a selected preset, no question is asked.
  if (presets_.SelectedIndex() < 0) return;
  if (!Prompts().AskYesNo(this, QStringLiteral("Bestätigung"), QStringLiteral("Soll die Kurve gelöscht werden?")))
    return;
  Guarded([&] { presets_.DeleteSelected(); });
  ShowPresetList();
}

void TfmRGBKurve::cbPreset2Click() {
  const int row = cbPreset2->currentRow();
  // No current row means nothing to load.
  if (row < 0) return;
  Guarded([&] { presets_.SelectAndLoad(row, IEColorCurve1->Curve()); });
}

}  // namespace silbrix::ui
