// Windows bitmaps: BMP and DIB files with or without the file header, OS/2
// and Windows info headers, 1/4/8-bit palettes, 16/24/32-bit direct colour,
// bit fields and RLE4/RLE8 compression.
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <vector>

#include "io/CodecUtil.h"
#include "io/Codecs.h"

namespace silbrix::codec {

namespace {

enum : std::uint32_t { kRGB = 0, kRLE8 = 1, kRLE4 = 2, kBitFields = 3, kAlphaBitFields = 6 };

struct Channel {
  std::uint32_t mask = 0;
  int shift = 0;
  std::uint32_t max = 0;
  void Set(std::uint32_t m) {
    mask = m;
    shift = m ? std::countr_zero(m) : 0;
    max = m ? (m >> shift) : 0;
  }
  std::uint8_t Get(std::uint32_t px) const {
    if (!max) return 0;
    const std::uint64_t v = (px & mask) >> shift;
    return static_cast<std::uint8_t>((v * 255 + max / 2) / max);
  }
};

bool Contiguous(std::uint32_t m) {
  if (!m) return true;
  const std::uint32_t v = m >> std::countr_zero(m);
  return (v & (v + 1)) == 0;
}

// Walks an RLE4 or RLE8 stream, rows bottom-up as stored, handing each
// pixel inside the image to put(x, y, index). Pixels that a delta, an early
// end of line or the end-of-bitmap code jump over are not handed out: the
// format leaves them at index 0. Data that stop before the last row without
// that code were cut off, which is an error rather than a picture padded
// with black.
template <class Put>
void WalkRle(ByteReader r, bool four, int w, int h, Put&& put) {
  std::int64_t x = 0, y = 0;
  auto one = [&](std::uint8_t v) {
    if (x < w && y < h) put(static_cast<int>(x), static_cast<int>(y), v);
    ++x;
  };
  for (;;) {
    if (r.Left() < 2) {
      // Encoders may drop the final end-of-bitmap code once every row is
      // complete; stopping earlier means the data were cut off.
      if (y >= h - 1 && x >= w) return;
      if (y >= h) return;
      r.Truncated();
    }
    const std::uint8_t n = r.U8(), v = r.U8();
    if (n > 0) {
      for (int i = 0; i < n; ++i) one(four ? ((i & 1) ? (v & 0x0F) : (v >> 4)) : v);
      continue;
    }
    if (v == 0) {
      x = 0;
      ++y;
    } else if (v == 1) {
      return;
    } else if (v == 2) {
      x += r.U8();
      y += r.U8();
    } else {
      const std::size_t bytes = four ? (v + 1u) / 2u : v;
      const std::uint8_t* p = r.Take(bytes);
      for (int i = 0; i < v; ++i) one(four ? ((i & 1) ? (p[i / 2] & 0x0F) : (p[i / 2] >> 4)) : p[i]);
      if (bytes & 1) r.Skip(1);
    }
    if (y >= h) return;
  }
}

// File header, info header, masks and a palette of at most 256 entries.
constexpr std::size_t kHeadBytes = 14 + 124 + 16 + 4 * 256;

struct BmpHeader {
  bool fileHeader = false;
  std::uint32_t pixelOffset = 0;
  std::size_t headerStart = 0;
  std::uint32_t headerSize = 0;
  std::int64_t w = 0, h = 0;
  bool topDown = false;
  int bpp = 0;
  std::uint32_t compression = kRGB;
  std::array<std::uint32_t, 4> masks{};
  std::array<TRGB, 256> palette{};
  int paletteCount = 0;
};

// Everything before the pixels: the headers, checked, and the palette.
BmpHeader ParseHeader(ByteReader& r, const std::vector<std::uint8_t>& data, const std::string& path) {
  BmpHeader b;
  auto& [fileHeader, pixelOffset, headerStart, headerSize, w, h, topDown, bpp, compression, masks, palette,
         paletteCount] = b;
  // .dib files are sometimes a bare DIB without the 14-byte file header.
  fileHeader = data.size() >= 2 && data[0] == 'B' && data[1] == 'M';
  if (fileHeader) {
    r.Seek(10);
    pixelOffset = r.U32LE();
  }
  headerStart = r.Pos();
  headerSize = r.U32LE();
  std::uint32_t colorsUsed = 0;
  bool core = false;
  if (headerSize == 12) {
    core = true;
    w = r.U16LE();
    h = r.U16LE();
    r.U16LE();
    bpp = r.U16LE();
  } else if (headerSize >= 40 && headerSize <= 124) {
    w = r.S32LE();
    h = r.S32LE();
    r.U16LE();
    bpp = r.U16LE();
    compression = r.U32LE();
    r.Skip(12);
    colorsUsed = r.U32LE();
    r.U32LE();
    if (headerSize == 64 && compression > kRLE4)
      ThrowRead(path, "unsupported OS/2 bitmap compression " + std::to_string(compression));
    if (headerSize >= 52 && headerSize != 64) {
      for (int i = 0; i < (headerSize >= 56 ? 4 : 3); ++i) masks[static_cast<std::size_t>(i)] = r.U32LE();
    }
  } else {
    ThrowRead(path, fileHeader ? "unsupported bitmap header size " + std::to_string(headerSize)
                               : "not a Windows bitmap");
  }
  r.Seek(headerStart + headerSize);
  if (!core && headerSize == 40 && (compression == kBitFields || compression == kAlphaBitFields)) {
    for (int i = 0; i < (compression == kAlphaBitFields ? 4 : 3); ++i) masks[static_cast<std::size_t>(i)] = r.U32LE();
  }
  topDown = h < 0;
  if (topDown) h = -h;
  CheckImageSize(w, h, path);
  const bool validDepth =
      (compression == kRGB && (bpp == 1 || bpp == 4 || bpp == 8 || bpp == 16 || bpp == 24 || bpp == 32)) ||
      (compression == kRLE8 && bpp == 8) || (compression == kRLE4 && bpp == 4) ||
      ((compression == kBitFields || compression == kAlphaBitFields) && (bpp == 16 || bpp == 32));
  if (!validDepth)
    ThrowRead(path, "unsupported bitmap: " + std::to_string(bpp) + " bits per pixel, compression " +
                        std::to_string(compression));

  if (bpp <= 8) {
    const std::uint32_t full = 1u << bpp;
    paletteCount = static_cast<int>(colorsUsed == 0 || colorsUsed > full ? full : colorsUsed);
    const std::size_t entry = core ? 3 : 4;
    for (int i = 0; i < paletteCount; ++i) {
      const std::uint8_t* p = r.Take(entry);
      palette[static_cast<std::size_t>(i)] = TRGB{p[0], p[1], p[2]};
    }
  }
  return b;
}

// One-bit pictures whose two colours are black and white stay one-bit.
bool BlackAndWhite(const BmpHeader& b) {
  if (b.bpp != 1) return false;
  const auto white = [](TRGB c) { return c.r == 255 && c.g == 255 && c.b == 255; };
  const auto black = [](TRGB c) { return c.r == 0 && c.g == 0 && c.b == 0; };
  return (black(b.palette[0]) && white(b.palette[1])) || (white(b.palette[0]) && black(b.palette[1]));
}

}  // namespace

void ReadBMPHeader(const std::string& path, TImageHeader& out, TIOParams&) {
  const std::vector<std::uint8_t> head = ReadFileHead(path, kHeadBytes);
  ByteReader r(head, path);
  const BmpHeader b = ParseHeader(r, head, path);
  out = TImageHeader{static_cast<int>(b.w), static_cast<int>(b.h), BlackAndWhite(b) ? ie1g : ie24RGB};
}

namespace {

// Stored rows run bottom-up unless the header's height is negative.
struct RowOrder {
  bool topDown;
  int H;
  int operator()(int stored) const { return topDown ? stored : H - 1 - stored; }
};

// Runs may jump anywhere: the stream is walked in memory. A first walk
// checks the stream without allocating anything, so a tiny file announcing a
// huge bitmap fails before the memory is asked for; the second one paints
// straight into the image.
void ReadRle(const std::string& path, const BmpHeader& b, std::size_t pixelStart, TIEBitmap& out) {
  const int W = static_cast<int>(b.w), H = static_cast<int>(b.h);
  const RowOrder outRow{b.topDown, H};
  const std::vector<std::uint8_t> data = ReadWholeFile(path);
  ByteReader r(data, path);
  r.Seek(pixelStart);
  const bool four = b.compression == kRLE4;
  WalkRle(r, four, W, H, [](int, int, std::uint8_t) {});
  out.Allocate(W, H, ie24RGB);
  const TRGB background = b.palette[0];
  if (background.r || background.g || background.b)
    for (int y = 0; y < H; ++y) std::fill_n(out.Row24(y), W, background);
  WalkRle(r, four, W, H, [&](int x, int y, std::uint8_t v) { out.Row24(outRow(y))[x] = b.palette[v]; });
}

// Kept one-bit: ie1g stores 1 for white and pads rows to 4 bytes, as a BMP
// does, so rows are copied (inverted when the palette says white first).
void ReadOneBit(const BmpHeader& b, FileRows& rows, std::size_t stride, TIEBitmap& out) {
  const int W = static_cast<int>(b.w), H = static_cast<int>(b.h);
  const RowOrder outRow{b.topDown, H};
  const bool inverted = b.palette[0].r == 255;
  out.Allocate(W, H, ie1g);
  for (int y = 0; y < H; ++y) {
    std::uint8_t* d = out.GetScanLine(outRow(y));
    const std::uint8_t* s = rows.Next();
    for (std::size_t i = 0; i < stride; ++i) d[i] = inverted ? static_cast<std::uint8_t>(~s[i]) : s[i];
    ClearTailBits(d, W);
  }
}

// The colour channels of 16- and 32-bit pixels: the header's masks, or the
// format's defaults when there are none.
std::array<Channel, 3> DirectChannels(const BmpHeader& b, const std::string& path) {
  std::array<std::uint32_t, 4> masks = b.masks;
  if (b.compression == kRGB) {
    masks = b.bpp == 16 ? std::array<std::uint32_t, 4>{0x7C00, 0x03E0, 0x001F, 0}
                        : std::array<std::uint32_t, 4>{0x00FF0000, 0x0000FF00, 0x000000FF, 0};
  }
  std::array<Channel, 3> ch;
  for (std::size_t i = 0; i < 3; ++i) {
    if (!Contiguous(masks[i])) ThrowRead(path, "corrupted colour masks");
    ch[i].Set(masks[i]);
  }
  return ch;
}

// One stored row of a palette or direct-colour bitmap into 24-bit pixels.
void ConvertRow(const BmpHeader& b, const std::array<Channel, 3>& ch, const std::uint8_t* s, TRGB* d) {
  const int W = static_cast<int>(b.w);
  const auto& palette = b.palette;
  switch (b.bpp) {
    case 1:
      for (int x = 0; x < W; ++x) d[x] = palette[GetBit(s, x)];
      break;
    case 4:
      for (int x = 0; x < W; ++x) d[x] = palette[(x & 1) ? (s[x / 2] & 0x0F) : (s[x / 2] >> 4)];
      break;
    case 8:
      for (int x = 0; x < W; ++x) d[x] = palette[s[x]];
      break;
    case 24:
      std::memcpy(d, s, static_cast<std::size_t>(W) * 3);
      break;
    case 16:
      for (int x = 0; x < W; ++x) {
        const std::uint32_t px = s[2 * x] | (s[2 * x + 1] << 8);
        d[x] = TRGB{ch[2].Get(px), ch[1].Get(px), ch[0].Get(px)};
      }
      break;
    case 32:
      for (int x = 0; x < W; ++x) {
        const std::uint8_t* p = s + 4 * x;
        const std::uint32_t px = static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
                                 (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
        d[x] = TRGB{ch[2].Get(px), ch[1].Get(px), ch[0].Get(px)};
      }
      break;
  }
}

}  // namespace

void ReadBMP(const std::string& path, TIEBitmap& out, TIOParams&) {
  const std::vector<std::uint8_t> head = ReadFileHead(path, kHeadBytes);
  ByteReader hr(head, path);
  const BmpHeader b = ParseHeader(hr, head, path);
  if (b.fileHeader && b.pixelOffset < hr.Pos() && b.pixelOffset < b.headerStart + b.headerSize)
    ThrowRead(path, "corrupted bitmap header");
  const std::size_t pixelStart = b.fileHeader ? b.pixelOffset : hr.Pos();
  if (b.compression == kRLE8 || b.compression == kRLE4) return ReadRle(path, b, pixelStart, out);

  // Uncompressed rows come straight from the file into the image.
  const int W = static_cast<int>(b.w), H = static_cast<int>(b.h);
  const std::size_t stride = (static_cast<std::size_t>(W) * static_cast<std::size_t>(b.bpp) + 31) / 32 * 4;
  FileRows rows(path, pixelStart, stride);
  if (rows.BytesLeft() / stride < static_cast<std::size_t>(H)) ThrowRead(path, "file is truncated");
  if (BlackAndWhite(b)) return ReadOneBit(b, rows, stride, out);

  const std::array<Channel, 3> ch = b.bpp == 16 || b.bpp == 32 ? DirectChannels(b, path) : std::array<Channel, 3>{};
  const RowOrder outRow{b.topDown, H};
  out.Allocate(W, H, ie24RGB);
  for (int y = 0; y < H; ++y) ConvertRow(b, ch, rows.Next(), out.Row24(outRow(y)));
}

void WriteBMP(const std::string& path, const TIEBitmap& in, const TIOParams&) {
  TIEBitmap scratch;
  const bool mono = in.PixelFormat() == ie1g && !in.Empty();
  const TIEBitmap& img = mono ? in : As24(in, scratch, path);
  const int bpp = mono ? 1 : 24;
  const std::size_t stride = (static_cast<std::size_t>(img.Width()) * static_cast<std::size_t>(bpp) + 31) / 32 * 4;
  const std::size_t paletteBytes = mono ? 8 : 0;
  const std::uint64_t pixelBytes = static_cast<std::uint64_t>(stride) * static_cast<std::uint64_t>(img.Height());
  const std::uint64_t offset = 14 + 40 + paletteBytes;
  if (offset + pixelBytes > 0xFFFFFFFFull) ThrowWrite(path, "image too large for a Windows bitmap");

  // Streamed a block at a time: no second copy of the picture in memory.
  WriteStreamed(path, [&](ByteWriter& w) {
    w.Text("BM");
    w.U32LE(static_cast<std::uint32_t>(offset + pixelBytes));
    w.U32LE(0);
    w.U32LE(static_cast<std::uint32_t>(offset));
    w.U32LE(40);
    w.U32LE(static_cast<std::uint32_t>(img.Width()));
    w.U32LE(static_cast<std::uint32_t>(img.Height()));  // positive: rows bottom-up
    w.U16LE(1);
    w.U16LE(static_cast<std::uint16_t>(bpp));
    w.U32LE(kRGB);
    w.U32LE(static_cast<std::uint32_t>(pixelBytes));
    w.U32LE(2835);  // 72 dpi
    w.U32LE(2835);
    w.U32LE(mono ? 2 : 0);
    w.U32LE(0);
    if (mono) {
      w.U32LE(0x00000000);
      w.U32LE(0x00FFFFFF);
    }
    // TIEBitmap rows have the bitmap's own 4-byte padding; zero it anyway so
    // nothing of the buffer's slack reaches the file.
    std::vector<std::uint8_t> row(stride);
    const std::size_t used = mono ? (static_cast<std::size_t>(img.Width()) + 7) / 8 : static_cast<std::size_t>(img.Width()) * 3;
    for (int y = img.Height() - 1; y >= 0; --y) {
      std::memcpy(row.data(), img.GetScanLine(y), used);
      if (mono && (img.Width() & 7)) row[used - 1] &= static_cast<std::uint8_t>(0xFF00u >> (img.Width() & 7));
      w.Bytes(row.data(), stride);
    }
  });
}

}  // namespace silbrix::codec
