/*
 * Implements the image buffer: format names and bit depths, row lengths, allocation, whole-image
 * copy and rectangle copy. Every allocation goes through AllocateFrom, which checks the size,
 * releases the old storage, sets the geometry and then puts the pixels either in a malloc'd block
 * (mem_) or in a mapped temporary file (file_), chosen by comparing the byte size with
 * minFileSize_. data_ always points into whichever of the two owns the pixels. Release drops the
 * storage but keeps the geometry, while Free also resets the geometry to an empty ieNull image.
 */
#include "core/TIEBitmap.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>

#include "core/ImageLimits.h"
#include "core/Platform.h"

namespace silbrix {

namespace {
// Deleter for mem_, matching the malloc and calloc in AllocateFrom. It is a plain function
// pointer, so every constructor has to pass it in.
void FreeBytes(std::uint8_t* p) { std::free(p); }
}  // namespace

// The table is read by enum value, so its order follows the enumerators; any value outside 0 to
// kPixelFormatCount - 1 gives "unknown".
const char* PixelFormatName(TIEPixelFormat pf) {
  static const char* const names[kPixelFormatCount] = {"ieNull", "ie1g",     "ie8p",    "ie8g",     "ie16g",  "ie24RGB",
                                                       "ie32f",  "ieCMYK",   "ie48RGB", "ieCIELab", "ie32RGB"};
  return (pf >= 0 && pf < kPixelFormatCount) ? names[pf] : "unknown";
}

// ieNull and any value not listed give 0, which makes RowLenFor return 0 and the allocation empty.
int BitsPerPixel(TIEPixelFormat pf) {
  switch (pf) {
    case ie1g: return 1;
    case ie8p:
    case ie8g: return 8;
    case ie16g: return 16;
    case ie24RGB:
    case ieCIELab: return 24;
    case ie32f:
    case ieCMYK:
    case ie32RGB: return 32;
    case ie48RGB: return 48;
    case ieNull: break;
  }
  return 0;
}

// If the platform reports 0 bytes of memory, the threshold is 33554432 bytes. Otherwise it is
// memory / 1.1, so for example 11000000000 bytes gives 10000000000. The static is initialised
// once, even with several threads.
std::int64_t TIEBitmap::DefaultMinFileSize() {
  // Computed once: the machine's memory does not change while we run.
  static const std::int64_t value = [] {
    std::uint64_t mem = platform::PhysicalMemory();
    if (mem == 0) return std::int64_t{33554432};
    return static_cast<std::int64_t>(static_cast<long double>(mem) / 1.1L);
  }();
  return value;
}

TIEBitmap::TIEBitmap() : mem_(nullptr, FreeBytes), minFileSize_(DefaultMinFileSize()) {}

TIEBitmap::TIEBitmap(int width, int height, TIEPixelFormat pf) : TIEBitmap() { Allocate(width, height, pf); }

TIEBitmap::~TIEBitmap() = default;

// Delegating to the default constructor first gives mem_ its deleter and a threshold before the
// move assignment runs.
TIEBitmap::TIEBitmap(TIEBitmap&& o) noexcept : TIEBitmap() { *this = std::move(o); }

// Assigning mem_ and file_ frees this object's previous storage. data_ is a raw copy, so the
// source's pointer is cleared to leave it as an empty image, while it keeps its threshold and
// palette.
TIEBitmap& TIEBitmap::operator=(TIEBitmap&& o) noexcept {
  if (this == &o) return *this;
  width_ = o.width_;
  height_ = o.height_;
  pf_ = o.pf_;
  rowLen_ = o.rowLen_;
  data_ = o.data_;
  mem_ = std::move(o.mem_);
  file_ = std::move(o.file_);
  minFileSize_ = o.minFileSize_;
  palette_ = o.palette_;
  o.width_ = o.height_ = 0;
  o.pf_ = ieNull;
  o.rowLen_ = 0;
  o.data_ = nullptr;
  return *this;
}

// Bits are rounded up to a multiple of 32 and then turned into bytes. For example, width 3 in
// ie24RGB is 72 bits, which becomes 3 words, or 12 bytes; width 10 in ie1g becomes 4 bytes. The
// 64-bit product keeps wide rows from overflowing int.
std::size_t TIEBitmap::RowLenFor(int width, TIEPixelFormat pf) {
  if (width <= 0) return 0;
  const std::uint64_t bits = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(BitsPerPixel(pf));
  return static_cast<std::size_t>((bits + 31) / 32 * 4);
}

void TIEBitmap::Release() {
  mem_.reset();
  file_.reset();
  data_ = nullptr;
}

void TIEBitmap::Free() {
  Release();
  width_ = height_ = 0;
  rowLen_ = 0;
  pf_ = ieNull;
}

void TIEBitmap::Allocate(int width, int height, TIEPixelFormat pf) { AllocateFrom(width, height, pf, nullptr); }

// Size checks run before Release, so a rejected size throws with the old image still intact.
// `initial` must hold `size` bytes in this row layout. If malloc fails, the old pixels are already
// gone, and the object is reset to empty before bad_alloc is thrown.
void TIEBitmap::AllocateFrom(int width, int height, TIEPixelFormat pf, const std::uint8_t* initial) {
  if (width < 0 || height < 0) throw std::invalid_argument("negative image size");
  limits::CheckPixelCount(width, height);
  Release();
  const std::size_t rowLen = RowLenFor(width, pf);
  const std::uint64_t rows = static_cast<std::uint64_t>(height);
  if (rowLen != 0 && rows > std::numeric_limits<std::size_t>::max() / rowLen)
    throw std::length_error("image too large");
  const std::size_t size = rowLen * static_cast<std::size_t>(rows);
  width_ = width;
  height_ = height;
  pf_ = pf;
  rowLen_ = rowLen;
  palette_ = {};
  if (size == 0) return;
  // The comparison is strictly greater, so a size equal to the threshold stays in memory, and a
  // threshold of 0 sends every non-empty buffer to a file.
  if (static_cast<std::int64_t>(size) > minFileSize_) {
    try {
      file_ = std::make_unique<platform::MappedTempFile>(size, initial);
      data_ = file_->Data();
      return;
    } catch (const std::exception&) {
      // No temporary file: the buffer stays in memory instead.
      file_.reset();
    }
  }
  // calloc hands out zeroed pages lazily for large blocks; pixels that are
  // about to be copied in need no zeroing.
  mem_.reset(static_cast<std::uint8_t*>(initial ? std::malloc(size) : std::calloc(size, 1)));
  if (!mem_) {
    width_ = height_ = 0;
    rowLen_ = 0;
    pf_ = ieNull;
    throw std::bad_alloc();
  }
  data_ = mem_.get();
  if (initial) std::memcpy(data_, initial, size);
}

// A block is reused only when it is in memory and has the same row length and height, and
// therefore the same byte size. Width or format may still differ: ie24RGB at widths 3 and 4 both
// have 12-byte rows. A file-backed destination is always reallocated.
void TIEBitmap::Assign(const TIEBitmap& src) {
  if (&src == this) return;
  // Same geometry in memory: the block is kept and overwritten instead of
  // freeing it and faulting in a new one (undo restores the same size again
  // and again).
  const bool reuse = mem_ && !file_ && RowLenFor(src.width_, src.pf_) == rowLen_ && src.height_ == height_;
  if (reuse) {
    width_ = src.width_;
    pf_ = src.pf_;
    if (src.DataSize()) std::memcpy(data_, src.data_, src.DataSize());
  } else {
    AllocateFrom(src.width_, src.height_, src.pf_, src.data_);
  }
  palette_ = src.palette_;
}

// The format check runs before the empty-rectangle return, so differing formats throw even for w =
// 0. memmove allows src to be this object with overlapping rectangles.
void TIEBitmap::CopyRectFrom(const TIEBitmap& src, int sx, int sy, int dx, int dy, int w, int h) {
  if (src.pf_ != pf_) throw std::invalid_argument("CopyRectFrom: pixel formats differ");
  if (w <= 0 || h <= 0) return;
  if (sx < 0 || sy < 0 || dx < 0 || dy < 0 || sx + w > src.width_ || sy + h > src.height_ || dx + w > width_ ||
      dy + h > height_)
    throw std::out_of_range("CopyRectFrom: rectangle outside the image");
  if (pf_ == ie8p) palette_ = src.palette_;
  const int bpp = BitsPerPixel(pf_);
  // Every byte-aligned format is copied one row at a time; only ie1g, with 1 bit per pixel,
  // reaches the bit loop.
  if (bpp % 8 == 0) {
    const std::size_t bytes = static_cast<std::size_t>(bpp / 8);
    for (int y = 0; y < h; ++y)
      std::memmove(GetScanLine(dy + y) + dx * bytes, src.GetScanLine(sy + y) + sx * bytes, w * bytes);
    return;
  }
  // 1-bit pixels: bit by bit, most significant bit first.
  for (int y = 0; y < h; ++y) {
    const std::uint8_t* s = src.GetScanLine(sy + y);
    std::uint8_t* d = GetScanLine(dy + y);
    for (int x = 0; x < w; ++x) {
      const int si = sx + x, di = dx + x;
      // For pixel 10, the bit is in byte 10 >> 3 = 1 at position 7 - 2 = 5, so the mask is 0x20.
      const bool bit = (s[si >> 3] >> (7 - (si & 7))) & 1;
      const std::uint8_t m = static_cast<std::uint8_t>(0x80 >> (di & 7));
      d[di >> 3] = bit ? (d[di >> 3] | m) : (d[di >> 3] & ~m);
    }
  }
}

}  // namespace silbrix
