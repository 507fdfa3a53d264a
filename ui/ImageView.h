#pragma once
// The image view: shows the one current image fitted to the window or at
// 100 %, lets the user draw a rectangular selection in image pixels or
// scroll by dragging, and is the host every processor of the window works
// on. Long operations change the image on a worker thread; meanwhile the
// view shows its last frame and never reads the image.
#include <QAbstractScrollArea>
#include <QImage>
#include <QPoint>
#include <atomic>
#include <memory>

#include "core/ImageHost.h"
#include "core/TIEBitmap.h"
#include "core/TImageEnProc.h"

namespace silbrix::ui {

class TImageEnView : public QAbstractScrollArea, public TIEImageHost {
  Q_OBJECT
 public:
  enum class TMouseInteract { Scroll, Select };

  explicit TImageEnView(QWidget* parent = nullptr);
  ~TImageEnView() override;

  // ---- image host ----
  TIEBitmap* CurrentBitmap() override { return &bitmap_; }
  bool HasSelection() const override { return selected_; }
  const TIEMask* SelectionMask() const override { return selected_ ? &mask_ : nullptr; }
  void Deselect() override;
  // May be called from the worker thread of a long operation.
  void Update() override;
  void ImageChange() override;

  TIEBitmap& Bitmap() { return bitmap_; }
  // The view's own processor (automatic undo on).
  TImageEnProc& Proc() { return proc_; }

  // ---- display ----
  bool AutoFit() const { return autoFit_; }
  void SetAutoFit(bool on);
  // Automatic fit off, one image pixel per screen pixel.
  void SetZoom100();
  // Image pixels per device pixel... the other way round: screen pixels per
  // image pixel at the current setting.
  double Zoom() const;

  // ---- selection and mouse ----
  TMouseInteract MouseInteract() const { return interact_; }
  void SetMouseInteract(TMouseInteract m);
  // Selects a rectangle with inclusive image corners (clipped to the image).
  void SelectRect(int x1, int y1, int x2, int y2);
  QRect SelectionRect() const;

  // ---- locks ----
  // While the paint lock is held the view keeps showing its last frame.
  void LockPaint();
  void UnlockPaint();
  int PaintLockCount() const { return paintLocks_; }
  // While updates are locked, changes of the image are not shown.
  void LockUpdate();
  void UnlockUpdate();
  int UpdateLockCount() const { return updateLocks_; }
  // A long operation on a worker thread begins or ends (UI thread only).
  void BeginWork();
  void EndWork();
  bool Working() const { return work_ > 0; }
  void SetBusyCursor(bool on);

  // For tests and benchmarks: how many times the display copies were built.
  int DisplayBuilds() const { return displayBuilds_; }
  // The area the image occupies in viewport pixels.
  QRect ImageRectInViewport() const;
  // Image pixel under a viewport position (may lie outside the image).
  QPoint ViewportToBitmap(const QPoint& p) const;

 signals:
  // After every change of the image, on the UI thread.
  void imageChanged();
  // A selection was made or removed by the user.
  void selectionChanged();

 protected:
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void scrollContentsBy(int dx, int dy) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;

 private:
  void ChangedOnUiThread();
  void UpdateScrollBars();
  void RebuildFitCopyIfNeeded();
  void PaintImage(QPainter& p);
  double DeviceRatio() const;
  bool Showing() const { return paintLocks_ == 0 && updateLocks_ == 0 && work_ == 0; }

  TIEBitmap bitmap_;
  TImageEnProc proc_;
  bool selected_ = false;
  TIEMask mask_;
  bool autoFit_ = true;
  TMouseInteract interact_ = TMouseInteract::Scroll;
  int paintLocks_ = 0, updateLocks_ = 0, work_ = 0;
  int busyCursor_ = 0;
  // Set from any thread when the image changed; the display copies are
  // rebuilt from it lazily when the view next paints unlocked.
  std::atomic<bool> dirty_{true};
  QImage fitCopy_;       // the whole image reduced to the fitted size
  bool fitValid_ = false;
  QImage lastFrame_;     // what the viewport showed last, for locked paints
  int displayBuilds_ = 0;
  QPoint dragStart_;     // viewport position where a drag began
  QPoint scrollStart_;
  QPoint selStart_;      // image pixel where a selection began
  bool dragging_ = false;
};

}  // namespace silbrix::ui
