/*
 * Keeps the selection mask's bits together with its cached bounding rectangle and rectangle flag:
 * each change of bits ends in Recompute, which rescans every pixel. TPlainImageHost::Select
 * reallocates the mask to the bitmap's size first, so a new selection replaces the old one.
 */
#include "core/ImageHost.h"

#include <algorithm>

namespace silbrix {

void TIEMask::Allocate(int width, int height) {
  width_ = std::max(width, 0);
  height_ = std::max(height, 0);
  // Rows start on byte boundaries: a width of 10 takes 2 bytes per row.
  stride_ = static_cast<std::size_t>((width_ + 7) / 8);
  bits_.assign(stride_ * static_cast<std::size_t>(height_), 0);
  x1_ = y1_ = 0;
  x2_ = y2_ = -1;
  rect_ = true;
}

void TIEMask::Clear() { Allocate(width_, height_); }

void TIEMask::SetPixel(int x, int y, bool on) {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
  std::uint8_t& b = bits_[static_cast<std::size_t>(y) * stride_ + (x >> 3)];
  const auto m = static_cast<std::uint8_t>(0x80 >> (x & 7));
  b = on ? (b | m) : (b & ~m);
  Recompute();
}

void TIEMask::SelectRect(int x1, int y1, int x2, int y2) {
  if (x1 > x2) std::swap(x1, x2);
  if (y1 > y2) std::swap(y1, y2);
  x1 = std::max(x1, 0);
  y1 = std::max(y1, 0);
  x2 = std::min(x2, width_ - 1);
  y2 = std::min(y2, height_ - 1);
  for (int y = y1; y <= y2; ++y)
    for (int x = x1; x <= x2; ++x)
      bits_[static_cast<std::size_t>(y) * stride_ + (x >> 3)] |= static_cast<std::uint8_t>(0x80 >> (x & 7));
  Recompute();
}

void TIEMask::Recompute() {
  x1_ = width_;
  y1_ = height_;
  x2_ = y2_ = -1;
  std::size_t count = 0;
  for (int y = 0; y < height_; ++y)
    for (int x = 0; x < width_; ++x)
      if (GetPixel(x, y)) {
        x1_ = std::min(x1_, x);
        x2_ = std::max(x2_, x);
        y1_ = std::min(y1_, y);
        y2_ = std::max(y2_, y);
        ++count;
      }
  // With no pixel set, the bounds return to 0, 0, -1, -1, which IsEmpty reports as empty.
  if (x2_ < 0) {
    x1_ = y1_ = 0;
    rect_ = true;
    return;
  }
  // Set pixels at (0,0) and (1,1) give a 2 by 2 box but a count of 2, so the selection is not a
  // rectangle.
  rect_ = count == static_cast<std::size_t>(x2_ - x1_ + 1) * static_cast<std::size_t>(y2_ - y1_ + 1);
}

void TPlainImageHost::Select(int x1, int y1, int x2, int y2) {
  mask_.Allocate(bitmap_.Width(), bitmap_.Height());
  mask_.SelectRect(x1, y1, x2, y2);
  selected_ = true;
}

}  // namespace silbrix
