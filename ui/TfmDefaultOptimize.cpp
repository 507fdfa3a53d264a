#include "ui/TfmDefaultOptimize.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <exception>

#include "ui/HistogramBox.h"
#include "ui/ImageView.h"
#include "ui/Prompts.h"
#include "ui/Theme.h"
#include "ui/TrackBar.h"

namespace silbrix::ui {

namespace {

constexpr int kClientWidth = 436, kClientHeight = 546;
constexpr int kPanelHeight = 139;
constexpr int kHistogramWidth = 191, kHistogramHeight = 137;
constexpr int kDeckkraftOnOpening = 5;
constexpr TColor clBtnFace = 0xF0F0F0;

TTrackBar* NewTrackBar(const char* name, const char* caption, QWidget* parent) {
  auto* t = new TTrackBar(parent);
  t->setObjectName(QString::fromLatin1(name));
  t->setAccessibleName(QString::fromUtf8(caption));
  t->setRange(1, 10);
  t->setValue(5);
  return t;
}

}  // namespace

TfmDefaultOptimize::TfmDefaultOptimize(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("fmDefaultOptimize"));
  setWindowTitle(QStringLiteral("Optimieren"));
  setFont(DialogFont(11));
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint);
  setFixedSize(kClientWidth, kClientHeight);

  ProfileImage = new TImageEnView(this);
  ProfileImage->setObjectName(QStringLiteral("ProfileImage"));
  ProfileImage->setAccessibleName(QStringLiteral("Vorschau"));
  QPalette viewPal = ProfileImage->palette();
  viewPal.setColor(QPalette::Dark, QColor(112, 112, 112));  // a neutral, photo-like surround
  ProfileImage->setPalette(viewPal);
  // The preview is at most 400 pixels on a side and the view 436 wide: it
  // is shown pixel for pixel, so sharpening is judged on unscaled pixels
  // and a slider move repaints without rescaling.
  ProfileImage->SetZoom100();
  ImageEnProcPrev.AttachHost(ProfileImage);
  ImageEnProcPrev.AutoUndo = false;
  ImageEnProcPrev.SetUndoLimit(1);
  ImageEnProcPrev.Background = clBtnFace;
  connect(ProfileImage, &TImageEnView::imageChanged, this, &TfmDefaultOptimize::ProfileImageImageChange);

  Panel1 = new QWidget(this);
  Panel1->setObjectName(QStringLiteral("Panel1"));
  Panel1->setFixedHeight(kPanelHeight);
  Panel1->setAutoFillBackground(true);
  QPalette panelPal = Panel1->palette();
  panelPal.setColor(QPalette::Window, QColor(192, 192, 192));  // silver
  panelPal.setColor(QPalette::WindowText, QColor(20, 20, 20));
  Panel1->setPalette(panelPal);

  Label1 = new QLabel(QStringLiteral("Deckkraft"), Panel1);
  Label1->setObjectName(QStringLiteral("Label1"));
  tbDeckkraft = NewTrackBar("tbDeckkraft", "Deckkraft", Panel1);
  Label1->setBuddy(tbDeckkraft);
  tbContrast = NewTrackBar("tbContrast", "Kontrast", Panel1);

  HistogramBox = new THistogramBox(Panel1);
  HistogramBox->setObjectName(QStringLiteral("HistogramBox"));
  HistogramBox->setFixedSize(kHistogramWidth, kHistogramHeight);
  HistogramBox->AttachProc(&ImageEnProcPrev);

  cxButton1 = new QPushButton(QStringLiteral("Übernehmen"), Panel1);
  cxButton1->setObjectName(QStringLiteral("cxButton1"));
  cxButton2 = new QPushButton(QStringLiteral("Abbrechen"), Panel1);
  cxButton2->setObjectName(QStringLiteral("cxButton2"));
  connect(cxButton1, &QPushButton::clicked, this, [this] { done(1); });
  connect(cxButton2, &QPushButton::clicked, this, [this] { done(2); });

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(6);
  buttons->addWidget(cxButton1);
  buttons->addWidget(cxButton2);
  buttons->addStretch();
  auto* controls = new QVBoxLayout;
  controls->setSpacing(2);
  controls->addWidget(Label1);
  controls->addWidget(tbDeckkraft);
  controls->addWidget(tbContrast);
  controls->addStretch();
  controls->addLayout(buttons);
  auto* panel = new QHBoxLayout(Panel1);
  panel->setContentsMargins(8, 4, 1, 1);
  panel->setSpacing(8);
  panel->addLayout(controls, 1);
  panel->addWidget(HistogramBox, 0, Qt::AlignRight | Qt::AlignVCenter);

  auto* all = new QVBoxLayout(this);
  all->setContentsMargins(0, 0, 0, 0);
  all->setSpacing(0);
  all->addWidget(ProfileImage, 1);
  all->addWidget(Panel1);

  // Only the user's moves refilter; positions the program sets do not.
  // An error cannot travel through the event loop: it ends in the error box
  // as a command's would.
  auto changed = [this] {
    try {
      tbPropertiesChange();
    } catch (const std::exception& e) {
      Prompts().ShowError(this, QString::fromUtf8(e.what()));
    }
  };
  connect(tbDeckkraft, &TTrackBar::userChanged, this, changed);
  connect(tbContrast, &TTrackBar::userChanged, this, changed);
  setFocusProxy(tbDeckkraft);
}

TfmDefaultOptimize::~TfmDefaultOptimize() {
  // The processor goes before the view it is attached to.
  ImageEnProcPrev.ClearAllUndo();
  ImageEnProcPrev.AttachHost(nullptr);
}

int TfmDefaultOptimize::DeckkraftPosition() const { return tbDeckkraft->value(); }
int TfmDefaultOptimize::ContrastPosition() const { return tbContrast->value(); }

void TfmDefaultOptimize::SetPreview(TIEBitmap&& image) {
  ProfileImage->Bitmap() = std::move(image);
  ImageEnProcPrev.Update();  // repaint and the image-change notification
}

void TfmDefaultOptimize::FilterImage(TImageEnProc& proc, TFilterType aCurrentFilter) {
  silbrix::FilterImage(proc, aCurrentFilter, DeckkraftPosition(), ContrastPosition());
}

int TfmDefaultOptimize::ShowEx(TFilterType FilterType) {
  CurrentFilter = FilterType;
  tbDeckkraft->setValue(kDeckkraftOnOpening);
  // The contrast amount keeps the position the user left between showings.
  tbContrast->setVisible(CurrentFilter == TFilterType::Contrast);
  // The kinds of the open chain have no caption and leave the last one.
  if (const std::string& caption = silbrix::FilterInfo(CurrentFilter).caption; !caption.empty())
    setWindowTitle(QString::fromStdString(caption));
  // Emptied first, so an empty store below means the preview was too small
  // for a snapshot, never a stale one from earlier.
  ImageEnProcPrev.ClearAllUndo();
  ImageEnProcPrev.SaveUndo(ieuImage, false);
  unfiltered_.reset();
  if (ImageEnProcPrev.UndoCount() == 0) {
    unfiltered_ = std::make_unique<TIEBitmap>();
    unfiltered_->Assign(ProfileImage->Bitmap());
  }
  try {
    FilterImage(ImageEnProcPrev, CurrentFilter);
  } catch (...) {
    FormClose();  // no snapshot outlives a showing that never began
    throw;
  }
  tbDeckkraft->setFocus();
  return exec();
}

void TfmDefaultOptimize::tbPropertiesChange() {
  if (unfiltered_) {
    ProfileImage->Bitmap().Assign(*unfiltered_);
    ImageEnProcPrev.Update();
  } else {
    ImageEnProcPrev.Undo(false);
  }
  FilterImage(ImageEnProcPrev, CurrentFilter);
}

void TfmDefaultOptimize::ProfileImageImageChange() { HistogramBox->Refresh(); }

void TfmDefaultOptimize::FormClose() {
  ImageEnProcPrev.ClearAllUndo();
  unfiltered_.reset();
}

void TfmDefaultOptimize::done(int r) {
  FormClose();
  QDialog::done(r);
}

void TfmDefaultOptimize::reject() { done(2); }

}  // namespace silbrix::ui
