#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/TIEBitmap.h"

namespace silbrix {

// One marker segment of a JPEG file kept to be written again (APPn, COM).
struct TJpegMarker {
  std::uint8_t marker = 0;  // 0xE0..0xEF, 0xFE
  std::vector<std::uint8_t> data;  // payload without marker and length
};

// Pixel layouts of a Raw Bitmap: rows top to bottom, no padding between
// them; one-bit rows are whole bytes, leftmost pixel in the high bit, 1 white.
enum class TRawPixels { Gray1, Gray8, RGB24, BGR24, RGBA32, BGRA32 };

// What a Raw Bitmap file (no header, no signature) cannot say itself: its
// size and layout, and how many bytes of some other header come first.
struct TRawBitmapLayout {
  int Width = 0;  // 0: not given
  int Height = 0;
  TRawPixels Pixels = TRawPixels::RGB24;
  std::uint64_t HeaderBytes = 0;
  bool Given() const { return Width > 0; }
};

// Per-image file parameters, kept from one file to the next.
struct TIOParams {
  std::int32_t JPEG_Quality = 80;
  bool RAW_UseCameraWB = false;
  bool RAW_AutoAdjustColors = false;

  bool EXIF_HasEXIFData = false;
  std::shared_ptr<TIEBitmap> EXIF_Bitmap;  // the EXIF thumbnail, or none
  std::string EXIF_Software;
  // The source's whole EXIF block (TIFF structure after "Exif\0\0"), carried
  // over to the saved file with Software, thumbnail and orientation replaced.
  std::vector<std::uint8_t> EXIF_Raw;
  // Orientation the source's EXIF block recorded (1..8, 0 for none). The
  // reader has already turned the pixels upright; written blocks say 1.
  int EXIF_Orientation = 0;

  // Set by whoever opens a Raw Bitmap (the command line's --raw, the open
  // dialog's raw settings): while given, every file is read as one, in this
  // layout. Raw Bitmaps are written in its pixel layout.
  TRawBitmapLayout BMPRAW;

  // Format number of the file last read (0: none yet).
  int FileType = 0;

  // Marker segments of the last JPEG read, other than APP1 EXIF, written
  // again by the JPEG writer except Adobe APP14.
  std::vector<TJpegMarker> JPEG_Markers;

  // Clears the EXIF fields (done at every read).
  void ResetEXIF() {
    EXIF_HasEXIFData = false;
    EXIF_Bitmap.reset();
    EXIF_Software.clear();
    EXIF_Raw.clear();
    EXIF_Orientation = 0;
  }
};

}  // namespace silbrix
