#pragma once
// The EXIF block (the TIFF structure inside a JPEG APP1 segment or a PNG
// eXIf chunk), read and built with exiv2.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "io/TIOParams.h"

namespace silbrix {

// Fills the EXIF fields of `params` from a block (EXIF_HasEXIFData, the raw
// block, EXIF_Software, EXIF_Bitmap turned upright, EXIF_Orientation) and
// returns the orientation it records (0 when none). A damaged block is
// ignored: the image stays readable, without EXIF data.
int ReadExif(const std::uint8_t* tiff, std::size_t size, TIOParams& params);

// Fills the EXIF fields from a file whose container exiv2 reads itself
// (TIFF, WebP, HEIF, camera raw, JPEG 2000), keeping the photo's own tags and
// leaving out what describes the container (strip layout, maker notes,
// embedded previews). Returns the orientation it records (0 when none); a
// file without readable EXIF data leaves the fields empty.
int ReadFileExif(const std::string& path, TIOParams& params);

// What a photographer reads off a photo's EXIF block, each empty when the
// block does not say: camera ("Make Model"), lens, date taken ("2023:01:02
// 03:04:05" as recorded) and exposure ("1/250 s, f/5.6, ISO 200, 35 mm",
// with the parts the block has).
struct TExifSummary {
  std::string camera, lens, date, exposure;
};
TExifSummary SummariseExif(const TIOParams& params);

// The block to write with an image of width x height: the source's block
// from EXIF_Raw with Software = EXIF_Software, the thumbnail EXIF_Bitmap as
// JPEG, Orientation 1 (the pixels are written upright) and the pixel
// dimensions of the written image. TIOError naming `path` if it cannot be
// built.
std::vector<std::uint8_t> BuildExif(const TIOParams& params, int width, int height, const std::string& path);

}  // namespace silbrix
