#pragma once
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
  // Rebuilds Params.EXIF_Bitmap from the current image.
  void UpdateEXIFThumbnail(int Width, int Height, TResampleFilter ResampleFilter, bool MaintainAspectRatio);

 private:
  TIEImageHost* host_ = nullptr;
};

// Estimated JPEG quality 0..100 of a file, or -1. Throws when the file cannot
// be opened.
int EstimateJpegQuality(const std::string& FileName);
std::vector<int> ReadJpegTableQualities(std::istream& Stream);

}  // namespace silbrix
