#pragma once
#include <functional>
#include <istream>
#include <string>
#include <vector>

#include "core/ImageHost.h"
#include "core/TImageEnProc.h"
#include "io/Codecs.h"
#include "io/TIOParams.h"

namespace silbrix {

// Reads files into and writes files from the current image of a host, with
// the per-image parameters kept between files.
class TImageEnIO {
 public:
  explicit TImageEnIO(TIEImageHost* host = nullptr) : host_(host) {}
  void AttachHost(TIEImageHost* host) { host_ = host; }

  TIOParams Params;

  // Format by content, then extension (camera-raw rule first). Returns false,
  // leaving the image as it was, when the format is not recognised. Errors of
  // opening or decoding are thrown with a message naming the file.
  bool LoadFromFileAuto(const std::string& FileName);
  // What LoadFromFileAuto would deliver (size, pixel format; Params' file
  // type and EXIF fields as after reading, the kept JPEG markers excepted),
  // learnt from the file's header without decoding pixels. The image is not
  // touched. False when the format is not recognised.
  bool ReadHeaderAuto(const std::string& FileName, codec::TImageHeader& Header);
  // ImageFormat 0: the file name's extension decides, then the format last
  // read, then JPEG.
  void SaveToFile(const std::string& FileName, int ImageFormat = 0);
  // Stamp() and then SaveToFile, where Stamp changes only the EXIF fields of
  // Params (a new thumbnail through UpdateEXIFThumbnail, the Software tag).
  // Where Threads allows two and the format's writer can take its EXIF data
  // late (JPEG), Stamp and the EXIF block run on the calling thread while the
  // pixels are encoded on another; the file is the same either way, and a
  // failure on either side writes nothing.
  void SaveToFile(const std::string& FileName, int ImageFormat, const std::function<void()>& Stamp);
  // Rebuilds Params.EXIF_Bitmap from the current image.
  void UpdateEXIFThumbnail(int Width, int Height, TResampleFilter ResampleFilter, bool MaintainAspectRatio);

  // Worker threads the thumbnail and the save may use; 0 takes one per
  // hardware thread. Files and thumbnails are the same for every count.
  int Threads = 0;

 private:
  int WriteFormat(const std::string& FileName, int ImageFormat) const;

  TIEImageHost* host_ = nullptr;
  // True while a stamp runs beside an encoding thread: the thumbnail then
  // keeps to the calling thread.
  bool encodingBeside_ = false;
};

// Estimated JPEG quality 0..100 of a file, or -1. Throws when the file cannot
// be opened.
int EstimateJpegQuality(const std::string& FileName);
std::vector<int> ReadJpegTableQualities(std::istream& Stream);

}  // namespace silbrix
