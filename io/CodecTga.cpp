// Truevision Targa: colour-mapped, true-colour and gray images, uncompressed
// or run-length encoded, 8/15/16/24/32 bits per pixel, either origin.
#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "io/CodecUtil.h"
#include "io/Codecs.h"

namespace silbrix::codec {

namespace {

TRGB From16(std::uint16_t v) {
  auto five = [](unsigned c) { return static_cast<std::uint8_t>((c * 255 + 15) / 31); };
  return TRGB{five(v & 0x1F), five((v >> 5) & 0x1F), five((v >> 10) & 0x1F)};
}

struct TgaHeader {
  std::uint8_t idLength, mapType, type;
  std::uint16_t mapFirst, mapLength;
  std::uint8_t mapBits;
  std::uint16_t w, h;
  std::uint8_t bpp, descriptor;
  int base;
  bool rle;
};

// The 18 bytes before the picture's identification field, checked.
TgaHeader ParseHeader(ByteReader& r, const std::string& path) {
  if (r.Size() < 18) ThrowRead(path, "not a Targa file (file is truncated)");
  TgaHeader t{};
  t.idLength = r.U8();
  t.mapType = r.U8();
  t.type = r.U8();
  t.mapFirst = r.U16LE();
  t.mapLength = r.U16LE();
  t.mapBits = r.U8();
  r.Skip(4);  // origin
  t.w = r.U16LE();
  t.h = r.U16LE();
  t.bpp = r.U8();
  t.descriptor = r.U8();
  t.base = t.type & 7;
  t.rle = (t.type & 8) != 0;
  if ((t.type & ~0x0Bu) != 0 || t.base < 1 || t.base > 3 || t.mapType > 1)
    ThrowRead(path, "not a Targa file or unsupported image type " + std::to_string(t.type));
  const bool depthOk = (t.base == 1 && (t.bpp == 8 || t.bpp == 16) && t.mapType == 1) ||
                       (t.base == 2 && (t.bpp == 15 || t.bpp == 16 || t.bpp == 24 || t.bpp == 32)) ||
                       (t.base == 3 && (t.bpp == 8 || t.bpp == 16));
  if (!depthOk) ThrowRead(path, "unsupported Targa depth of " + std::to_string(t.bpp) + " bits");
  CheckImageSize(t.w, t.h, path);
  if (t.mapType == 1 && t.mapBits != 15 && t.mapBits != 16 && t.mapBits != 24 && t.mapBits != 32)
    ThrowRead(path, "unsupported Targa colour map depth of " + std::to_string(t.mapBits) + " bits");
  return t;
}

}  // namespace

void ReadTGAHeader(const std::string& path, TImageHeader& out, TIOParams&) {
  const std::vector<std::uint8_t> head = ReadFileHead(path, 18);
  ByteReader r(head, path);
  const TgaHeader t = ParseHeader(r, path);
  out = TImageHeader{t.w, t.h, ie24RGB};
}

namespace {

std::vector<TRGB> ReadPalette(ByteReader& r, const TgaHeader& t) {
  std::vector<TRGB> palette;
  if (t.mapType != 1) return palette;
  palette.resize(static_cast<std::size_t>(t.mapFirst) + t.mapLength);
  for (std::size_t i = t.mapFirst; i < palette.size(); ++i) {
    if (t.mapBits <= 16) {
      palette[i] = From16(r.U16LE());
    } else {
      const std::uint8_t* p = r.Take(t.mapBits / 8u);
      palette[i] = TRGB{p[0], p[1], p[2]};
    }
  }
  return palette;
}

// One stored pixel as 24-bit colour.
struct PixelDecoder {
  int kind;
  std::size_t bytes;
  const std::vector<TRGB>& palette;
  TRGB operator()(const std::uint8_t* p) const {
    switch (kind) {
      case 1: {
        const std::size_t i = bytes == 1 ? p[0] : static_cast<std::size_t>(p[0] | (p[1] << 8));
        return i < palette.size() ? palette[i] : TRGB{0, 0, 0};
      }
      case 3:
        // 16-bit gray is gray plus an alpha byte.
        return TRGB{p[0], p[0], p[0]};
      default:
        if (bytes == 2) return From16(static_cast<std::uint16_t>(p[0] | (p[1] << 8)));
        return TRGB{p[0], p[1], p[2]};
    }
  }
};

// Where stored pixel i goes: rows run bottom-up unless the descriptor says
// top origin, pixels right to left when it says right origin.
struct Placement {
  std::size_t w, h;
  bool top, right;
  int Row(std::size_t stored) const { return static_cast<int>(top ? stored : h - 1 - stored); }
  std::size_t Column(std::size_t stored) const { return right ? w - 1 - stored : stored; }
};

// A row at a time; 24-bit rows stored left to right are the image's own.
void ReadRawRows(FileRows& rows, const TgaHeader& t, const PixelDecoder& toRGB, const Placement& at,
                 TIEBitmap& out) {
  for (std::size_t y = 0; y < at.h; ++y) {
    const std::uint8_t* s = rows.Next();
    TRGB* d = out.Row24(at.Row(y));
    if (t.base == 2 && toRGB.bytes == 3 && !at.right) {
      std::memcpy(d, s, at.w * 3);
      continue;
    }
    for (std::size_t x = 0; x < at.w; ++x) d[at.Column(x)] = toRGB(s + x * toRGB.bytes);
  }
}

// Pixels arrive in stored order and go straight to their place in the
// image; runs may cross row ends (allowed in Targa 1.0).
void ReadRlePackets(ByteReader& r, const PixelDecoder& toRGB, const Placement& at, TIEBitmap& out) {
  const std::size_t count = at.w * at.h;
  std::size_t i = 0;
  TRGB* row = nullptr;
  auto put = [&](TRGB c) {
    const std::size_t x = i % at.w;
    if (x == 0) row = out.Row24(at.Row(i / at.w));
    row[at.Column(x)] = c;
    ++i;
  };
  while (i < count) {
    const std::uint8_t head = r.U8();
    const std::size_t n = std::min<std::size_t>((head & 0x7Fu) + 1u, count - i);
    if (head & 0x80) {
      const TRGB c = toRGB(r.Take(toRGB.bytes));
      for (std::size_t k = 0; k < n; ++k) put(c);
    } else {
      const std::uint8_t* s = r.Take(((head & 0x7Fu) + 1u) * toRGB.bytes);
      for (std::size_t k = 0; k < n; ++k) put(toRGB(s + k * toRGB.bytes));
    }
  }
}

}  // namespace

void ReadTGA(const std::string& path, TIEBitmap& out, TIOParams&) {
  // Run-length data are decoded in memory; uncompressed rows come straight
  // from the file after the header, identification field and colour map.
  std::vector<std::uint8_t> data = ReadFileHead(path, 18);
  {
    ByteReader first(data, path);
    const TgaHeader t = ParseHeader(first, path);
    const std::size_t mapBytes = t.mapType == 1 ? (static_cast<std::size_t>(t.mapFirst) + t.mapLength) * 4 : 0;
    data = t.rle ? ReadWholeFile(path) : ReadFileHead(path, 18 + t.idLength + mapBytes);
  }
  ByteReader r(data, path);
  const TgaHeader t = ParseHeader(r, path);
  r.Skip(t.idLength);
  const std::vector<TRGB> palette = ReadPalette(r, t);
  const PixelDecoder toRGB{t.base, (t.bpp + 7u) / 8u, palette};
  const Placement at{t.w, t.h, (t.descriptor & 0x20) != 0, (t.descriptor & 0x10) != 0};

  // The bytes the header promises, before the image is allocated: all of
  // them for raw data; for run-length data, one packet of a header byte and
  // one pixel describes at most 128 pixels.
  const std::uint64_t count = static_cast<std::uint64_t>(t.w) * t.h;
  const std::uint64_t leastBytes = t.rle ? (count + 127) / 128 * (1 + toRGB.bytes) : count * toRGB.bytes;
  if (t.rle) {
    CheckDataSize(leastBytes, r.Left(), t.w, t.h, path);
    out.Allocate(t.w, t.h, ie24RGB);
    ReadRlePackets(r, toRGB, at, out);
    return;
  }
  FileRows rows(path, r.Pos(), static_cast<std::size_t>(t.w) * toRGB.bytes);
  CheckDataSize(leastBytes, rows.BytesLeft(), t.w, t.h, path);
  out.Allocate(t.w, t.h, ie24RGB);
  ReadRawRows(rows, t, toRGB, at, out);
}

void WriteTGA(const std::string& path, const TIEBitmap& in, const TIOParams&) {
  TIEBitmap scratch;
  const TIEBitmap& img = As24(in, scratch, path);
  if (img.Width() > 65535 || img.Height() > 65535) ThrowWrite(path, "image too large for a Targa file");
  // Streamed a block at a time: no second copy of the picture in memory.
  WriteStreamed(path, [&](ByteWriter& w) {
    const std::uint8_t header[18] = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                     static_cast<std::uint8_t>(img.Width() & 0xFF), static_cast<std::uint8_t>(img.Width() >> 8),
                                     static_cast<std::uint8_t>(img.Height() & 0xFF), static_cast<std::uint8_t>(img.Height() >> 8),
                                     24, 0};  // bottom-left origin, which every reader handles
    w.Bytes(header, sizeof header);
    for (int y = img.Height() - 1; y >= 0; --y) w.Bytes(img.Row24(y), static_cast<std::size_t>(img.Width()) * 3);
  });
}

}  // namespace silbrix::codec
