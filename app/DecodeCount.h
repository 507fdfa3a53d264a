#pragma once
// The channel histogram of a JPEG file counted on its rows as the reader
// decodes them, so that the chain's first statistics need no pass of their
// own over the decoded image.
#include <array>
#include <cstdint>

#include "core/TIEBitmap.h"
#include "filters/TonalTables.h"
#include "io/JpegRows.h"

namespace silbrix {

// Counts, while alive, the rows of JPEG files read on this thread.
class TDecodeCount {
 public:
  TDecodeCount();
  TDecodeCount(const TDecodeCount&) = delete;
  TDecodeCount& operator=(const TDecodeCount&) = delete;

  // The histogram of `image` as ChannelHistograms24 counts it, when the rows
  // counted were one whole decoded image of its size (either way round, as
  // the reader turns by the EXIF orientation); nullptr otherwise: another
  // format was read, the read failed, or the image is not the one read.
  const tonal::ChannelHistograms* For(const TIEBitmap& image) const;

 private:
  void Rows(const TIEBitmap& image, int first, int count);
  void Count(const TIEBitmap& image, int from, int to);

  tonal::ChannelHistograms total_{};
  int width_ = 0;
  int height_ = 0;
  int rows_ = 0;  // rows of the image being read handed over so far
  int counted_ = 0;  // rows of it counted so far
  bool done_ = false;  // total_ holds the image read last
  jpeg::TDecodedRowsWatch watch_;
};

}  // namespace silbrix
