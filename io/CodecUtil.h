#pragma once
// Shared plumbing of the codecs: whole-file reads, bounded byte parsing, and
// writes that go through AtomicFile with every failure turned into TIOError.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "core/TIEBitmap.h"
#include "io/IOError.h"

namespace silbrix::codec {

// The whole file; TIOError naming it when it cannot be opened or read.
std::vector<std::uint8_t> ReadWholeFile(const std::string& path);

// At most the first `limit` bytes of the file; TIOError as ReadWholeFile.
std::vector<std::uint8_t> ReadFileHead(const std::string& path, std::size_t limit);

// Runs parse(bytes) on the file's first `head` bytes, which hold the header
// of nearly every file, and on the whole file when they were not enough. A
// parse that fails on part of a file proves nothing, so only its answer on
// the whole file counts.
template <class Parse>
void ParseFileHead(const std::string& path, std::size_t head, Parse&& parse) {
  const std::vector<std::uint8_t> first = ReadFileHead(path, head);
  if (first.size() < head) {
    parse(first);
    return;
  }
  try {
    parse(first);
    return;
  } catch (const TIOError&) {
  }
  parse(ReadWholeFile(path));
}

// The rows of a file's uncompressed pixel data, read front to back in
// blocks of about a megabyte: a reader converts each row straight into the
// image, with no copy of the whole file in memory.
class FileRows {
 public:
  // Rows of rowBytes bytes each, the first at byte `offset` of the file.
  FileRows(const std::string& path, std::uint64_t offset, std::size_t rowBytes);
  ~FileRows();
  FileRows(const FileRows&) = delete;
  FileRows& operator=(const FileRows&) = delete;
  // Bytes from the first row to the end of the file, for CheckDataSize.
  std::uint64_t BytesLeft() const { return left_; }
  // The next row, valid until the next call; TIOError "file is truncated"
  // when the file ends first.
  const std::uint8_t* Next();

 private:
  const std::string& path_;
  std::FILE* file_ = nullptr;
  std::size_t rowBytes_;
  std::uint64_t left_ = 0;
  std::vector<std::uint8_t> block_;
  std::size_t rows_ = 0, next_ = 0;  // rows in the block, the next one handed out
};

// Replaces path by exactly these bytes, or leaves it untouched.
void WriteWholeFile(const std::string& path, const std::uint8_t* data, std::size_t size);
inline void WriteWholeFile(const std::string& path, const std::vector<std::uint8_t>& data) {
  WriteWholeFile(path, data.data(), data.size());
}

// For libraries that open a path themselves: write(tempPath) fills a temporary
// file beside path, which then replaces path. Whatever write throws (and any
// AtomicFile failure) ends as TIOError, with the temporary file removed.
void WriteThroughTemp(const std::string& path, const std::function<void(const std::string& tempPath)>& write);

// The image as 24-bit: in itself when it already is, otherwise a converted
// copy kept in scratch. Throws TIOError for an empty image.
const TIEBitmap& As24(const TIEBitmap& in, TIEBitmap& scratch, const std::string& path);

// True when every pixel of a 24-bit image has r == g == b.
bool IsGray(const TIEBitmap& bmp24);

// Gray value of a pixel for deciding black or white in one-bit output.
inline bool IsWhite(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return r + g + b >= 3 * 128; }

// Sets bit x (MSB first) of a one-bit row.
inline void SetBit(std::uint8_t* row, int x, bool on) {
  const auto m = static_cast<std::uint8_t>(0x80u >> (x & 7));
  row[x >> 3] = on ? static_cast<std::uint8_t>(row[x >> 3] | m) : static_cast<std::uint8_t>(row[x >> 3] & ~m);
}
// Zeroes the bits after the last pixel of a one-bit row, so that inverted
// source bytes leave no stray bits in the padding.
inline void ClearTailBits(std::uint8_t* row, int width) {
  if (width & 7) row[width >> 3] &= static_cast<std::uint8_t>(0xFF00u >> (width & 7));
}
inline bool GetBit(const std::uint8_t* row, int x) { return (row[x >> 3] >> (7 - (x & 7))) & 1u; }

// Bounds-checked reading of a file held in memory; running past the end is
// reported as a truncated file.
class ByteReader {
 public:
  ByteReader(const std::vector<std::uint8_t>& data, const std::string& path) : data_(data), path_(path) {}
  std::size_t Pos() const { return pos_; }
  std::size_t Size() const { return data_.size(); }
  std::size_t Left() const { return data_.size() - pos_; }
  bool AtEnd() const { return pos_ >= data_.size(); }
  void Seek(std::size_t pos) {
    if (pos > data_.size()) Truncated();
    pos_ = pos;
  }
  void Skip(std::size_t n) {
    if (n > Left()) Truncated();
    pos_ += n;
  }
  const std::uint8_t* Take(std::size_t n) {
    if (n > Left()) Truncated();
    const std::uint8_t* p = data_.data() + pos_;
    pos_ += n;
    return p;
  }
  std::uint8_t U8() { return *Take(1); }
  std::uint16_t U16LE() {
    const std::uint8_t* p = Take(2);
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
  }
  std::uint32_t U32LE() {
    const std::uint8_t* p = Take(4);
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
  }
  std::int32_t S32LE() { return static_cast<std::int32_t>(U32LE()); }
  [[noreturn]] void Truncated() const { ThrowRead(path_, "file is truncated"); }
  const std::string& Path() const { return path_; }

 private:
  const std::vector<std::uint8_t>& data_;
  const std::string& path_;
  std::size_t pos_ = 0;
};

// Collects output in memory and hands it to AtomicFile in large pieces; in
// WriteStreamed, a block at a time.
class ByteWriter {
 public:
  ByteWriter() = default;
  explicit ByteWriter(std::function<void(const std::uint8_t*, std::size_t)> sink) : sink_(std::move(sink)) {
    buf_.reserve(kBlock);
  }
  void U8(std::uint8_t v) { buf_.push_back(v); }
  void U16LE(std::uint16_t v) {
    U8(static_cast<std::uint8_t>(v & 0xFF));
    U8(static_cast<std::uint8_t>(v >> 8));
  }
  void U32LE(std::uint32_t v) {
    U16LE(static_cast<std::uint16_t>(v & 0xFFFF));
    U16LE(static_cast<std::uint16_t>(v >> 16));
  }
  void Bytes(const void* p, std::size_t n) {
    const auto* b = static_cast<const std::uint8_t*>(p);
    buf_.insert(buf_.end(), b, b + n);
    if (sink_ && buf_.size() >= kBlock) Flush();
  }
  void Text(const std::string& s) { Bytes(s.data(), s.size()); }
  std::vector<std::uint8_t>& Buffer() { return buf_; }
  // Hands what is collected to the sink.
  void Flush() {
    if (sink_ && !buf_.empty()) sink_(buf_.data(), buf_.size());
    buf_.clear();
  }

 private:
  static constexpr std::size_t kBlock = 1 << 20;
  std::function<void(const std::uint8_t*, std::size_t)> sink_;
  std::vector<std::uint8_t> buf_;
};

// Writes path through AtomicFile from what write(out) appends to `out`, a
// block at a time: the file is never held in memory whole. Errors as
// WriteWholeFile.
void WriteStreamed(const std::string& path, const std::function<void(ByteWriter& out)>& write);

}  // namespace silbrix::codec
