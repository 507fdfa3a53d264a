#pragma once
// A look at a JPEG file's rows as the reader decodes them, for a caller that
// gathers statistics of the image while its rows are still in cache instead
// of in a pass of its own afterwards.
#include <functional>

#include "core/TIEBitmap.h"

namespace silbrix::jpeg {

// Rows first .. first + count - 1 of `image` (ie24RGB, in the file's stored
// orientation, before any EXIF turn), just decoded. Calls with count == 0
// carry news of the image as a whole: first == 0, a new image, its memory
// taken and no row decoded yet; first == -1, the read failed, and the rows
// reported since the start are about to go.
using TRowsDecoded = std::function<void(const TIEBitmap& image, int first, int count)>;

// While alive, every JPEG file read on this thread (the file codec only; an
// EXIF thumbnail or a JPEG inside another format is not reported) reports
// its rows to `rows`. Watches nest: the innermost one sees the rows.
class TDecodedRowsWatch {
 public:
  explicit TDecodedRowsWatch(TRowsDecoded rows);
  ~TDecodedRowsWatch();
  TDecodedRowsWatch(const TDecodedRowsWatch&) = delete;
  TDecodedRowsWatch& operator=(const TDecodedRowsWatch&) = delete;

 private:
  TRowsDecoded rows_;
  const TRowsDecoded* outer_;
};

}  // namespace silbrix::jpeg
