/*
 * Main photo window: a static command table becomes named actions, and the menus and toolbar are
 * built from those actions. Every action runs through Execute, which checks its enabling rule
 * against State() again, runs the handler and shows any std::exception in the error box. Loading,
 * saving and resizing run through RunOperation, which sets operationRunning_ between
 * BeginOperation and EndOperation, so commands, drops and closing are held back while a worker
 * replaces the image. A file named on the command line is opened at the first activation, and a
 * dropped file is opened the same way; both go through AskRawLayoutIfNeeded and LoadAndConvert.
 */
#include "ui/TfmMain.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QLineEdit>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QProgressBar>
#include <QScreen>
#include <QStatusBar>
#include <QThread>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidgetAction>
#include <stdexcept>

#include "app/DialogFilters.h"
#include "app/RawOpen.h"
#include "ui/HistogramBox.h"
#include "ui/Icons.h"
#include "ui/ImageView.h"
#include "ui/LongWork.h"
#include "ui/Prompts.h"
#include "ui/TfResize.h"
#include "ui/TfmAbout.h"
#include "ui/UpdateCheck.h"
#include "ui/Theme.h"

namespace silbrix::ui {

// One row of the command table: everything the menus, the toolbar and the
// enabling rules need to know of a command.
struct TfmMain::TCommand {
  // The action's object name and its key in actions_; UpdateActions finds the action by it, and
  // "acOpenImage" is matched by this string to use OpenAllowed instead of the rule.
  const char* name;
  const char* caption;
  const char* hint;  // nullptr: the caption
  // Passed to CommandIcon; a negative value leaves the action without an icon.
  int icon;          // index into the icon list, -1 none
  const char* shortcut;
  // Called by Execute on this window once the rule still allows the command.
  void (TfmMain::*handler)();
  // Checked by CommandEnabled against State() both when enabling the action and again right before
  // the handler runs.
  TEnableRule rule;
  // For a refused checkable command, Execute reverts the check state Qt has already toggled.
  bool checkable;
  // A false value hides the action wherever it is placed: acWallisFilter stays in the Optimieren
  // menu but is not shown.
  bool visible;
  // Stored as the action's data; acRotate_Execute reads it through executing_, so one handler
  // serves both turns.
  int tag;
};

namespace {

using R = TEnableRule;

// Ctrl+Z is the only shortcut: every other command is reached through the
// menus and the toolbar.
const TfmMain::TCommand kCommands[] = {
    {"acOpenImage", "Bild öffnen", nullptr, 0, nullptr, &TfmMain::acOpenImageExecute, R::Always, false, true, 0},
    {"acSaveImage", "Speichern", nullptr, 1, nullptr, &TfmMain::acSaveImageExecute, R::ImageLoaded, false, true, 0},
    {"acClose", "Beenden", nullptr, 13, nullptr, &TfmMain::acCloseExecute, R::Always, false, true, 0},
    {"acAutoFit", "Zoom Fit", nullptr, 5, nullptr, &TfmMain::acAutoFitExecute, R::Always, true, true, 0},
    {"acUndo", "Rückgängig", nullptr, 3, "Ctrl+Z", &TfmMain::acUndoExecute, R::ImageLoaded, false, true, 0},
    {"acAbout", "Über", nullptr, 11, nullptr, &TfmMain::acAboutExecute, R::Always, false, true, 0},
    {"acZoomFit", "Zoom 100%", nullptr, 4, nullptr, &TfmMain::acZoomFitExecute, R::Always, false, true, 0},
    {"acShowForUpdates", "Nach Updates suchen", nullptr, 14, nullptr, &TfmMain::acShowForUpdatesExecute, R::Always,
     false, true, 0},
    {"acRGBKurveShow", "Kurve", nullptr, -1, nullptr, &TfmMain::acRGBKurveShowExecute, R::ImageLoaded, false, true, 0},
    {"acContrast", "Kontrast Korrektur", nullptr, -1, nullptr, &TfmMain::acContrastExecute, R::ImageLoaded, false, true,
     0},
    {"acTiefen", "Tiefen Korrektur", nullptr, -1, nullptr, &TfmMain::acTiefenExecute, R::ImageLoaded, false, true, 0},
    {"acAutoEqualize", "Auto Equalize", nullptr, -1, nullptr, &TfmMain::acAutoEqualizeExecute, R::ImageLoaded, false,
     true, 0},
    {"acSharp", "Schärfen", nullptr, -1, nullptr, &TfmMain::acSharpExecute, R::ImageLoaded, false, true, 0},
    {"acWallisFilter", "Wallis Filter", nullptr, -1, nullptr, &TfmMain::acWallisFilterExecute, R::ImageLoaded, false,
     false, 0},
    {"acResize", "Größe ändern", nullptr, -1, nullptr, &TfmMain::acResizeExecute, R::ImageLoaded, false, true, 0},
    {"acRotate_L", "Links drehen", nullptr, -1, nullptr, &TfmMain::acRotate_Execute, R::ImageLoaded, false, true, 1},
    {"acRotate_R", "Rechts drehen", nullptr, -1, nullptr, &TfmMain::acRotate_Execute, R::ImageLoaded, false, true, 2},
    {"acSelectionRec", "Auswahl", "Auswahl", 7, nullptr, &TfmMain::acSelectionRecExecute, R::ImageLoaded, true, true, 0},
    {"acCrop", "Crop", "Auswahl freistellen", 9, nullptr, &TfmMain::acCropExecute, R::SelectionMode, false, true, 0},
};

// Short converter for the std::string paths and filters the session and dialogs use.
QString Q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

// The order matters: the session holds the view, and the menus and toolbar look up actions by
// name, so CreateActions must run before them or Action would return nullptr.
TfmMain::TfmMain(const QStringList& args, QWidget* parent) : QMainWindow(parent), args_(args) {
  setObjectName(QStringLiteral("fmMain"));
  setWindowTitle(QStringLiteral("Silbrix 3.5"));
  setWindowIcon(LogoIcon());
  setFont(DialogFont());

  view_ = new TImageEnView(this);
  view_->setObjectName(QStringLiteral("ImageEnView"));
  session_ = std::make_unique<TConvertSession>(*view_);
  // The worker may report progress from its own thread, so the callback goes through the thread
  // check instead of touching the bar directly.
  session_->SetProgress = [this](int p) { SetProgressFromAnyThread(p); };
  // Queued to the view's thread, because the session may call this from the worker while the
  // widget may only be changed on the GUI thread.
  session_->FitView = [this] {
    QMetaObject::invokeMethod(view_, [this] { view_->SetAutoFit(true); }, Qt::QueuedConnection);
  };
  MainImageEnProc().Background = 0x808080;  // the button-shadow gray

  auto* panel = new QWidget(this);
  auto* layout = new QVBoxLayout(panel);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(view_);
  setCentralWidget(panel);

  // The box belongs to the window but is shown only inside the Histogramm popup built in
  // CreateToolBar.
  histogramBox_ = new THistogramBox(this);
  histogramBox_->setObjectName(QStringLiteral("HistogramBox"));
  histogramBox_->setFixedSize(300, 153);
  histogramBox_->AttachProc(&MainImageEnProc());

  CreateActions();
  CreateMenus();
  CreateToolBar();
  auto* status = new QStatusBar(this);
  status->setFixedHeight(20);
  status->setSizeGripEnabled(true);
  setStatusBar(status);

  // Drags are handled in eventFilter on the viewport, not on the window.
  view_->viewport()->setAcceptDrops(true);
  view_->viewport()->installEventFilter(this);
  // The selection affects what the commands may do, so every change re-evaluates the enabling.
  connect(view_, &TImageEnView::selectionChanged, this, &TfmMain::UpdateActions);

  // Fires once: Timer1Timer stops it at its first timeout, so the update check starts about 1.25 s
  // after construction.
  timer1_ = new QTimer(this);
  timer1_->setObjectName(QStringLiteral("Timer1"));
  timer1_->setInterval(1250);
  connect(timer1_, &QTimer::timeout, this, &TfmMain::Timer1Timer);
  timer1_->start();

  // The menu bar is part of the 802 x 653 client area, as the bars are docked inside it.
  resize(802, 653);
  // primaryScreen can be null with no screen attached; the window then keeps its default position.
  if (const QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());
  // Applies the rules before any image is loaded, so the image commands start disabled.
  UpdateActions();
}

TfmMain::~TfmMain() {
  // FormDestroy: the undo snapshot and its temporary file go with the window.
  if (session_) MainImageEnProc().ClearAllUndo();
  view_->Proc().ClearAllUndo();
}

void TfmMain::CreateActions() {
  for (const TCommand& cmd : kCommands) {
    auto* a = new QAction(QString::fromUtf8(cmd.caption), this);
    a->setObjectName(QString::fromLatin1(cmd.name));
    const QString hint = QString::fromUtf8(cmd.hint ? cmd.hint : cmd.caption);
    a->setToolTip(hint);
    a->setStatusTip(hint);
    if (cmd.icon >= 0) a->setIcon(CommandIcon(cmd.icon));
    if (cmd.shortcut) a->setShortcut(QKeySequence(QString::fromLatin1(cmd.shortcut)));
    a->setCheckable(cmd.checkable);
    a->setVisible(cmd.visible);
    a->setData(cmd.tag);
    // The reference to cmd stays valid because it points into the static kCommands array, which
    // lives as long as the program.
    connect(a, &QAction::triggered, this, [this, &cmd, a] { Execute(cmd, a); });
    // Duplicate names in the table would overwrite each other here, leaving one action unreachable
    // by name.
    actions_[a->objectName()] = a;
    addAction(a);  // shortcuts work wherever the focus is in the window
  }
}

// Returns nullptr for an unknown name; CreateMenus, CreateToolBar and UpdateActions pass it on or
// dereference it without checking.
QAction* TfmMain::Action(const QString& name) const {
  const auto it = actions_.find(name);
  return it == actions_.end() ? nullptr : it->second;
}

void TfmMain::CreateMenus() {
  menuBar()->setFont(BarFont());
  QMenu* file = menuBar()->addMenu(QStringLiteral("&Datei"));
  file->setObjectName(QStringLiteral("mnDatei"));
  file->addAction(Action(QStringLiteral("acOpenImage")));
  file->addAction(Action(QStringLiteral("acSaveImage")));
  file->addSeparator();
  file->addAction(Action(QStringLiteral("acClose")));
  QMenu* info = menuBar()->addMenu(QStringLiteral("&Info"));
  info->setObjectName(QStringLiteral("mnInfo"));
  info->addAction(Action(QStringLiteral("acShowForUpdates")));
  info->addAction(Action(QStringLiteral("acAbout")));
}

void TfmMain::CreateToolBar() {
  auto* bar = new QToolBar(QStringLiteral("Werkzeuge"), this);
  bar->setObjectName(QStringLiteral("dxBarManager1Bar1"));
  bar->setMovable(false);
  bar->setFloatable(false);
  bar->setContextMenuPolicy(Qt::PreventContextMenu);
  bar->setFixedHeight(33);
  bar->setIconSize(QSize(18, 18));
  bar->setFont(BarFont());
  bar->setToolButtonStyle(Qt::ToolButtonIconOnly);
  addToolBar(Qt::TopToolBarArea, bar);

  // widgetForAction returns the tool button the bar made for the action, so the per-button style
  // and Tab focus can be set on it.
  auto addButton = [&](const char* name, Qt::ToolButtonStyle style) {
    QAction* a = Action(QString::fromLatin1(name));
    bar->addAction(a);
    if (auto* b = qobject_cast<QToolButton*>(bar->widgetForAction(a))) {
      b->setToolButtonStyle(style);
      b->setFocusPolicy(Qt::TabFocus);  // keyboard users reach the bar with Tab
    }
  };
  addButton("acOpenImage", Qt::ToolButtonTextBesideIcon);
  addButton("acSaveImage", Qt::ToolButtonTextBesideIcon);
  bar->addSeparator();

  // The filter commands live only in this menu; the toolbar button that opens it is not an action,
  // so UpdateActions enables it separately.
  auto* optimize = new QMenu(QStringLiteral("Optimieren"), this);
  optimize->setObjectName(QStringLiteral("mnOptimieren"));
  for (const char* name : {"acRGBKurveShow", "acContrast", "acTiefen", "acAutoEqualize", "acWallisFilter"})
    optimize->addAction(Action(QString::fromLatin1(name)));
  optimize->addSeparator();
  optimize->addAction(Action(QStringLiteral("acSharp")));
  optimize->addAction(Action(QStringLiteral("acResize")));
  QMenu* rotate = optimize->addMenu(QStringLiteral("Drehen"));
  rotate->setObjectName(QStringLiteral("mnDrehen"));
  rotate->addAction(Action(QStringLiteral("acRotate_L")));
  rotate->addAction(Action(QStringLiteral("acRotate_R")));
  // Enabled by the same ImageLoaded rule as the commands in its menu.
  optimizeButton_ = new QToolButton(bar);
  optimizeButton_->setObjectName(QStringLiteral("btnOptimieren"));
  optimizeButton_->setText(QStringLiteral("Optimieren"));
  optimizeButton_->setToolTip(QStringLiteral("Optimieren"));
  optimizeButton_->setAccessibleName(QStringLiteral("Optimieren"));
  optimizeButton_->setIcon(CommandIcon(8));
  optimizeButton_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  optimizeButton_->setPopupMode(QToolButton::InstantPopup);
  optimizeButton_->setMenu(optimize);
  optimizeButton_->setFocusPolicy(Qt::TabFocus);
  bar->addWidget(optimizeButton_);
  bar->addSeparator();

  addButton("acUndo", Qt::ToolButtonIconOnly);
  bar->addSeparator();
  addButton("acAutoFit", Qt::ToolButtonTextOnly);
  addButton("acZoomFit", Qt::ToolButtonIconOnly);

  auto* histMenu = new QMenu(QStringLiteral("Histogramm"), this);
  histMenu->setObjectName(QStringLiteral("mnHistogramm"));
  // The histogram box becomes the popup's only content, so the menu acts as a drop-down panel.
  auto* histAction = new QWidgetAction(histMenu);
  histAction->setDefaultWidget(histogramBox_);
  histMenu->addAction(histAction);
  connect(histMenu, &QMenu::aboutToShow, this, [this] {
    if (!view_->Working()) histogramBox_->Refresh();  // the worker may be replacing the image
  });
  histogramButton_ = new QToolButton(bar);
  histogramButton_->setObjectName(QStringLiteral("btnHistogramm"));
  histogramButton_->setText(QStringLiteral("Histogramm"));
  histogramButton_->setToolTip(QStringLiteral("Histogramm"));
  histogramButton_->setAccessibleName(QStringLiteral("Histogramm"));
  histogramButton_->setToolButtonStyle(Qt::ToolButtonTextOnly);
  histogramButton_->setPopupMode(QToolButton::InstantPopup);
  histogramButton_->setMenu(histMenu);
  histogramButton_->setFocusPolicy(Qt::TabFocus);
  bar->addWidget(histogramButton_);
  bar->addSeparator();

  addButton("acSelectionRec", Qt::ToolButtonIconOnly);
  addButton("acCrop", Qt::ToolButtonIconOnly);

  // An expanding spacer pushes the progress bar to the right end of the bar.
  auto* spacer = new QWidget(bar);
  spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  bar->addWidget(spacer);
  progressBar_ = new QProgressBar(bar);
  progressBar_->setObjectName(QStringLiteral("ProgressBar"));
  progressBar_->setAccessibleName(QStringLiteral("Fortschritt"));
  progressBar_->setRange(0, 100);
  progressBar_->setValue(0);
  progressBar_->setTextVisible(false);
  progressBar_->setFixedSize(160, 14);
  progressBar_->setStyleSheet(QStringLiteral(
      "QProgressBar { border: none; background: black; } QProgressBar::chunk { background: #8a9bb4; }"));
  bar->addWidget(progressBar_);
  // The bar's overflow button, shown when the window is too narrow.
  if (auto* more = bar->findChild<QToolButton*>(QStringLiteral("qt_toolbar_ext_button")))
    more->setAccessibleName(QStringLiteral("Weitere Befehle"));
}

TWindowState TfmMain::State() const {
  TWindowState s;
  // The running operation's worker writes the session's flag; it counts as
  // false until the operation has ended.
  s.imageLoaded = !operationRunning_ && session_->ImageLoaded;
  s.operationRunning = operationRunning_;
  // Null only before CreateActions has run; selection mode then counts as off.
  const QAction* sel = Action(QStringLiteral("acSelectionRec"));
  s.selectionMode = sel && sel->isChecked();
  return s;
}

void TfmMain::UpdateActions() {
  const TWindowState s = State();
  for (const TCommand& cmd : kCommands) {
    QAction* a = Action(QString::fromLatin1(cmd.name));
    bool enabled = CommandEnabled(cmd.rule, s);
    // Opening is not covered by the generic rules; OpenAllowed decides it here, as it does in
    // Execute and in the drop handling.
    if (std::string_view(cmd.name) == "acOpenImage") enabled = OpenAllowed(s);
    a->setEnabled(enabled);
  }
  // acAutoFitUpdate: the check button follows the view.
  Action(QStringLiteral("acAutoFit"))->setChecked(view_->AutoFit());
  optimizeButton_->setEnabled(CommandEnabled(TEnableRule::ImageLoaded, s));
  // Only disabled while an operation runs, because refreshing would read an image the worker is
  // replacing.
  histogramButton_->setEnabled(!s.operationRunning);
}

void TfmMain::Execute(const TCommand& cmd, QAction* action) {
  // The rule is evaluated again right before the command runs: a click that
  // arrived while an operation was running does nothing.
  const TWindowState s = State();
  const bool allowed = std::string_view(cmd.name) == "acOpenImage" ? OpenAllowed(s) : CommandEnabled(cmd.rule, s);
  if (!allowed) {
    // Qt toggles a checkable action before emitting triggered; the signal blocker keeps this
    // revert from firing toggled again.
    if (cmd.checkable) {
      const QSignalBlocker block(action);
      action->setChecked(!action->isChecked());  // undo Qt's own toggle
    }
    UpdateActions();
    return;
  }
  // Saved and restored because handlers can nest: acCropExecute triggers acSelectionRec, whose
  // Execute sets executing_ to that action and then restores the crop action.
  QAction* outer = executing_;
  executing_ = action;
  try {
    (this->*cmd.handler)();
  } catch (const std::exception& e) {
    // Restored before the error box opens, so no later command sees this action as the one being
    // executed.
    executing_ = outer;
    UpdateActions();
    Prompts().ShowError(this, QString::fromUtf8(e.what()));
    return;
  }
  executing_ = outer;
  UpdateActions();
}

void TfmMain::SetProgressFromAnyThread(int percent) {
  if (QThread::currentThread() == thread()) {
    progressBar_->setValue(percent);
    return;
  }
  // The bar pointer and value are captured by value, so the queued call needs nothing from the
  // worker's frame.
  QMetaObject::invokeMethod(progressBar_, [bar = progressBar_, percent] { bar->setValue(percent); },
                            Qt::QueuedConnection);
}

void TfmMain::BeginOperation() {
  // Set before UpdateActions so State() already reports the operation and disables the image
  // commands.
  operationRunning_ = true;
  view_->BeginWork();
  view_->SetBusyCursor(true);
  UpdateActions();
}

void TfmMain::EndOperation() {
  view_->SetBusyCursor(false);
  view_->EndWork();
  // Cleared before UpdateActions, so the commands come back with the session's final ImageLoaded
  // value.
  operationRunning_ = false;
  UpdateActions();
  if (closePending_) {
    closePending_ = false;
    // Deferred to the event loop so the close runs after the current handler has returned, not
    // inside it.
    QTimer::singleShot(0, this, &QWidget::close);
  }
}

void TfmMain::RunOperation(const std::function<void()>& work) {
  // A second operation is refused rather than run on top of the first; Execute shows the message.
  if (operationRunning_) throw std::logic_error("Silbrix arbeitet noch am Bild.");
  BeginOperation();
  // EndOperation runs on both paths, so operationRunning_ can never stay set after a failed
  // operation; the error is rethrown to the caller.
  try {
    RunLongWork(work);
  } catch (...) {
    EndOperation();
    throw;
  }
  EndOperation();
}

void TfmMain::LoadAndConvert(const QString& path, const TRawBitmapLayout& raw) {
  if (!OpenAllowed(State())) return;  // the caller refused already; nothing may race the running operation
  // A layout left from an earlier Raw Bitmap would make the reader take
  // every later file for one; it stays only for saving that image raw.
  session_->IO.Params.BMPRAW = raw;
  // Cleared before the load starts so the image commands stay disabled if the load fails.
  session_->ImageLoaded = false;
  UpdateActions();
  const std::string file = path.toStdString();
  RunOperation([this, file] { session_->LoadAndConvert(file); });
  // Reached only after a successful load; a failure leaves through the exception without resetting
  // the bar.
  progressBar_->setValue(0);
}

// ---- handlers ----

bool TfmMain::AskRawLayoutIfNeeded(const QString& path, bool rawChosen, TRawBitmapLayout& raw) {
  // Asks nothing for ordinary files: the layout prompt appears only when the raw filter was chosen
  // or the file can only be opened raw, and its answer decides whether loading goes on.
  if (!rawChosen && !OpensOnlyAsRaw(path.toStdString())) return true;
  return Prompts().AskRawLayout(this, path, raw);
}

void TfmMain::acOpenImageExecute() {
  QString chosen;
  const QString name = Prompts().OpenImageFile(this, Q(session_->OpenDir), Q(OpenDialogFilter()), chosen);
  // An empty name means the file dialog was cancelled.
  if (name.isEmpty()) return;
  TRawBitmapLayout raw;
  // The raw layout is requested when the user picked the Raw Bitmap filter, detected by comparing
  // the chosen filter text with it.
  if (!AskRawLayoutIfNeeded(name, chosen == Q(RawBitmapOpenFilter()), raw)) return;
  LoadAndConvert(name, raw);
}

void TfmMain::acSaveImageExecute() {
  const QString name = Prompts().SaveImageFile(this, Q(session_->SaveDir),
                                               Q(TConvertSession::DefaultSaveName(session_->FileName)),
                                               Q(SaveDialogFilter()));
  if (!name.isEmpty()) {
    const std::string file = name.toStdString();
    try {
      RunOperation([this, file] { session_->SaveImage(file); });
    } catch (...) {
      // The bar is reset on every path: after failure here, after success or a cancelled dialog
      // below.
      progressBar_->setValue(0);
      throw;
    }
  }
  progressBar_->setValue(0);
}

void TfmMain::acCloseExecute() { close(); }

void TfmMain::acAutoFitExecute() {
  // Qt has already toggled the checkable action, so isChecked gives the new state.
  view_->SetAutoFit(Action(QStringLiteral("acAutoFit"))->isChecked());
  view_->viewport()->update();
  view_->setFocus();
}

void TfmMain::acUndoExecute() { MainImageEnProc().Undo(false); }

void TfmMain::acAboutExecute() {
  // Nothing happens while fmAbout is not set.
  if (fmAbout) fmAbout->exec();
}

void TfmMain::acZoomFitExecute() { view_->SetZoom100(); }

void TfmMain::acShowForUpdatesExecute() { OpenMakerHomePage(); }

void TfmMain::acRotate_Execute() {
  // Called outside Execute, executing_ is null, the tag is 0 and the handler returns without
  // turning. Example: acRotate_L has tag 1 and gives 90, acRotate_R has tag 2 and gives -90.
  const int tag = executing_ ? executing_->data().toInt() : 0;
  double angle = 0;
  if (tag == 1) {
    angle = 90;
  } else if (tag == 2) {
    angle = -90;
  } else {
    return;
  }
  view_->Proc().Rotate(angle, ierFast, -1);
}

void TfmMain::acSelectionRecExecute() {
  if (Action(QStringLiteral("acSelectionRec"))->isChecked()) {
    view_->SetMouseInteract(TImageEnView::TMouseInteract::Select);
  } else {
    view_->Deselect();
    view_->SetMouseInteract(TImageEnView::TMouseInteract::Scroll);
  }
}

void TfmMain::acCropExecute() {
  // The undo step is saved before cropping, so acUndo brings the uncropped image back.
  view_->Proc().SaveUndo(ieuImage, false);
  view_->Proc().CropSel(false, clNone);
  // Crop is enabled only in selection mode, so triggering the checked action turns it off; its
  // handler then removes the selection and returns the mouse to scrolling.
  Action(QStringLiteral("acSelectionRec"))->trigger();
}

void TfmMain::ResizeImage() {
  // Nothing happens while fResize is not set.
  if (!fResize) return;
  const TIEBitmap& image = view_->Bitmap();
  fResize->OrgWidth = image.Width();
  fResize->OrgHeight = image.Height();
  fResize->setWindowTitle(QStringLiteral("Bildgröße ändern"));
  // Only the dialog's result 1 goes on to resample.
  if (fResize->exec() != 1) return;
  const int w = TextToIntDef0(fResize->Edit1->text().toStdString());
  const int h = TextToIntDef0(fResize->Edit2->text().toStdString());
  const auto filter = static_cast<TResampleFilter>(fResize->ComboBox1->currentIndex());
  // TextToIntDef0 yields 0 for text that is not a number, so an entry such as "abc" skips the
  // resample while the zoom is still reset.
  if (w > 0 && h > 0) {
    try {
      RunOperation([this, w, h, filter] { MainImageEnProc().Resample(w, h, filter, false); });
    } catch (...) {
      // Both paths reset the view to 100 percent zoom, matching the image's new size.
      acZoomFitExecute();
      throw;
    }
  }
  acZoomFitExecute();
}

// ---- window events ----

bool TfmMain::event(QEvent* e) {
  // Without a window manager (a bare X server, a kiosk session) the window
  // is never activated; its first showing counts as the first activation.
  if (e->type() == QEvent::WindowActivate || (e->type() == QEvent::Show && !activatedOnce_)) FormActivate();
  return QMainWindow::event(e);
}

void TfmMain::FormActivate() {
  // The window is activated again whenever it regains the focus from one of
  // its own dialogs; opening the argument each time would throw away the
  // user's work, so it is opened at the first activation only.
  if (activatedOnce_) return;
  activatedOnce_ = true;
  if (args_.isEmpty()) return;
  // Only the first argument is considered; a missing path or a directory is ignored without a
  // message.
  const QFileInfo info(args_.first());  // exists() follows links
  if (!info.exists() || !info.isFile()) return;
  const QString path = info.absoluteFilePath();
  // Deferred so the window finishes showing first. This runs outside Execute, so errors are caught
  // here and shown in the error box.
  QTimer::singleShot(0, this, [this, path] {
    try {
      TRawBitmapLayout raw;
      if (AskRawLayoutIfNeeded(path, false, raw)) LoadAndConvert(path, raw);
    } catch (const std::exception& e) {
      UpdateActions();
      Prompts().ShowError(this, QString::fromUtf8(e.what()));
    }
    UpdateActions();
  });
}

void TfmMain::Timer1Timer() {
  // Stopped before the check starts, so the check runs only once.
  timer1_->stop();
  // StartUpdateCheck may be unset; no check is made then.
  if (StartUpdateCheck) StartUpdateCheck(this, true);
}

void TfmMain::closeEvent(QCloseEvent* e) {
  // The operation's worker still writes the image: close when it has ended.
  if (operationRunning_) {
    // The close is remembered, and EndOperation repeats it once the worker has finished.
    closePending_ = true;
    e->ignore();
    return;
  }
  QMainWindow::closeEvent(e);
}

void TfmMain::DropFileTargetDrop(const QStringList& files) {
  // Only the first file is opened; any others in the drop are ignored.
  if (files.isEmpty()) return;
  try {
    TRawBitmapLayout raw;
    if (AskRawLayoutIfNeeded(files.first(), false, raw)) LoadAndConvert(files.first(), raw);
  } catch (const std::exception& e) {
    UpdateActions();
    // A failure here is shown as a message, not in the error box Execute uses.
    Prompts().ShowMessage(this, QString::fromUtf8(e.what()));
  }
  UpdateActions();
}

bool TfmMain::eventFilter(QObject* watched, QEvent* e) {
  if (watched != view_->viewport()) return QMainWindow::eventFilter(watched, e);
  if (e->type() == QEvent::DragEnter || e->type() == QEvent::DragMove) {
    auto* d = static_cast<QDropEvent*>(e);
    // Only the first URL is tested while dragging; the drop itself collects every local file.
    const bool files = d->mimeData()->hasUrls() && !d->mimeData()->urls().isEmpty() &&
                       d->mimeData()->urls().first().isLocalFile();
    const bool effect = d->possibleActions() & (Qt::CopyAction | Qt::LinkAction);
    // Nothing may replace the image while an operation works on it.
    if (!files || !effect || !OpenAllowed(State())) {
      d->ignore();
      return true;
    }
    // A move would make the source delete its file: only copy and link.
    d->setDropAction(d->proposedAction() == Qt::LinkAction ? Qt::LinkAction : Qt::CopyAction);
    d->accept();
    return true;
  }
  if (e->type() == QEvent::Drop) {
    auto* d = static_cast<QDropEvent*>(e);
    QStringList files;
    for (const QUrl& url : d->mimeData()->urls())
      if (url.isLocalFile()) files << url.toLocalFile();
    // Checked again at drop time, because an operation may have started during the drag.
    if (files.isEmpty() || !OpenAllowed(State())) {
      d->ignore();
      return true;
    }
    d->setDropAction(d->proposedAction() == Qt::LinkAction ? Qt::LinkAction : Qt::CopyAction);
    d->accept();
    // Opened after the drop has been answered, so the drag source is not
    // kept waiting while the photo converts.
    QTimer::singleShot(0, this, [this, files] { DropFileTargetDrop(files); });
    return true;
  }
  return QMainWindow::eventFilter(watched, e);
}

}  // namespace silbrix::ui
