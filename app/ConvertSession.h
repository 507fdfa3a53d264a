#pragma once
// The main window's image state without the window: the current image, its
// processor and file parameters, the folders, and the two jobs that make up
// the program's main work: open-and-convert and save. The Qt window drives
// one of these with its view as the host; silbrix-cli drives one per file.
#include <functional>
#include <string>

#include "core/ImageHost.h"
#include "core/TImageEnProc.h"
#include "app/Settings.h"
#include "io/TImageEnIO.h"

namespace silbrix {

class TConvertSession {
 public:
  explicit TConvertSession(TIEImageHost& view);

  TIEImageHost& View() { return view_; }
  TImageEnProc MainImageEnProc;
  TImageEnIO IO;

  std::string FileName;
  std::string OpenDir;
  std::string SaveDir;
  bool ImageLoaded = false;

  // The optimize dialog's two slider positions, read by the filter
  // dispatcher ("Deckkraft" 1..10, contrast 1..10).
  int DeckkraftPosition = 5;
  int ContrastPosition = 5;

  // Host name in the EXIF Software tag written by SaveImage.
  std::string MakerHost = silbrix::MakerHost();

  // Worker threads the chain's operations may use; 0 takes one per
  // hardware thread. Results are the same for every count.
  int Threads = 0;

  // Window hooks, all optional: progress bar position (0..100, clamped by
  // the bar), busy cursor on/off, paint lock on/off, pending messages.
  std::function<void(int)> SetProgress;
  std::function<void(bool)> SetBusy;
  std::function<void(bool)> SetPaintLock;
  std::function<void()> ProcessMessages;
  // Fit mode for the view (step of the chain); optional.
  std::function<void()> FitView;

  // Reads a file and runs the automatic chain on it. Errors propagate;
  // ImageLoaded then stays false. A file the reader does not recognise stops
  // the chain with an error instead of converting the previous image.
  void LoadAndConvert(const std::string& path);

  // The save command after the dialog: new thumbnail, Software tag, write by
  // extension, SaveDir follows the file. Errors propagate (SaveDir unchanged).
  void SaveImage(const std::string& path);

  // The JPEG quality a save keeps for a source file: the estimate for a
  // ".jpg" or ".jpeg" name (any letter case), otherwise `current`, the value
  // the parameters already hold.
  static int SourceJpegQuality(const std::string& path, int current);
  // What the save command gives every file it writes: a thumbnail made from
  // the current image, the EXIF block switched on and the Software tag.
  static void StampForSave(TImageEnIO& io, const std::string& makerHost);

  // Source name without folder and extension, plus "_bw.jpg".
  static std::string DefaultSaveName(const std::string& fileName);
  // Folder part of a path including its trailing separator ("" if none).
  static std::string FolderOf(const std::string& path);

 private:
  void Progress(int position);
  TIEImageHost& view_;
};

}  // namespace silbrix
