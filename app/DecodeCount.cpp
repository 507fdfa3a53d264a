#include "app/DecodeCount.h"

#include <algorithm>

#include "filters/EnhanceMemory.h"

namespace silbrix {

TDecodeCount::TDecodeCount()
    : watch_([this](const TIEBitmap& image, int first, int count) { Rows(image, first, count); }) {}

TDecodeCount::TDecodeCount(BesideTag)
    : watch_([this](const TIEBitmap& image, int first, int count) { RowsBeside(image, first, count); }) {}

void TDecodeCount::Rows(const TIEBitmap& image, int first, int count) {
  if (count == 0 && first != 0) {  // the read failed
    rows_ = -1;
    done_ = false;
    return;
  }
  if (first == 0) {
    total_ = {};
    width_ = image.Width();
    height_ = image.Height();
    rows_ = 0;
    counted_ = 0;
    done_ = false;
    if (count == 0) return;
  }
  // Rows arrive in order; anything else is not a reading this class knows.
  if (first != rows_ || image.Width() != width_ || image.Height() != height_ || image.PixelFormat() != ie24RGB) {
    rows_ = -1;
    return;
  }
  rows_ += count;
  // The rows just written are read back markedly slower than rows one
  // call old (measured: a count right behind the decoder cost more than a
  // pass of its own afterwards), so each call counts the rows of the one
  // before, and the last call the rest.
  const int upTo = rows_ == height_ ? rows_ : first;
  Count(image, counted_, upTo);
  counted_ = upTo;
  done_ = counted_ == height_;
}

void TDecodeCount::Start(const TIEBitmap& image) {
  if (image_ && !closed_.load()) Close(false);
  {
    const std::lock_guard<std::mutex> lock(busy_);
    image_ = &image;
    width_ = image.Width();
    height_ = image.Height();
    rows_ = 0;
    done_ = false;
    total_ = {};
    besideTotal_ = {};
    finishing_.store(false);
    ready_.store(0);
    claimed_.store(0);
    closed_.store(false);
    const bool pixels = image.PixelFormat() == ie24RGB && height_ > 0 && width_ > 0;
    // The pages change nothing the reader sees: asking for a page only
    // spares the fault of its first write.
    pixels_ = pixels ? const_cast<std::uint8_t*>(image.GetScanLine(0)) : nullptr;
    rowBytes_ = image.RowLen();
    pixelBytes_ = pixels ? rowBytes_ * static_cast<std::size_t>(height_) : 0;
    pagesAt_ = 0;
  }
  signal_.fetch_add(1, std::memory_order_release);
  signal_.notify_one();
}

void TDecodeCount::RowsBeside(const TIEBitmap& image, int first, int count) {
  if (count == 0) {
    if (first == 0)
      Start(image);
    else if (image_)
      Close(false);
    return;
  }
  if (first == 0 && (closed_.load() || &image != image_)) Start(image);
  if (closed_.load()) return;
  if (first != rows_ || &image != image_ || image.Width() != width_ || image.Height() != height_ ||
      image.PixelFormat() != ie24RGB) {
    Close(false);
    return;
  }
  rows_ += count;
  if (rows_ == height_) {
    Close(true);
    return;
  }
  // As on one thread, the rows of the call before; the rows just written
  // are still in this core's cache.
  ready_.store(first, std::memory_order_release);
  signal_.fetch_add(1, std::memory_order_release);
  signal_.notify_one();
}

void TDecodeCount::Close(bool whole) {
  if (whole) {
    // The rows not counted yet go to both threads: this one takes pieces
    // beside the thread beside, which now counts before anything else.
    finishing_.store(true);
    ready_.store(height_, std::memory_order_release);
    signal_.fetch_add(1, std::memory_order_release);
    signal_.notify_one();
    while (RowsPiece(total_)) {
    }
  } else {
    claimed_.store(height_);
  }
  {
    // The thread beside works under busy_: once it is ours, the rows it
    // took are counted, and it takes no more and asks for no more pages.
    const std::lock_guard<std::mutex> lock(busy_);
    if (whole)
      for (std::size_t c = 0; c < 3; ++c)
        for (std::size_t v = 0; v < 256; ++v) total_[c][v] += besideTotal_[c][v];
    done_ = whole;
    pixels_ = nullptr;
    closed_.store(true);
  }
  signal_.fetch_add(1, std::memory_order_release);
  signal_.notify_one();
}

bool TDecodeCount::RowsPiece(tonal::ChannelHistograms& into) {
  // A few rows: the reader's last call, which waits for the piece in hand
  // beside, hardly waits.
  constexpr int kRows = 32;
  const int ready = ready_.load(std::memory_order_acquire);
  int from = claimed_.load();
  while (from < ready) {
    const int to = std::min(ready, from + kRows);
    if (claimed_.compare_exchange_weak(from, to)) {
      tonal::AddChannelCounts24(*image_, from, to, into);
      return true;
    }
  }
  return false;
}

bool TDecodeCount::PagesPiece(bool anyway) {
  // A few megabytes, for the same reason; this far ahead of the decoder
  // the decoder does not reach a page not asked for while the thread beside
  // does other work.
  constexpr std::size_t kPages = 2u << 20;
  constexpr std::size_t kAhead = 8u << 20;
  if (!pixels_) return false;
  // Pages the decoder has written already came with their faults.
  const std::size_t decoded = static_cast<std::size_t>(ready_.load(std::memory_order_acquire)) * rowBytes_;
  pagesAt_ = std::max(pagesAt_, decoded);
  if (pagesAt_ >= pixelBytes_ || (!anyway && pagesAt_ >= decoded + kAhead)) return false;
  const std::size_t n = std::min(kPages, pixelBytes_ - pagesAt_);
  PopulateEnhanceMemory(pixels_ + pagesAt_, n);
  pagesAt_ += n;
  return true;
}

void TDecodeCount::CountBeside(const std::function<bool()>& idle) {
  bool idleLeft = static_cast<bool>(idle);
  for (;;) {
    const int seen = signal_.load(std::memory_order_acquire);
    if (closed_.load() || ended_.load()) return;
    // The decoder's next pages first: a fault there holds up the reading,
    // which runs on one thread. Then, while the reader decodes, the other
    // memory that `idle` asks for, whose faults would hold up both threads
    // later, and the rows; once the reader has decoded them all, the rows
    // before anything else, as it waits for their count.
    bool worked;
    {
      const std::lock_guard<std::mutex> lock(busy_);
      worked = !closed_.load() && image_ && PagesPiece(false);
    }
    if (worked) continue;
    if (idleLeft && !finishing_.load()) {
      idleLeft = idle();
      if (idleLeft) continue;
    }
    {
      const std::lock_guard<std::mutex> lock(busy_);
      worked = !closed_.load() && image_ && (RowsPiece(besideTotal_) || PagesPiece(true));
    }
    if (!worked) signal_.wait(seen, std::memory_order_acquire);
  }
}

void TDecodeCount::ReadEnded() {
  ended_.store(true);
  signal_.fetch_add(1, std::memory_order_release);
  signal_.notify_one();
}

void TDecodeCount::Count(const TIEBitmap& image, int from, int to) {
  tonal::AddChannelCounts24(image, from, to, total_);
}

const tonal::ChannelHistograms* TDecodeCount::For(const TIEBitmap& image) const {
  if (!done_ || image.PixelFormat() != ie24RGB) return nullptr;
  const bool same = image.Width() == width_ && image.Height() == height_;
  const bool turned = image.Width() == height_ && image.Height() == width_;
  return same || turned ? &total_ : nullptr;
}

}  // namespace silbrix
