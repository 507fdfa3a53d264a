#include "app/DecodeCount.h"

#include <algorithm>

namespace silbrix {

TDecodeCount::TDecodeCount()
    : watch_([this](const TIEBitmap& image, int first, int count) { Rows(image, first, count); }) {}

void TDecodeCount::Rows(const TIEBitmap& image, int first, int count) {
  if (first == 0) {
    total_ = {};
    width_ = image.Width();
    height_ = image.Height();
    rows_ = 0;
    counted_ = 0;
    done_ = false;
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
