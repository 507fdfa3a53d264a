#include "io/CodecUtil.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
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
    if (what.find(path) != std::string::npos) throw TIOError(what);
    ThrowWrite(path, what);
  }
}

}  // namespace

void WriteWholeFile(const std::string& path, const std::uint8_t* data, std::size_t size) {
  Guarded(path, [&] {
    platform::AtomicFile file(path);
    file.Write(data, size);
    file.Commit();
  });
}

void WriteThroughTemp(const std::string& path, const std::function<void(const std::string&)>& write) {
  Guarded(path, [&] {
    platform::AtomicFile file(path);
    write(file.TempPath());
    file.Commit();
  });
}

const TIEBitmap& As24(const TIEBitmap& in, TIEBitmap& scratch, const std::string& path) {
  if (in.Empty()) ThrowWrite(path, "the image is empty");
  if (in.PixelFormat() == ie24RGB) return in;
  scratch.Assign(in);
  scratch.ConvertTo(ie24RGB);
  return scratch;
}

bool IsGray(const TIEBitmap& bmp) {
  for (int y = 0; y < bmp.Height(); ++y) {
    const TRGB* row = bmp.Row24(y);
    for (int x = 0; x < bmp.Width(); ++x)
      if (row[x].r != row[x].g || row[x].g != row[x].b) return false;
  }
  return true;
}

}  // namespace silbrix::codec
