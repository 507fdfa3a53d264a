#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "core/TIEBitmap.h"

namespace silbrix {

// Selection mask: one bit per pixel of the image, with its bounding
// rectangle in inclusive image coordinates. The program only makes
// rectangles, but the write-back honours any bit pattern.
class TIEMask {
 public:
  TIEMask() = default;
  TIEMask(int width, int height) { Allocate(width, height); }
  void Allocate(int width, int height);
  // Sets a filled rectangle (inclusive corners, clipped to the mask).
  void SelectRect(int x1, int y1, int x2, int y2);
  void Clear();
  bool IsEmpty() const { return x2_ < x1_ || y2_ < y1_; }
  bool GetPixel(int x, int y) const {
    return x >= 0 && y >= 0 && x < width_ && y < height_ &&
           ((bits_[static_cast<std::size_t>(y) * stride_ + (x >> 3)] >> (7 - (x & 7))) & 1);
  }
  void SetPixel(int x, int y, bool on);
  int X1() const { return x1_; }
  int Y1() const { return y1_; }
  int X2() const { return x2_; }
  int Y2() const { return y2_; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  // True when every pixel of the bounding rectangle is set.
  bool IsRectangle() const { return rect_; }

 private:
  void Recompute();
  int width_ = 0, height_ = 0;
  std::size_t stride_ = 0;
  std::vector<std::uint8_t> bits_;
  int x1_ = 0, y1_ = 0, x2_ = -1, y2_ = -1;
  bool rect_ = true;
};

// What a processor needs from whatever shows the image: the current image,
// the selection, a repaint and the image-change notification. The Qt view
// implements it for the window; TPlainImageHost serves tools and tests.
class TIEImageHost {
 public:
  virtual ~TIEImageHost() = default;
  // The current layer's bitmap, or nullptr when it holds none.
  virtual TIEBitmap* CurrentBitmap() = 0;
  virtual bool HasSelection() const = 0;
  virtual const TIEMask* SelectionMask() const = 0;
  // Removes the selection, as cropping to it does.
  virtual void Deselect() = 0;
  virtual int LayerIndex() const { return 0; }
  virtual int LayerCount() const { return 1; }
  // Repaint after a change.
  virtual void Update() = 0;
  // The image-change notification.
  virtual void ImageChange() = 0;
};

class TPlainImageHost : public TIEImageHost {
 public:
  TPlainImageHost() = default;
  TIEBitmap* CurrentBitmap() override { return hasBitmap_ ? &bitmap_ : nullptr; }
  bool HasSelection() const override { return selected_; }
  const TIEMask* SelectionMask() const override { return selected_ ? &mask_ : nullptr; }
  void Update() override { ++updates_; }
  void ImageChange() override { ++imageChanges_; }

  TIEBitmap& Bitmap() {
    hasBitmap_ = true;
    return bitmap_;
  }
  void RemoveBitmap() {
    bitmap_.Free();
    hasBitmap_ = false;
  }
  // Rectangular selection in inclusive image coordinates.
  void Select(int x1, int y1, int x2, int y2);
  void Deselect() override {
    selected_ = false;
    mask_.Clear();
  }
  int Updates() const { return updates_; }
  int ImageChanges() const { return imageChanges_; }

 private:
  TIEBitmap bitmap_;
  bool hasBitmap_ = true;
  bool selected_ = false;
  TIEMask mask_;
  int updates_ = 0;
  int imageChanges_ = 0;
};

}  // namespace silbrix
