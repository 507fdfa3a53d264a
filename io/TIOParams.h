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
