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
  // Counted in a local table: the compiler cannot tell a member's counters
  // from the byte rows they count and would reload every sample after each
  // increment. 32-bit counters hold 16 rows of any width JPEG allows.
  const int w = width_;
  for (int block = from; block < to; block += 16) {
    std::array<std::array<std::uint32_t, 256>, 6> part{};
    for (int y = block; y < std::min(block + 16, to); ++y) {
      const TRGB* p = image.Row24(y);
      int x = 0;
      for (; x + 2 <= w; x += 2) {
        ++part[0][p[x].b];
        ++part[1][p[x].g];
        ++part[2][p[x].r];
        ++part[3][p[x + 1].b];
        ++part[4][p[x + 1].g];
        ++part[5][p[x + 1].r];
      }
      for (; x < w; ++x) {
        ++part[0][p[x].b];
        ++part[1][p[x].g];
        ++part[2][p[x].r];
      }
    }
    for (std::size_t c = 0; c < 3; ++c)
      for (std::size_t v = 0; v < 256; ++v) total_[c][v] += std::uint64_t{part[c][v]} + part[c + 3][v];
  }
}

const tonal::ChannelHistograms* TDecodeCount::For(const TIEBitmap& image) const {
  if (!done_ || image.PixelFormat() != ie24RGB) return nullptr;
  const bool same = image.Width() == width_ && image.Height() == height_;
  const bool turned = image.Width() == height_ && image.Height() == width_;
  return same || turned ? &total_ : nullptr;
}

}  // namespace silbrix
