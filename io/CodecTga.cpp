// Truevision Targa: colour-mapped, true-colour and gray images, uncompressed
// or run-length encoded, 8/15/16/24/32 bits per pixel, either origin.
#include <array>
#include <cstring>
#include <memory>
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
  const auto [idLength, mapType, type, mapFirst, mapLength, mapBits, w, h, bpp, descriptor, base, rle] =
      ParseHeader(r, path);

  r.Skip(idLength);
  std::vector<TRGB> palette;
  if (mapType == 1) {
    palette.resize(static_cast<std::size_t>(mapFirst) + mapLength);
    for (std::size_t i = mapFirst; i < palette.size(); ++i) {
      if (mapBits <= 16) {
        palette[i] = From16(r.U16LE());
      } else {
        const std::uint8_t* p = r.Take(mapBits / 8);
        palette[i] = TRGB{p[0], p[1], p[2]};
      }
    }
  }

  const std::size_t pixelBytes = (bpp + 7u) / 8u;
  const std::size_t count = static_cast<std::size_t>(w) * h;
  // Plain copies for the lambdas: clang before 16 cannot capture
  // structured bindings.
  const std::size_t width = w, height = h;
  const int kind = base;
  auto toRGB = [&](const std::uint8_t* p) -> TRGB {
    switch (kind) {
      case 1: {
        const std::size_t i = pixelBytes == 1 ? p[0] : static_cast<std::size_t>(p[0] | (p[1] << 8));
        return i < palette.size() ? palette[i] : TRGB{0, 0, 0};
      }
      case 3:
        // 16-bit gray is gray plus an alpha byte.
        return TRGB{p[0], p[0], p[0]};
      default:
        if (pixelBytes == 2) return From16(static_cast<std::uint16_t>(p[0] | (p[1] << 8)));
        return TRGB{p[0], p[1], p[2]};
    }
  };

  // The bytes the header promises, before the image is allocated: all of
  // them for raw data; for run-length data, one packet of a header byte and
  // one pixel describes at most 128 pixels.
  const std::uint64_t leastBytes = rle ? (count + 127) / 128 * (1 + pixelBytes) : count * pixelBytes;
  std::unique_ptr<FileRows> rows;
  if (rle) {
    CheckDataSize(leastBytes, r.Left(), w, h, path);
  } else {
    rows = std::make_unique<FileRows>(path, r.Pos(), static_cast<std::size_t>(w) * pixelBytes);
    CheckDataSize(leastBytes, rows->BytesLeft(), w, h, path);
  }

  // Pixels arrive in stored order and go straight to their place in the
  // image; runs may cross row ends (allowed in Targa 1.0).
  const bool topOrigin = (descriptor & 0x20) != 0;
  const bool rightOrigin = (descriptor & 0x10) != 0;
  out.Allocate(w, h, ie24RGB);
  std::size_t i = 0;
  TRGB* row = nullptr;
  auto put = [&](TRGB c) {
    const std::size_t x = i % width;
    if (x == 0) {
      const std::size_t y = i / width;
      row = out.Row24(static_cast<int>(topOrigin ? y : height - 1 - y));
    }
    row[rightOrigin ? width - 1 - x : x] = c;
    ++i;
  };
  if (!rle) {
    // A row at a time; 24-bit rows stored left to right are the image's own.
    for (std::size_t y = 0; y < h; ++y) {
      const std::uint8_t* s = rows->Next();
      TRGB* d = out.Row24(static_cast<int>(topOrigin ? y : h - 1 - y));
      if (base == 2 && pixelBytes == 3 && !rightOrigin) {
        std::memcpy(d, s, static_cast<std::size_t>(w) * 3);
        continue;
      }
      for (std::size_t x = 0; x < w; ++x) d[rightOrigin ? w - 1 - x : x] = toRGB(s + x * pixelBytes);
    }
    return;
  }
  while (i < count) {
    const std::uint8_t head = r.U8();
    const std::size_t n = std::min<std::size_t>((head & 0x7Fu) + 1u, count - i);
    if (head & 0x80) {
      const TRGB c = toRGB(r.Take(pixelBytes));
      for (std::size_t k = 0; k < n; ++k) put(c);
    } else {
      const std::uint8_t* s = r.Take(((head & 0x7Fu) + 1u) * pixelBytes);
      for (std::size_t k = 0; k < n; ++k) put(toRGB(s + k * pixelBytes));
    }
  }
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
