/*
 * Reads and writes PaintBrush images. ParseHeader checks the 128-byte header and the plane and bit
 * layouts, and both PcxHeaderInfo and DecodePcx go through it. DecodePcx chooses a palette,
 * expands the run-length data one line of planes at a time, and turns each line into one-bit or
 * 24-bit pixels. EncodePcx writes a version 5 header, then each line as one one-bit plane or three
 * 8-bit planes, run-length coded plane by plane.
 */
#include "io/Pcx.h"

#include <algorithm>
#include <array>

#include "io/CodecUtil.h"

namespace silbrix::codec {

namespace {

struct PcxHeader {
  std::uint8_t version = 0, encoding = 0, bits = 0, planes = 0;
  int width = 0, height = 0;
  std::uint16_t bytesPerLine = 0;
  std::array<TRGB, 16> ega{};
};

PcxHeader ParseHeader(ByteReader& r, const std::string& path) {
  // The whole fixed header must be present before any field is read.
  if (r.Left() < 128) ThrowRead(path, "not a PCX image (header is truncated)");
  const std::size_t start = r.Pos();
  PcxHeader h;
  if (r.U8() != 0x0A) ThrowRead(path, "not a PCX image");
  h.version = r.U8();
  h.encoding = r.U8();
  h.bits = r.U8();
  // The corners are inclusive, so xmin 0 and xmax 639 give a width of 640.
  const int xmin = r.U16LE(), ymin = r.U16LE(), xmax = r.U16LE(), ymax = r.U16LE();
  r.Skip(4);  // resolution
  for (TRGB& c : h.ega) {
    const std::uint8_t* p = r.Take(3);
    c = TRGB{p[2], p[1], p[0]};
  }
  r.Skip(1);
  h.planes = r.U8();
  h.bytesPerLine = r.U16LE();
  // Data starts 128 bytes after the header's start, whatever the reserved fields hold.
  r.Seek(start + 128);
  if (h.encoding > 1) ThrowRead(path, "unknown PCX encoding " + std::to_string(h.encoding));
  h.width = xmax - xmin + 1;
  h.height = ymax - ymin + 1;
  CheckImageSize(h.width, h.height, path);
  // Accepted layouts: packed 1, 2, 4 or 8 bits in one plane; 2 to 4 one-bit planes; or three or
  // four 8-bit planes.
  const bool known = (h.planes == 1 && (h.bits == 1 || h.bits == 2 || h.bits == 4 || h.bits == 8)) ||
                     (h.bits == 1 && (h.planes == 2 || h.planes == 3 || h.planes == 4)) ||
                     (h.bits == 8 && (h.planes == 3 || h.planes == 4));
  if (!known)
    ThrowRead(path, "unsupported PCX layout of " + std::to_string(h.planes) + " planes of " +
                        std::to_string(h.bits) + " bits");
  // A line shorter than the pixels it must hold cannot be decoded.
  if (static_cast<std::uint64_t>(h.bytesPerLine) * 8 < static_cast<std::uint64_t>(h.width) * h.bits)
    ThrowRead(path, "damaged PCX header (line length " + std::to_string(h.bytesPerLine) + " for width " +
                        std::to_string(h.width) + ")");
  return h;
}

}  // namespace

void PcxHeaderInfo(const std::vector<std::uint8_t>& data, std::size_t begin, const std::string& path, int& width,
                   int& height, TIEPixelFormat& pf) {
  ByteReader r(data, path);
  if (begin > data.size() || data.size() - begin < 128) ThrowRead(path, "not a PCX image (header is truncated)");
  r.Seek(begin);
  const PcxHeader h = ParseHeader(r, path);
  width = h.width;
  height = h.height;
  pf = h.planes == 1 && h.bits == 1 ? ie1g : ie24RGB;
}

void DecodePcx(const std::vector<std::uint8_t>& data, std::size_t begin, std::size_t end, const std::string& path,
               TIEBitmap& out) {
  ByteReader r(data, path);
  if (end > data.size() || begin > end || end - begin < 128) ThrowRead(path, "not a PCX image (header is truncated)");
  r.Seek(begin);
  const PcxHeader h = ParseHeader(r, path);
  // All planes of one scan line lie together; three planes of 640 bytes make 1920.
  const std::size_t lineBytes = static_cast<std::size_t>(h.bytesPerLine) * h.planes;
  const std::uint64_t total = static_cast<std::uint64_t>(lineBytes) * static_cast<std::uint64_t>(h.height);
  // A run packs at most 63 bytes into two.
  const std::uint64_t least = h.encoding ? (total + 62) / 63 * 2 : total;
  CheckDataSize(least, end - r.Pos(), h.width, h.height, path);

  // 256-colour images keep their palette in the last 769 bytes of the image.
  std::array<TRGB, 256> palette{};
  const bool vga = h.planes == 1 && h.bits == 8;
  if (vga) {
    // The palette is the marker byte 0x0C followed by 768 bytes, three for each of the 256
    // entries.
    if (end - r.Pos() < 769 || data[end - 769] != 0x0C) ThrowRead(path, "the PCX image's 256-colour palette is missing");
    for (int i = 0; i < 256; ++i) {
      const std::uint8_t* p = &data[end - 768 + 3 * static_cast<std::size_t>(i)];
      palette[static_cast<std::size_t>(i)] = TRGB{p[2], p[1], p[0]};
    }
  } else if (h.planes == 1 && h.bits == 2) {
    // CGA: the header's first entry's high nibble is the background; the
    // other three follow the default palette as most readers do.
    palette[0] = TRGB{0, 0, 0};
    palette[1] = TRGB{255, 255, 85};
    palette[2] = TRGB{255, 85, 255};
    palette[3] = TRGB{255, 255, 255};
  } else {
    std::copy(h.ega.begin(), h.ega.end(), palette.begin());
  }
  const bool mono = h.planes == 1 && h.bits == 1;
  out.Allocate(h.width, h.height, mono ? ie1g : ie24RGB);

  // Pixel data stops before the palette, so palette bytes are never decoded as pixels.
  const std::size_t dataEnd = vga ? end - 769 : end;
  std::size_t pos = r.Pos();
  std::vector<std::uint8_t> line(lineBytes);
  // Runs may carry over from one line to the next, as some writers do.
  std::uint8_t runValue = 0;
  std::size_t runLeft = 0;
  // Returns one decoded byte per call. With encoding on, a byte of 0xC0 or above gives a count in
  // its low six bits for the byte after it. Example: 0xC3 0x7F yields 0x7F three times over three
  // calls.
  auto next = [&]() -> std::uint8_t {
    if (runLeft) {
      --runLeft;
      return runValue;
    }
    for (;;) {
      if (pos >= dataEnd) r.Truncated();
      const std::uint8_t b = data[pos++];
      if (!h.encoding || b < 0xC0) return b;
      if (pos >= dataEnd) r.Truncated();
      runValue = data[pos++];
      runLeft = (b & 0x3Fu);
      if (!runLeft) continue;  // an empty run is padding
      --runLeft;
      return runValue;
    }
  };
  for (int y = 0; y < h.height; ++y) {
    for (std::uint8_t& b : line) b = next();
    if (mono) {
      std::uint8_t* d = out.GetScanLine(y);
      // Only the bytes that hold pixels are copied; the line's padding bytes are dropped.
      std::copy_n(line.begin(), (h.width + 7) / 8, d);
      ClearTailBits(d, h.width);
      continue;
    }
    TRGB* d = out.Row24(y);
    const std::uint8_t* plane = line.data();
    for (int x = 0; x < h.width; ++x) {
      if (h.bits == 8 && h.planes >= 3) {
        // Planes 0, 1 and 2 give red, green and blue; a fourth plane is not read.
        d[x] = TRGB{plane[2 * h.bytesPerLine + x], plane[h.bytesPerLine + x], plane[x]};
      } else if (h.planes == 1) {
        const std::size_t bit = static_cast<std::size_t>(x) * h.bits;
        // Pixels are packed from the high bit. Example, 2 bits at x = 5: bit 10 lies in byte 1, is
        // shifted right by 4 and masked with 3.
        const unsigned v = (plane[bit / 8] >> (8 - h.bits - bit % 8)) & ((1u << h.bits) - 1u);
        d[x] = palette[v];
      } else {
        unsigned v = 0;
        // Bit x of plane p becomes bit p of the palette index, so four planes give 16 colours.
        for (int p = 0; p < h.planes; ++p) v |= GetBit(plane + p * h.bytesPerLine, x) << p;
        d[x] = palette[v];
      }
    }
  }
}

void EncodePcx(const TIEBitmap& in, const std::string& path, std::vector<std::uint8_t>& out) {
  TIEBitmap scratch;
  // An empty or non-one-bit image goes through As24 into scratch; img refers to whichever is used.
  const bool mono = in.PixelFormat() == ie1g && !in.Empty();
  const TIEBitmap& img = mono ? in : As24(in, scratch, path);
  // The header stores the last row and column in 16 bits.
  if (img.Width() > 65535 || img.Height() > 65535) ThrowWrite(path, "image too large for a PCX file");
  const int planes = mono ? 1 : 3;
  std::size_t bpl = mono ? (static_cast<std::size_t>(img.Width()) + 7) / 8 : static_cast<std::size_t>(img.Width());
  // Example: a 101-pixel one-bit line needs 13 bytes and is padded to 14.
  bpl += bpl & 1;  // lines hold an even number of bytes
  ByteWriter w;
  w.U8(0x0A);
  // Version 5, then encoding 1, which is run-length.
  w.U8(5);
  w.U8(1);
  w.U8(mono ? 1 : 8);
  w.U16LE(0);
  w.U16LE(0);
  w.U16LE(static_cast<std::uint16_t>(img.Width() - 1));
  w.U16LE(static_cast<std::uint16_t>(img.Height() - 1));
  w.U16LE(72);
  w.U16LE(72);
  std::uint8_t ega[48] = {};
  // Entry 0 stays black and entry 1 becomes white.
  for (int i = 3; i < 6; ++i) ega[i] = 255;  // mono: 0 black, 1 white
  w.Bytes(ega, sizeof ega);
  w.U8(0);
  w.U8(static_cast<std::uint8_t>(planes));
  w.U16LE(static_cast<std::uint16_t>(bpl));
  w.U16LE(1);  // colour or monochrome
  w.U16LE(0);
  w.U16LE(0);
  while (w.Buffer().size() < 128) w.U8(0);
  std::vector<std::uint8_t> line(bpl * static_cast<std::size_t>(planes));
  for (int y = 0; y < img.Height(); ++y) {
    // Cleared so that padding bytes and unused bits are written as zero.
    std::fill(line.begin(), line.end(), 0);
    if (mono) {
      std::copy_n(img.GetScanLine(y), (img.Width() + 7) / 8, line.begin());
      ClearTailBits(line.data(), img.Width());
    } else {
      const TRGB* s = img.Row24(y);
      for (int x = 0; x < img.Width(); ++x) {
        line[static_cast<std::size_t>(x)] = s[x].r;
        line[bpl + static_cast<std::size_t>(x)] = s[x].g;
        line[2 * bpl + static_cast<std::size_t>(x)] = s[x].b;
      }
    }
    // Runs stay within a plane's line, which every reader handles.
    for (int p = 0; p < planes; ++p) {
      const std::uint8_t* s = line.data() + static_cast<std::size_t>(p) * bpl;
      for (std::size_t i = 0; i < bpl;) {
        std::size_t n = 1;
        while (i + n < bpl && n < 63 && s[i + n] == s[i]) ++n;
        // A lone byte of 0xC0 or above would read as a count, so it is written as a run of one.
        // Example: 0xC5 becomes 0xC1 0xC5. Runs stop at 63, the largest six-bit count.
        if (n > 1 || s[i] >= 0xC0) w.U8(static_cast<std::uint8_t>(0xC0 | n));
        w.U8(s[i]);
        i += n;
      }
    }
  }
  out.insert(out.end(), w.Buffer().begin(), w.Buffer().end());
}

}  // namespace silbrix::codec
