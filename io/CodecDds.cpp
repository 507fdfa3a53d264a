// DirectDraw Surface: the top level of a texture (the first face of a cube
// map, the first slice of a volume) in uncompressed layouts described by bit
// masks, or block-compressed as BC1 to BC3 (DXT1 to DXT5), with or without
// the DX10 extension header. Alpha is dropped, colours kept as stored.
#include <algorithm>
#include <bit>

#include "io/CodecUtil.h"
#include "io/Codecs.h"

namespace silbrix::codec {

namespace {

constexpr std::uint32_t kAlphaPixels = 0x1, kAlphaOnly = 0x2, kFourCC = 0x4, kRgb = 0x40, kYuv = 0x200,
                        kLuminance = 0x20000;

// Packs four characters little-endian, so the result equals the word that U32LE reads from the
// same four bytes in the file.
std::uint32_t FourCC(const char* s) {
  return static_cast<std::uint32_t>(s[0]) | static_cast<std::uint32_t>(s[1]) << 8 |
         static_cast<std::uint32_t>(s[2]) << 16 | static_cast<std::uint32_t>(s[3]) << 24;
}

// One channel of a masked pixel, scaled to 0..255 with rounding; for example, mask 0x7C00 gives
// shift 10 and max 31, so a field of 16 becomes (16*255+15)/31 = 132. A zero mask yields 0.
struct Mask {
  std::uint32_t mask = 0;
  int shift = 0;
  std::uint64_t max = 0;
  explicit Mask(std::uint32_t m) : mask(m), shift(m ? std::countr_zero(m) : 0), max(m ? (m >> shift) : 0) {}
  std::uint8_t Get(std::uint32_t px) const {
    if (!max) return 0;
    return static_cast<std::uint8_t>((((px & mask) >> shift) * 255 + max / 2) / max);
  }
};

enum class Layout { kMasks, kBC1, kBC2, kBC3 };

// Widens each 5- or 6-bit field by repeating its top bits in the low bits, so 31 maps to 248|7 =
// 255 and 0 stays 0. TRGB is filled blue, green, red.
TRGB From565(unsigned v) {
  const unsigned r = v >> 11 & 31, g = v >> 5 & 63, b = v & 31;
  return TRGB{static_cast<std::uint8_t>(b << 3 | b >> 2), static_cast<std::uint8_t>(g << 2 | g >> 4),
              static_cast<std::uint8_t>(r << 3 | r >> 2)};
}

// Weighted per-channel average that truncates; two parts of 255 to one of 0 gives 510/3 = 170.
TRGB Mix(TRGB a, TRGB b, int wa, int wb) {
  const int n = wa + wb;
  return TRGB{static_cast<std::uint8_t>((wa * a.b + wb * b.b) / n), static_cast<std::uint8_t>((wa * a.g + wb * b.g) / n),
              static_cast<std::uint8_t>((wa * a.r + wb * b.r) / n)};
}

// One 4x4 colour block; BC2 and BC3 always use the four-colour mode.
void ColourBlock(const std::uint8_t* p, bool bc1, TRGB out[16]) {
  // The two endpoint colours, each a little-endian 5:6:5 word.
  const unsigned c0 = p[0] | p[1] << 8, c1 = p[2] | p[3] << 8;
  TRGB c[4] = {From565(c0), From565(c1), {}, {}};
  // When the first endpoint is not greater, a BC1 block holds three colours and index 3 stands for
  // transparent. Here that index becomes black, because alpha is dropped.
  if (c0 > c1 || !bc1) {
    c[2] = Mix(c[0], c[1], 2, 1);
    c[3] = Mix(c[0], c[1], 1, 2);
  } else {
    c[2] = Mix(c[0], c[1], 1, 1);
    c[3] = TRGB{0, 0, 0};  // transparent black
  }
  // Two index bits per pixel, lowest first, in row-major order within the block. p[7] is widened
  // before the shift so that it does not shift into the sign bit of an int.
  const std::uint32_t bits = static_cast<std::uint32_t>(p[4] | p[5] << 8 | p[6] << 16) | static_cast<std::uint32_t>(p[7]) << 24;
  for (int i = 0; i < 16; ++i) out[i] = c[bits >> (2 * i) & 3];
}

struct DdsInfo {
  std::uint32_t w = 0, h = 0, bits = 0, rm = 0, gm = 0, bm = 0;
  Layout layout = Layout::kMasks;
  bool gray = false;
};

// The header up to the first pixel, checked; r is left at the pixels.
DdsInfo ParseHeader(ByteReader& r, const std::vector<std::uint8_t>& data, const std::string& path) {
  // Four bytes of magic and the 124-byte header make up the 128 bytes checked here.
  if (data.size() < 128) ThrowRead(path, "not a DirectDraw Surface (file is truncated)");
  if (r.U32LE() != FourCC("DDS ") || r.U32LE() != 124) ThrowRead(path, "not a DirectDraw Surface");
  r.Skip(4);
  // The header stores height before width.
  const std::uint32_t h = r.U32LE(), w = r.U32LE();
  // The pixel-format flags, FourCC, bit count and the three colour masks follow one another from
  // offset 80.
  r.Seek(80);
  const std::uint32_t pfFlags = r.U32LE(), fourCC = r.U32LE(), bitCount = r.U32LE();
  const std::uint32_t rMask = r.U32LE(), gMask = r.U32LE(), bMask = r.U32LE();
  r.Seek(128);
  DdsInfo d;
  Layout& layout = d.layout;
  std::uint32_t& bits = d.bits;
  std::uint32_t &rm = d.rm, &gm = d.gm, &bm = d.bm;
  bits = bitCount, rm = rMask, gm = gMask, bm = bMask;
  bool& gray = d.gray;
  if (pfFlags & kFourCC) {
    std::uint32_t dxgi = 0;
    // The extension header adds 20 bytes after the 128; only its first word, the format code, is
    // used.
    if (fourCC == FourCC("DX10")) {
      dxgi = r.U32LE();
      r.Skip(16);
    }
    if (fourCC == FourCC("DXT1") || dxgi == 71 || dxgi == 72) layout = Layout::kBC1;
    else if (fourCC == FourCC("DXT2") || fourCC == FourCC("DXT3") || dxgi == 74 || dxgi == 75) layout = Layout::kBC2;
    else if (fourCC == FourCC("DXT4") || fourCC == FourCC("DXT5") || dxgi == 77 || dxgi == 78) layout = Layout::kBC3;
    else if (dxgi == 28 || dxgi == 29) bits = 32, rm = 0xFF, gm = 0xFF00, bm = 0xFF0000;
    else if (dxgi == 87 || dxgi == 88 || dxgi == 91 || dxgi == 93) bits = 32, rm = 0xFF0000, gm = 0xFF00, bm = 0xFF;
    else if (dxgi)
      ThrowRead(path, "DirectDraw Surface format " + std::to_string(dxgi) + " is not supported (BC1 to BC3 and 8-bit RGB are)");
    else {
      // Turns the code back into a NUL-terminated four-character string for the message.
      const char cc[5] = {static_cast<char>(fourCC), static_cast<char>(fourCC >> 8), static_cast<char>(fourCC >> 16),
                          static_cast<char>(fourCC >> 24), 0};
      ThrowRead(path, std::string("DirectDraw Surface compression \"") + cc +
                          "\" is not supported (BC1 to BC3 are)");
    }
  } else if (pfFlags & kLuminance) {
    // Gray surfaces are read with the red mask for all three channels in ReadDDS.
    gray = true;
  } else if (!(pfFlags & kRgb) || (pfFlags & (kYuv | kAlphaOnly))) {
    ThrowRead(path, "unsupported DirectDraw Surface pixel format");
  }
  CheckImageSize(w, h, path);
  // The depth matters only for masked layouts; block sizes come from the layout.
  if (layout == Layout::kMasks && bits != 8 && bits != 16 && bits != 24 && bits != 32)
    ThrowRead(path, "unsupported DirectDraw Surface depth of " + std::to_string(bits) + " bits");
  d.w = w;
  d.h = h;
  return d;
}

}  // namespace

void ReadDDSHeader(const std::string& path, TImageHeader& out, TIOParams&) {
  // 148 bytes hold the 128-byte header plus the 20-byte extension.
  const std::vector<std::uint8_t> head = ReadFileHead(path, 148);
  ByteReader r(head, path);
  const DdsInfo d = ParseHeader(r, head, path);
  out = TImageHeader{static_cast<int>(d.w), static_cast<int>(d.h), ie24RGB};
}

void ReadDDS(const std::string& path, TIEBitmap& out, TIOParams&) {
  const std::vector<std::uint8_t> data = ReadWholeFile(path);
  ByteReader r(data, path);
  const DdsInfo info = ParseHeader(r, data, path);
  const std::uint32_t w = info.w, h = info.h, bits = info.bits, rm = info.rm, gm = info.gm, bm = info.bm;
  const Layout layout = info.layout;
  const bool gray = info.gray;
  if (layout != Layout::kMasks) {
    // Partial blocks are rounded up, so a width of 10 needs 3 blocks across.
    const std::size_t bw = (w + 3) / 4, bh = (h + 3) / 4, blockBytes = layout == Layout::kBC1 ? 8 : 16;
    // The declared size is checked against the bytes left before any image memory is allocated.
    CheckDataSize(static_cast<std::uint64_t>(bw) * bh * blockBytes, r.Left(), w, h, path);
    out.Allocate(static_cast<int>(w), static_cast<int>(h), ie24RGB);
    TRGB px[16];
    for (std::size_t by = 0; by < bh; ++by)
      for (std::size_t bx = 0; bx < bw; ++bx) {
        const std::uint8_t* p = r.Take(blockBytes);
        // BC2 and BC3 hold their alpha in the first eight bytes.
        ColourBlock(layout == Layout::kBC1 ? p : p + 8, layout == Layout::kBC1, px);
        // The last row and column of blocks can overhang the image, and pixels past the edge are
        // skipped.
        for (std::size_t j = 0; j < 4 && by * 4 + j < h; ++j) {
          TRGB* d = out.Row24(static_cast<int>(by * 4 + j));
          for (std::size_t i = 0; i < 4 && bx * 4 + i < w; ++i) d[bx * 4 + i] = px[j * 4 + i];
        }
      }
    return;
  }

  // Rows are taken as packed, with no padding between them.
  const std::size_t pixelBytes = bits / 8, stride = static_cast<std::size_t>(w) * pixelBytes;
  CheckDataSize(static_cast<std::uint64_t>(stride) * h, r.Left(), w, h, path);
  const Mask R(rm), G(gray ? rm : gm), B(gray ? rm : bm);
  out.Allocate(static_cast<int>(w), static_cast<int>(h), ie24RGB);
  for (std::uint32_t y = 0; y < h; ++y) {
    const std::uint8_t* s = r.Take(stride);
    TRGB* d = out.Row24(static_cast<int>(y));
    for (std::uint32_t x = 0; x < w; ++x, s += pixelBytes) {
      std::uint32_t v = 0;
      // Assembles the pixel little-endian from 1 to 4 bytes.
      for (std::size_t k = 0; k < pixelBytes; ++k) v |= static_cast<std::uint32_t>(s[k]) << (8 * k);
      d[x] = TRGB{B.Get(v), G.Get(v), R.Get(v)};
    }
  }
}

void WriteDDS(const std::string& path, const TIEBitmap& in, const TIOParams&) {
  TIEBitmap scratch;
  const TIEBitmap& img = As24(in, scratch, path);
  const auto w = static_cast<std::uint32_t>(img.Width()), h = static_cast<std::uint32_t>(img.Height());
  // A8R8G8B8 with an opaque alpha: the uncompressed layout every reader knows.
  ByteWriter o;
  o.Buffer().reserve(128 + static_cast<std::size_t>(w) * 4 * h);
  o.U32LE(FourCC("DDS "));
  o.U32LE(124);
  // The flags say that the caps, height, width, pitch and pixel-format fields are valid.
  o.U32LE(0x100F);  // caps, height, width, pitch, pixel format
  o.U32LE(h);
  o.U32LE(w);
  o.U32LE(w * 4);
  o.U32LE(0);
  o.U32LE(0);
  // Eleven reserved words bring the offset to 76, where the 32-byte pixel format starts.
  for (int i = 0; i < 11; ++i) o.U32LE(0);
  o.U32LE(32);
  o.U32LE(kRgb | kAlphaPixels);
  o.U32LE(0);
  o.U32LE(32);
  o.U32LE(0x00FF0000);
  o.U32LE(0x0000FF00);
  o.U32LE(0x000000FF);
  o.U32LE(0xFF000000);
  o.U32LE(0x1000);  // a texture
  // The caps words and a reserved word close the header at exactly 128 bytes.
  for (int i = 0; i < 4; ++i) o.U32LE(0);
  for (std::uint32_t y = 0; y < h; ++y) {
    const TRGB* s = img.Row24(static_cast<int>(y));
    for (std::uint32_t x = 0; x < w; ++x) {
      // Bytes B, G, R, A in order, matching the masks above when the word is read little-endian.
      o.U8(s[x].b);
      o.U8(s[x].g);
      o.U8(s[x].r);
      o.U8(255);
    }
  }
  WriteWholeFile(path, o.Buffer());
}

}  // namespace silbrix::codec
