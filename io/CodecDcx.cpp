// Multipage PCX: a table of page offsets followed by whole PCX images. The
// first page is read; a single page is written.
#include "io/CodecUtil.h"
#include "io/Codecs.h"
#include "io/Pcx.h"

namespace silbrix::codec {

namespace {
constexpr std::uint32_t kMagic = 0x3ADE68B1;
constexpr std::size_t kTableEntries = 1024;
}  // namespace

namespace {

std::uint32_t FirstPage(const std::vector<std::uint8_t>& data, const std::string& path) {
  ByteReader r(data, path);
  if (data.size() < 8) ThrowRead(path, "not a DCX file (file is truncated)");
  if (r.U32LE() != kMagic) ThrowRead(path, "not a DCX file");
  const std::uint32_t first = r.U32LE();
  if (first == 0) ThrowRead(path, "the DCX file holds no page");
  return first;
}

}  // namespace

void ReadDCXHeader(const std::string& path, TImageHeader& out, TIOParams&) {
  // The page table fills the first 4 KB; the first page nearly always follows it.
  ParseFileHead(path, 8192, [&](const std::vector<std::uint8_t>& data) {
    const std::uint32_t first = FirstPage(data, path);
    if (first < 8 || first >= data.size()) ThrowRead(path, "damaged DCX page table (first page at " + std::to_string(first) + ")");
    PcxHeaderInfo(data, first, path, out.Width, out.Height, out.PixelFormat);
  });
}

void ReadDCX(const std::string& path, TIEBitmap& out, TIOParams&) {
  const std::vector<std::uint8_t> data = ReadWholeFile(path);
  ByteReader r(data, path);
  const std::uint32_t first = FirstPage(data, path);
  r.Seek(8);
  // The page ends where the next begins, or at the end of the file.
  std::uint64_t end = data.size();
  if (r.Left() >= 4) {
    const std::uint32_t second = r.U32LE();
    if (second > first && second <= data.size()) end = second;
  }
  if (first < 8 || first >= end) ThrowRead(path, "damaged DCX page table (first page at " + std::to_string(first) + ")");
  DecodePcx(data, first, static_cast<std::size_t>(end), path, out);
}

void WriteDCX(const std::string& path, const TIEBitmap& in, const TIOParams&) {
  ByteWriter w;
  w.U32LE(kMagic);
  // The whole table, as readers that expect its full size find it.
  w.U32LE(static_cast<std::uint32_t>(4 + 4 * kTableEntries));
  for (std::size_t i = 1; i < kTableEntries; ++i) w.U32LE(0);
  EncodePcx(in, path, w.Buffer());
  WriteWholeFile(path, w.Buffer());
}

}  // namespace silbrix::codec
