/*
 * Reads files into memory whole or in part, streams fixed-size rows of pixel data from disk, and
 * sends every write through platform::AtomicFile inside Guarded, so a writer's failure reaches the
 * caller as a TIOError naming the target. Reads check the path with CheckOrdinaryInput before
 * opening it, and report open and read failures through ThrowRead. FileRows keeps one open FILE
 * and a reusable block, handing out rows until the block runs dry and then refilling it. As24 and
 * IsGray prepare images for encoders that take 24-bit pixels.
 */
#include "io/CodecUtil.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>

#include "core/Platform.h"

namespace silbrix::codec {

std::vector<std::uint8_t> ReadWholeFile(const std::string& path) {
  CheckOrdinaryInput(path);
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!f) ThrowRead(path, std::strerror(errno));
  std::vector<std::uint8_t> data;
  std::uint8_t chunk[65536];
  for (;;) {
    const std::size_t n = std::fread(chunk, 1, sizeof chunk, f.get());
    data.insert(data.end(), chunk, chunk + n);
    // Reading stops at the first short chunk; ferror afterwards tells end of file apart from a
    // failed read.
    if (n < sizeof chunk) break;
  }
  if (std::ferror(f.get())) ThrowRead(path, "read error");
  return data;
}

std::vector<std::uint8_t> ReadFileHead(const std::string& path, std::size_t limit) {
  CheckOrdinaryInput(path);
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!f) ThrowRead(path, std::strerror(errno));
  std::vector<std::uint8_t> data(limit);
  const std::size_t n = std::fread(data.data(), 1, limit, f.get());
  if (std::ferror(f.get())) ThrowRead(path, "read error");
  // The buffer is sized for the full limit and then cut to what fread delivered, so a 100-byte
  // file read with limit 256 gives 100 bytes.
  data.resize(n);
  return data;
}

namespace {

// AtomicFile reports with std::runtime_error, libraries with anything; the
// caller of a writer sees one kind of error that names the target.
template <class F>
void Guarded(const std::string& path, F&& f) {
  try {
    f();
  } catch (const TIOError&) {
    throw;
  } catch (const std::exception& e) {
    const std::string what = e.what();
    // A message that already names the path is rethrown as TIOError with its text unchanged; any
    // other message goes to ThrowWrite together with the path.
    if (what.find(path) != std::string::npos) throw TIOError(what);
    ThrowWrite(path, what);
  }
}

}  // namespace

void WriteWholeFile(const std::string& path, const std::uint8_t* data, std::size_t size) {
  // Commit runs only after every byte is written; if Write throws, the AtomicFile is never
  // committed and Guarded turns the error into TIOError.
  Guarded(path, [&] {
    platform::AtomicFile file(path);
    file.Write(data, size);
    file.Commit();
  });
}

void WriteStreamed(const std::string& path, const std::function<void(ByteWriter&)>& write) {
  Guarded(path, [&] {
    platform::AtomicFile file(path);
    ByteWriter out([&](const std::uint8_t* data, std::size_t size) { file.Write(data, size); });
    write(out);
    // Flush hands the last partial block to the file before Commit; without it, bytes still below
    // the block size would never reach the file.
    out.Flush();
    file.Commit();
  });
}

FileRows::FileRows(const std::string& path, std::uint64_t offset, std::size_t rowBytes)
    : path_(path), rowBytes_(rowBytes == 0 ? 1 : rowBytes) {
  CheckOrdinaryInput(path);
  std::error_code ec;
  const std::uint64_t size = std::filesystem::file_size(path, ec);
  if (ec) ThrowRead(path, ec.message());
  file_ = std::fopen(path.c_str(), "rb");
  if (!file_) ThrowRead(path, std::strerror(errno));
  if (offset > size) {
    // The constructor closes the file itself before throwing, because a constructor that throws
    // gets no destructor call.
    std::fclose(file_);
    ThrowRead(path, "file is truncated");
  }
  left_ = size - offset;
  // Offsets of the formats read this way stay far below 2 GB.
  if (offset > 0x7FFFFFFFu || std::fseek(file_, static_cast<long>(offset), SEEK_SET) != 0) {
    std::fclose(file_);
    ThrowRead(path, "cannot seek to the pixel data");
  }
  std::setvbuf(file_, nullptr, _IONBF, 0);  // the block is the buffer
  // The block holds as many whole rows as fit in 1 MiB, at least one: rows of 3000 bytes give 349
  // rows, 1,047,000 bytes, and a 2 MB row gives a block of that single row.
  const std::size_t perBlock = std::max<std::size_t>(1, (std::size_t{1} << 20) / rowBytes_);
  block_.resize(perBlock * rowBytes_);
}

FileRows::~FileRows() {
  if (file_) std::fclose(file_);
}

const std::uint8_t* FileRows::Next() {
  // The block is refilled only once all its rows are handed out; rows_ and next_ both start at 0,
  // so the first call reads.
  if (next_ == rows_) {
    const std::size_t got = std::fread(block_.data(), 1, block_.size(), file_);
    if (std::ferror(file_)) ThrowRead(path_, "read error");
    // For example, 1000 bytes read with 300-byte rows give 3 rows, and the fseek below steps back
    // over the 100 leftover bytes.
    rows_ = got / rowBytes_;
    next_ = 0;
    if (rows_ == 0) ThrowRead(path_, "file is truncated");
    // A partial row at the end of the file is read again, and found short,
    // when its turn comes.
    if (got % rowBytes_ != 0) std::fseek(file_, -static_cast<long>(got % rowBytes_), SEEK_CUR);
  }
  return block_.data() + (next_++) * rowBytes_;
}

void WriteThroughTemp(const std::string& path, const std::function<void(const std::string&)>& write) {
  Guarded(path, [&] {
    platform::AtomicFile file(path);
    write(file.TempPath());
    file.Commit();
  });
}

// The returned reference may point into scratch, so the caller must keep scratch alive while using
// it.
const TIEBitmap& As24(const TIEBitmap& in, TIEBitmap& scratch, const std::string& path) {
  if (in.Empty()) ThrowWrite(path, "the image is empty");
  if (in.PixelFormat() == ie24RGB) return in;
  scratch.Assign(in);
  scratch.ConvertTo(ie24RGB);
  return scratch;
}

bool IsGray(const TIEBitmap& bmp) {
  // Rows are read with Row24, so the image must already be 24-bit; an image with no rows counts as
  // gray.
  for (int y = 0; y < bmp.Height(); ++y) {
    const TRGB* row = bmp.Row24(y);
    for (int x = 0; x < bmp.Width(); ++x)
      if (row[x].r != row[x].g || row[x].g != row[x].b) return false;
  }
  return true;
}

}  // namespace silbrix::codec
