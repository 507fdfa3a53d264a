// Wireless Bitmap, type 0: a one-bit picture, 1 for white, rows padded to
// whole bytes, sizes as variable-length integers.
#include <algorithm>

#include "io/CodecUtil.h"
#include "io/Codecs.h"

namespace silbrix::codec {

namespace {

// Reads a variable-length integer, seven bits per byte with the high groups first and a set top
// bit meaning more bytes follow: 0x81 0x00 gives 128. A sixth byte is never read; the size field
// is reported as damaged instead.
std::uint64_t VarInt(ByteReader& r) {
  std::uint64_t v = 0;
  for (int i = 0; i < 5; ++i) {
    const std::uint8_t b = r.U8();
    v = v << 7 | (b & 0x7Fu);
    if (!(b & 0x80)) return v;
  }
  ThrowRead(r.Path(), "damaged Wireless Bitmap header (size field too long)");
}

void PutVarInt(ByteWriter& w, std::uint32_t v) {
  // Starts at the highest seven-bit group and drops the empty leading ones: 300 stops at shift 7
  // and is written as 0x82 then 0x2C, and 0 writes the single byte 0x00.
  int shift = 28;
  while (shift > 0 && (v >> shift) == 0) shift -= 7;
  for (; shift > 0; shift -= 7) w.U8(static_cast<std::uint8_t>(0x80 | ((v >> shift) & 0x7F)));
  w.U8(static_cast<std::uint8_t>(v & 0x7F));
}

void ParseHeader(ByteReader& r, std::uint64_t& w, std::uint64_t& h) {
  const std::uint64_t type = VarInt(r);
  if (type != 0) ThrowRead(r.Path(), "unsupported Wireless Bitmap type " + std::to_string(type));
  // The fixed header byte; extension headers (its high bit) are skipped.
  std::uint8_t fix = r.U8();
  while (fix & 0x80) fix = r.U8();
  w = VarInt(r);
  h = VarInt(r);
  // The 64-bit sizes reach CheckImageSize before any caller narrows them to int.
  CheckImageSize(static_cast<std::int64_t>(w), static_cast<std::int64_t>(h), r.Path());
}

}  // namespace

void ReadWBMPHeader(const std::string& path, TImageHeader& out, TIOParams&) {
  // A 256-byte head covers the header; ParseFileHead rereads the whole file when parsing the head
  // fails.
  ParseFileHead(path, 256, [&](const std::vector<std::uint8_t>& data) {
    ByteReader r(data, path);
    std::uint64_t w = 0, h = 0;
    ParseHeader(r, w, h);
    out = TImageHeader{static_cast<int>(w), static_cast<int>(h), ie1g};
  });
}

void ReadWBMP(const std::string& path, TIEBitmap& out, TIOParams&) {
  const std::vector<std::uint8_t> data = ReadWholeFile(path);
  ByteReader r(data, path);
  std::uint64_t w = 0, h = 0;
  ParseHeader(r, w, h);
  // Rows are padded to whole bytes: a width of 10 takes 2 bytes per row.
  const std::size_t bytes = (static_cast<std::size_t>(w) + 7) / 8;
  CheckDataSize(bytes * h, r.Left(), static_cast<std::int64_t>(w), static_cast<std::int64_t>(h), path);
  out.Allocate(static_cast<int>(w), static_cast<int>(h), ie1g);
  for (int y = 0; y < static_cast<int>(h); ++y) {
    std::uint8_t* d = out.GetScanLine(y);
    const std::uint8_t* s = r.Take(bytes);
    std::copy_n(s, bytes, d);
    // With width 10 this keeps the top two bits of the second byte (mask 0xC0) and zeroes the
    // rest.
    ClearTailBits(d, static_cast<int>(w));
  }
}

void WriteWBMP(const std::string& path, const TIEBitmap& in, const TIOParams&) {
  if (in.Empty()) ThrowWrite(path, "the image is empty");
  TIEBitmap scratch;
  const bool mono = in.PixelFormat() == ie1g;
  const TIEBitmap& img = mono ? in : As24(in, scratch, path);
  const int w = img.Width();
  const std::size_t bytes = (static_cast<std::size_t>(w) + 7) / 8;
  // Without a sink the writer keeps the whole file in its buffer, which WriteWholeFile then writes
  // in one piece.
  ByteWriter o;
  // Type 0, then a fixed header byte of 0 with no extension headers.
  o.U8(0);
  o.U8(0);
  PutVarInt(o, static_cast<std::uint32_t>(w));
  PutVarInt(o, static_cast<std::uint32_t>(img.Height()));
  std::vector<std::uint8_t> row(bytes);
  for (int y = 0; y < img.Height(); ++y) {
    // Zeroing first leaves the padding bits after the last pixel at 0, since SetBit only touches
    // bits below w.
    std::fill(row.begin(), row.end(), 0);
    if (mono) {
      std::copy_n(img.GetScanLine(y), bytes, row.begin());
      ClearTailBits(row.data(), w);
    } else {
      // Colour and gray become black and white at the middle gray.
      const TRGB* s = img.Row24(y);
      // IsWhite splits at a channel sum of 384: (128,128,128) becomes white, (127,128,128) black.
      for (int x = 0; x < w; ++x) SetBit(row.data(), x, IsWhite(s[x].r, s[x].g, s[x].b));
    }
    o.Bytes(row.data(), bytes);
  }
  WriteWholeFile(path, o.Buffer());
}

}  // namespace silbrix::codec
