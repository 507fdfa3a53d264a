#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/PixelFormat.h"

namespace silbrix {

namespace platform {
class MappedTempFile;
}

// The image buffer: Width x Height pixels of one TIEPixelFormat, row 0 at the
// top, each row padded to a multiple of 4 bytes. Pixel data live in memory or,
// above the minimum-file-size threshold, in a mapped temporary file.
class TIEBitmap {
 public:
  TIEBitmap();
  TIEBitmap(int width, int height, TIEPixelFormat pf);
  ~TIEBitmap();
  TIEBitmap(const TIEBitmap&) = delete;
  TIEBitmap& operator=(const TIEBitmap&) = delete;
  TIEBitmap(TIEBitmap&&) noexcept;
  TIEBitmap& operator=(TIEBitmap&&) noexcept;

  int Width() const { return width_; }
  int Height() const { return height_; }
  TIEPixelFormat PixelFormat() const { return pf_; }
  bool Empty() const { return width_ <= 0 || height_ <= 0 || pf_ == ieNull; }

  // Bytes of one row including the padding.
  std::size_t RowLen() const { return rowLen_; }
  static std::size_t RowLenFor(int width, TIEPixelFormat pf);

  // Address of the first byte of a row. Valid until the buffer is
  // reallocated; callers still treat it as valid for one row at a time.
  std::uint8_t* GetScanLine(int row) { return data_ + static_cast<std::size_t>(row) * rowLen_; }
  const std::uint8_t* GetScanLine(int row) const { return data_ + static_cast<std::size_t>(row) * rowLen_; }
  TRGB* Row24(int row) { return reinterpret_cast<TRGB*>(GetScanLine(row)); }
  const TRGB* Row24(int row) const { return reinterpret_cast<const TRGB*>(GetScanLine(row)); }

  // Minimum file size: pixel data larger than this go to a temporary file.
  // A new buffer starts with the machine's memory / 1.1.
  std::int64_t MinFileSize() const { return minFileSize_; }
  void SetMinFileSize(std::int64_t bytes) { minFileSize_ = bytes; }
  static std::int64_t DefaultMinFileSize();
  bool IsInFile() const { return file_ != nullptr; }

  // Allocates zeroed pixels (black, or palette index 0); old data are freed.
  void Allocate(int width, int height, TIEPixelFormat pf);
  void Free();
  // Copy of the whole image, pixel format and palette included.
  void Assign(const TIEBitmap& src);
  // Copies a w x h rectangle from src at (sx, sy) to this at (dx, dy); both
  // must have the same pixel format and the rectangle must lie in both.
  void CopyRectFrom(const TIEBitmap& src, int sx, int sy, int dx, int dy, int w, int h);
  // Converts in place to another pixel format; the picture stays the same as
  // far as the target format can show it.
  void ConvertTo(TIEPixelFormat pf);

  // Palette of ie8p images.
  std::array<TRGB, 256>& Palette() { return palette_; }
  const std::array<TRGB, 256>& Palette() const { return palette_; }

  std::size_t DataSize() const { return rowLen_ * static_cast<std::size_t>(height_ > 0 ? height_ : 0); }

 private:
  void Release();
  // Allocation with the pixels taken from `initial` (same geometry).
  void AllocateFrom(int width, int height, TIEPixelFormat pf, const std::uint8_t* initial);

  int width_ = 0;
  int height_ = 0;
  TIEPixelFormat pf_ = ieNull;
  std::size_t rowLen_ = 0;
  std::uint8_t* data_ = nullptr;
  std::unique_ptr<std::uint8_t, void (*)(std::uint8_t*)> mem_;
  std::unique_ptr<platform::MappedTempFile> file_;
  std::int64_t minFileSize_;
  std::array<TRGB, 256> palette_{};
};

}  // namespace silbrix
