#pragma once
// The channel histogram of a JPEG file counted on its rows as the reader
// decodes them, so that the chain's first statistics need no pass of their
// own over the decoded image.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>

#include "core/TIEBitmap.h"
#include "filters/TonalTables.h"
#include "io/JpegRows.h"

namespace silbrix {

// Counts, while alive, the rows of JPEG files read on this thread: on this
// thread as they come, or, made with `Beside`, on another thread that runs
// `CountBeside` while this one decodes. That thread also asks the system for
// the pages of the image ahead of the decoder, whose first touch of each new
// page would otherwise wait for the system.
class TDecodeCount {
 public:
  TDecodeCount();
  TDecodeCount(const TDecodeCount&) = delete;
  TDecodeCount& operator=(const TDecodeCount&) = delete;

  struct BesideTag {};
  static constexpr BesideTag Beside{};
  explicit TDecodeCount(BesideTag);

  // On the other thread, while this one reads: counts the rows decoded so
  // far, and in its idle moments runs `idle` until that returns false. Returns
  // once the image read is counted whole, or after `ReadEnded()`.
  void CountBeside(const std::function<bool()>& idle);
  // Tells CountBeside that the reading thread has finished reading (or
  // failed); a file that is not a JPEG gives no rows at all.
  void ReadEnded();

  // The histogram of `image` as ChannelHistograms24 counts it, when the rows
  // counted were one whole decoded image of its size (either way round, as
  // the reader turns by the EXIF orientation); nullptr otherwise: another
  // format was read, the read failed, or the image is not the one read.
  // With a count beside, only after CountBeside has returned.
  const tonal::ChannelHistograms* For(const TIEBitmap& image) const;

 private:
  void Rows(const TIEBitmap& image, int first, int count);
  void RowsBeside(const TIEBitmap& image, int first, int count);
  void Start(const TIEBitmap& image);
  // Pieces of work: rows from claimed_ up to ready_, counted into `into`,
  // and the image's pages (the thread beside, under busy_), ahead of the
  // decoder or `anyway`. False when there was none.
  bool RowsPiece(tonal::ChannelHistograms& into);
  bool PagesPiece(bool anyway);
  // Takes the rest of the image from the thread beside and waits for the
  // rows it is counting; `whole` counts that rest here.
  void Close(bool whole);
  void Count(const TIEBitmap& image, int from, int to);

  tonal::ChannelHistograms total_{};
  int width_ = 0;
  int height_ = 0;
  int rows_ = 0;  // rows of the image being read handed over so far
  int counted_ = 0;  // rows of it counted so far
  bool done_ = false;  // total_ holds the image read last

  // The count beside: rows below ready_ may be taken; each thread takes
  // the rows from claimed_ on in pieces, the thread beside under busy_ so
  // that the reader, having taken the rest, knows when it is done with the
  // image. The thread beside adds to its own histogram.
  const TIEBitmap* image_ = nullptr;
  std::atomic<int> ready_{0};
  std::atomic<int> claimed_{0};
  std::atomic<int> signal_{0};  // moves on each time there is news for the thread beside
  std::atomic<bool> finishing_{false};  // every row is decoded; the reader counts too
  std::atomic<bool> closed_{false};  // the image is counted whole or given up
  std::atomic<bool> ended_{false};
  std::mutex busy_;
  tonal::ChannelHistograms besideTotal_{};
  // The image's pixels, whose pages the thread beside asks for up to
  // pagesAt_ (under busy_).
  std::uint8_t* pixels_ = nullptr;
  std::size_t pixelBytes_ = 0;
  std::size_t rowBytes_ = 0;
  std::size_t pagesAt_ = 0;

  jpeg::TDecodedRowsWatch watch_;
};

}  // namespace silbrix
