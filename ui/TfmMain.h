#pragma once
// The main window: the image view, the processor every filter and undo runs
// through, the menu bar and toolbar built from one command table, the
// progress bar, the histogram drop-down and the drop target for files.
#include <QMainWindow>
#include <QStringList>
#include <functional>
#include <map>
#include <string>

#include "app/ConvertSession.h"
#include "app/WindowRules.h"
#include "filters/FilterTable.h"

class QAction;
class QProgressBar;
class QTimer;
class QToolButton;
class QMenu;

namespace silbrix::ui {

class TImageEnView;
class THistogramBox;
class TfmAbout;
class TfResize;
class TfmDefaultOptimize;
class TfmRGBKurve;

class TfmMain : public QMainWindow {
  Q_OBJECT
 public:
  // `args` are the program's arguments without the program name.
  struct TCommand;
  explicit TfmMain(const QStringList& args = {}, QWidget* parent = nullptr);
  ~TfmMain() override;

  // ---- state (the session holds FileName, OpenDir, SaveDir, ImageLoaded) ----
  TConvertSession& Session() { return *session_; }
  TImageEnProc& MainImageEnProc() { return session_->MainImageEnProc; }
  TImageEnView& ImageEnView() { return *view_; }
  bool ImageLoaded() const { return session_->ImageLoaded; }
  bool OperationRunning() const { return operationRunning_; }
  TWindowState State() const;

  // The dialogs created at program start.
  TfmAbout* fmAbout = nullptr;
  TfResize* fResize = nullptr;
  TfmDefaultOptimize* fmDefaultOptimize = nullptr;
  TfmRGBKurve* fmRGBKurve = nullptr;
  // Starts the update check (set by the program when the check is built in).
  std::function<void(QWidget* owner, bool showNews)> StartUpdateCheck;

  // A command of the table by its name ("acOpenImage", ...), or nullptr.
  QAction* Action(const QString& name) const;
  QProgressBar* ProgressBar() const { return progressBar_; }
  THistogramBox* HistogramBox() const { return histogramBox_; }
  QToolButton* OptimizeButton() const { return optimizeButton_; }
  QToolButton* HistogramButton() const { return histogramButton_; }
  QTimer* Timer1() const { return timer1_; }

  // Re-evaluates every command's enabling rule.
  void UpdateActions();

  // Opens a file and runs the automatic chain on it (menu, drop, command
  // line). `raw` is the Raw Bitmap layout to read it with, or none; each of
  // the three asks for it first where the file needs one.
  void LoadAndConvert(const QString& path, const TRawBitmapLayout& raw = {});
  // Asks for the Raw Bitmap layout when `path` needs one: the raw entry of
  // the open dialog was chosen, or nothing else can read the file. False
  // when the user cancelled.
  bool AskRawLayoutIfNeeded(const QString& path, bool rawChosen, TRawBitmapLayout& raw);
  // The drop handler's work: opens the first file, shows an error in a plain box.
  void DropFileTargetDrop(const QStringList& files);

  // Runs a long operation on the image off the user-interface thread: the
  // window keeps painting, the progress bar moves, every image command and
  // opening are disabled until it ends. Rethrows the operation's error.
  void RunOperation(const std::function<void()>& work);

  // ---- the flows behind the image commands ----
  void OptimizeImage(TFilterType aCurrentFilter);
  // The filter flow's apply step: one undo step, then the filter kind on the
  // full image at the session's slider positions, the window busy meanwhile.
  void ApplyFilter(TFilterType aCurrentFilter);
  void ResizeImage();

  // ---- command handlers (also called by tests through the actions) ----
  void acOpenImageExecute();
  void acSaveImageExecute();
  void acCloseExecute();
  void acAutoFitExecute();
  void acUndoExecute();
  void acAboutExecute();
  void acZoomFitExecute();
  void acShowForUpdatesExecute();
  void acRGBKurveShowExecute();
  void acContrastExecute() { OptimizeImage(TFilterType::Contrast); }
  void acTiefenExecute() { OptimizeImage(TFilterType::Tiefen); }
  void acAutoEqualizeExecute() { OptimizeImage(TFilterType::AutoEqualize); }
  void acSharpExecute() { OptimizeImage(TFilterType::AutoSharp); }
  void acWallisFilterExecute() { OptimizeImage(TFilterType::WallisFilter); }
  void acResizeExecute() { ResizeImage(); }
  void acRotate_Execute();
  void acSelectionRecExecute();
  void acCropExecute();

 protected:
  bool event(QEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  void CreateActions();
  void CreateMenus();
  void CreateToolBar();
  void Execute(const TCommand& cmd, QAction* action);
  void FormActivate();
  void Timer1Timer();
  void SetProgressFromAnyThread(int percent);
  void BeginOperation();
  void EndOperation();

  std::unique_ptr<TConvertSession> session_;
  TImageEnView* view_ = nullptr;
  THistogramBox* histogramBox_ = nullptr;
  QProgressBar* progressBar_ = nullptr;
  QToolButton* optimizeButton_ = nullptr;
  QToolButton* histogramButton_ = nullptr;
  QTimer* timer1_ = nullptr;
  std::map<QString, QAction*> actions_;
  QAction* executing_ = nullptr;  // the action whose handler runs (its tag)
  QStringList args_;
  bool activatedOnce_ = false;
  bool operationRunning_ = false;
  bool closePending_ = false;
};

}  // namespace silbrix::ui
