#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/ImageHost.h"
#include "core/PixelFormat.h"
#include "core/TIEBitmap.h"

namespace silbrix {

// Kinds of undo snapshot; the program only records whole images.
enum TIEUndoSource : int { ieuImage = 1 };

enum TIEUndoLocation : int { ieTempFile = 0, ieMemory = 1 };

// Resampling filters, values 0 to 11 in the order the resize dialog lists them.
enum TResampleFilter : int {
  rfNone = 0,
  rfTriangle = 1,
  rfHermite = 2,
  rfBell = 3,
  rfBSpline = 4,
  rfLanczos3 = 5,
  rfMitchell = 6,
  rfNearest = 7,
  rfLinear = 8,
  rfFastLinear = 9,
  rfBilinear = 10,
  rfBicubic = 11,
};

enum TIEAntialiasMode : int { ierNone = 0, ierFast = 1, ierBilinear = 2, ierBicubic = 3 };

// A colour as 0x00BBGGRR; -1 stands for "the processor's background colour"
// and clNone for "no colour".
using TColor = std::int32_t;
constexpr TColor clNone = 0x1FFFFFFF;

struct TIEUndoEntry {
  std::unique_ptr<TIEBitmap> snapshot;
  TIEUndoSource kind = ieuImage;
  int operation = 0;
  std::string caption;
  int layer = 0;
};

class TImageEnProc;

// Sends a percentage to OnProgress only when it differs from the last one
// this operation sent (the first comparison is against -1).
class TIEProgress {
 public:
  explicit TIEProgress(TImageEnProc& proc) : proc_(proc) {}
  void Report(int percent);

 private:
  TImageEnProc& proc_;
  int last_ = -1;
};

// The image processor: the frame around every image operation (region,
// pixel-format check, progress, undo). It works on the current image of the
// host it is attached to.
class TImageEnProc {
 public:
  explicit TImageEnProc(TIEImageHost* host = nullptr);
  ~TImageEnProc();
  TImageEnProc(const TImageEnProc&) = delete;
  TImageEnProc& operator=(const TImageEnProc&) = delete;

  void AttachHost(TIEImageHost* host) { host_ = host; }
  TIEImageHost* Host() const { return host_; }
  // The attached image, or nullptr.
  TIEBitmap* AttachedBitmap() const { return host_ ? host_->CurrentBitmap() : nullptr; }

  // ---- settings and events ----
  bool AutoUndo = false;
  bool AutoConvertFormat = true;
  TIEUndoLocation UndoLocation = ieTempFile;
  TColor Background = 0;  // 0x00BBGGRR, black by default
  // Worker threads an operation may split its rows over; 0 takes one per
  // hardware thread. Results never depend on it.
  int Threads = 0;
  int WorkerCount() const;
  std::function<void(TImageEnProc& sender, int percent)> OnProgress;
  std::function<void(TImageEnProc& sender)> OnFinishWork;

  int UndoLimit() const { return undoLimit_; }
  void SetUndoLimit(int limit);

  // ---- processing frame ----
  bool BeginImageProcessing(TIEPixelFormats allowedFormats, int& x1, int& y1, int& x2, int& y2, const std::string& OpName,
                            TIEBitmap*& ProcBitmap, const TIEMask*& mask, int OpID, bool ExtractROI);
  void EndImageProcessing(TIEBitmap* ProcBitmap, const TIEMask* mask);
  bool BeginImageAnalysis(TIEPixelFormats allowedFormats, int& x1, int& y1, int& x2, int& y2, TIEBitmap*& ProcBitmap,
                          const TIEMask*& mask);
  void EndImageAnalysis(TIEBitmap* ProcBitmap);
  // OnProgress(100), then OnFinishWork, each if assigned.
  void DoFinishWork();
  // Sends a progress value unconditionally (if a handler is assigned).
  void DoProgress(int percent) {
    if (OnProgress) OnProgress(*this, percent);
  }
  // Repaint and image-change notification of the host.
  void Update();
  // The format check with automatic conversion; true when the image may be
  // processed (it may have been converted).
  bool CheckFormat(TIEBitmap& bmp, TIEPixelFormats allowedFormats);

  // ---- undo ----
  void SaveUndo(TIEUndoSource Source = ieuImage, bool ClearRedo = false);
  void SaveUndo(const std::string& Caption, TIEUndoSource Source, bool ClearRedo, int Operation,
                const TIEBitmap* UndoBmp);
  void Undo(bool AutoRedo = false);
  void UndoAt(int Position, bool AutoRedo = false);
  void ClearAllUndo();
  int UndoCount() const { return static_cast<int>(undo_.size()); }
  const TIEUndoEntry& UndoEntry(int index) const { return *undo_[static_cast<std::size_t>(index)]; }
  int RedoCount() const { return static_cast<int>(redo_.size()); }

  // ---- operations (each defined in its own file) ----
  void ConvertTo24Bit();

  // Tonal filters.
  void AdjustGainOffset();
  void WhiteBalance_GrayWorld();
  void Contrast2(double amount);
  void HistAutoEqualize();
  // -- tonal filters: further declarations go here --

  // Automatic enhancement.
  void AutoImageEnhance3(double Gamma, int Saturation);
  // -- automatic enhancement: further declarations go here --

  // Sharpening and Wallis.
  void AutoSharp(int Intensity, double Rate);
  void Blur(double radius);
  void WallisFilter(int WinWidth, int WinHeight, int Mean, int StDev, int InGain, int Edge, int Limit,
                    bool Thresholding);
  // -- sharpening and Wallis: further declarations go here --

  // Resampling and geometry.
  void Resample(int NewWidth, int NewHeight, TResampleFilter FilterType, bool MaintainAspectRatio);
  void ResampleTo(TIEBitmap& Target, int TargetWidth, int TargetHeight, TResampleFilter FilterType,
                  bool MaintainAspectRatio);
  void Rotate(double Angle, TIEAntialiasMode AntiAliasMode = ierNone, TColor BackgroundColor = -1);
  void CropSel(bool TransparencyOnly = false, TColor FillColor = clNone);
  // -- resampling and geometry: further declarations go here --
  // Operation numbers of the automatic undo snapshots of these operations.
  static constexpr int kResampleOpID = 40;
  static constexpr int kRotateOpID = 41;
  static constexpr int kCropSelOpID = 42;

  // Blend used by the filter dispatcher.
  void Merge(const TIEBitmap& SrcBitmap, int pcf);

 private:
  void TrimUndo();
  // Format check, region from the selection and the optional region copy:
  // the part both frames share.
  bool BeginRegion(TIEPixelFormats allowedFormats, int& x1, int& y1, int& x2, int& y2, TIEBitmap*& ProcBitmap,
                   const TIEMask*& mask, bool ExtractROI);

  TIEImageHost* host_ = nullptr;
  int undoLimit_ = 1;
  std::vector<std::unique_ptr<TIEUndoEntry>> undo_;
  std::vector<std::unique_ptr<TIEUndoEntry>> redo_;
  // The separate copy handed out by the frame when a region is extracted.
  std::unique_ptr<TIEBitmap> roi_;
};

}  // namespace silbrix
