// Photoshop documents (PSD and the large-document PSB): the flattened image
// that follows the layers, raw or PackBits-compressed, 8 and 16 bits, in
// bitmap, gray, duotone (read as its gray), indexed, RGB and CMYK modes.
// CMYK becomes RGB plainly, each colour times the black, without a profile.
// Writing gives a flattened 8-bit RGB document without layers.
#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>

#include "io/CodecUtil.h"
#include "io/Codecs.h"
#include "io/FormatTable.h"

namespace silbrix::codec {

namespace {

// Values of the header's colour-mode field; ParseHeader accepts bitmap, gray, duotone, indexed,
// RGB and CMYK, and rejects the rest.
enum Mode : int { kBitmap = 0, kGray = 1, kIndexed = 2, kRgb = 3, kCmyk = 4, kMultichannel = 7, kDuotone = 8, kLab = 9 };

// Reads big-endian integers through the shared ByteReader, so every call advances the reader's
// position.
struct BE {
  ByteReader& r;
  std::uint16_t U16() {
    const std::uint8_t* p = r.Take(2);
    return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
  }
  std::uint32_t U32() {
    const std::uint8_t* p = r.Take(4);
    // The first byte is widened before its shift of 24, because a byte of 0x80 or more shifted in
    // a plain int would overflow; the other three bytes fit.
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1] << 16 | p[2] << 8 | p[3]);
  }
  std::uint64_t U64() { return static_cast<std::uint64_t>(U32()) << 32 | U32(); }
};

// One PackBits row into exactly `out.size()` bytes from data[pos, pos+count).
void UnpackRow(const std::vector<std::uint8_t>& data, std::size_t pos, std::size_t count, std::vector<std::uint8_t>& out,
               const std::string& path) {
  // The caller has already checked that count fits in data from pos, so end stays within data.
  // Input bytes left after the row is full are ignored.
  const std::size_t end = pos + count;
  std::size_t o = 0;
  while (o < out.size()) {
    if (pos >= end) ThrowRead(path, "damaged Photoshop image data (a compressed row ends early)");
    // The header byte is read as signed. 0..127 copies the next n+1 bytes. -1..-127 repeats the
    // next byte 1-n times, so 0xFD (-3) gives 4 copies. -128 is skipped as a no-op.
    const auto n = static_cast<std::int8_t>(data[pos++]);
    if (n >= 0) {
      const std::size_t len = static_cast<std::size_t>(n) + 1;
      // A literal must fit both in the input that is left and in the row, or the copy would run
      // past either buffer.
      if (len > end - pos || len > out.size() - o) ThrowRead(path, "damaged Photoshop image data (a run overflows its row)");
      std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(pos), len, out.begin() + static_cast<std::ptrdiff_t>(o));
      pos += len;
      o += len;
    } else if (n != -128) {
      const std::size_t len = static_cast<std::size_t>(1 - n);
      if (pos >= end || len > out.size() - o) ThrowRead(path, "damaged Photoshop image data (a run overflows its row)");
      std::fill_n(out.begin() + static_cast<std::ptrdiff_t>(o), len, data[pos++]);
      o += len;
    }
  }
}

// Encodes n bytes as PackBits and appends them to out. Runs of three or more equal bytes, up to
// 128, become a repeat. Anything else becomes literals of up to 128 bytes, so runs of two stay
// inside literals.
void PackRow(const std::uint8_t* s, std::size_t n, std::vector<std::uint8_t>& out) {
  std::size_t i = 0;
  while (i < n) {
    std::size_t run = 1;
    while (i + run < n && run < 128 && s[i + run] == s[i]) ++run;
    if (run >= 3) {
      // 257-run is the signed count UnpackRow turns back into run: a run of 3 gives 254 (-2, so
      // 1-(-2)=3), and a run of 128 gives 129 (-127).
      out.push_back(static_cast<std::uint8_t>(257 - run));
      out.push_back(s[i]);
      i += run;
      continue;
    }
    // Literals up to the next run of three.
    std::size_t lit = 0;
    // At least one literal is always taken, because a run shorter than three at i means the
    // three-equal test fails at lit 0.
    while (i + lit < n && lit < 128 &&
           !(i + lit + 2 < n && s[i + lit] == s[i + lit + 1] && s[i + lit] == s[i + lit + 2]))
      ++lit;
    // The header is lit-1, so 0..127 stands for 1..128 literals.
    out.push_back(static_cast<std::uint8_t>(lit - 1));
    out.insert(out.end(), s + i, s + i + lit);
    i += lit;
  }
}

// An 8-bit sample is returned as it is. A 16-bit sample is big-endian and scaled with rounding:
// 65535 gives 255, and 32896 gives (32896*255+32767)/65535 = 128.
std::uint8_t To8(const std::uint8_t* p, int depth) {
  if (depth == 8) return p[0];
  const unsigned v = static_cast<unsigned>(p[0] << 8 | p[1]);
  return static_cast<std::uint8_t>((v * 255 + 32767) / 65535);
}

struct PsdHeader {
  bool psb;
  int channels;
  std::uint32_t w, h;
  // needed is how many channels build the picture: 1 for bitmap, gray, duotone and indexed, 3 for
  // RGB, 4 for CMYK. Any further channels, such as alpha, are skipped by the reader.
  int depth, mode, needed;
};

// The 26-byte file header, checked: colour mode, depth and channels the
// reader handles, the size within the pixel limit.
PsdHeader ParseHeader(ByteReader& r, const std::vector<std::uint8_t>& data, const std::string& path) {
  BE be{r};
  // The 26-byte check comes before any read, so the fixed header reads below cannot run short.
  if (data.size() < 26) ThrowRead(path, "not a Photoshop document (file is truncated)");
  if (std::memcmp(data.data(), "8BPS", 4) != 0) ThrowRead(path, "not a Photoshop document");
  r.Skip(4);
  const int version = be.U16();
  if (version != 1 && version != 2) ThrowRead(path, "unknown Photoshop document version " + std::to_string(version));
  const bool psb = version == 2;
  r.Skip(6);
  const int channels = be.U16();
  // The file stores height before width.
  const std::uint32_t h = be.U32(), w = be.U32();
  const int depth = be.U16(), mode = be.U16();
  if (channels < 1 || channels > 56) ThrowRead(path, "damaged Photoshop header (" + std::to_string(channels) + " channels)");
  CheckImageSize(w, h, path);
  int needed = 1;
  switch (mode) {
    case kBitmap:
      if (depth != 1) ThrowRead(path, "damaged Photoshop header (bitmap of depth " + std::to_string(depth) + ")");
      break;
    case kGray:
    case kDuotone:
    case kIndexed: break;
    case kRgb: needed = 3; break;
    case kCmyk: needed = 4; break;
    case kMultichannel: ThrowRead(path, "multichannel Photoshop documents are not supported");
    case kLab: ThrowRead(path, "Lab colour Photoshop documents are not supported");
    default: ThrowRead(path, "unknown Photoshop colour mode " + std::to_string(mode));
  }
  // Bitmap depth was checked in the switch above. Every other mode takes 8 or 16 bits, and 32 gets
  // its own message.
  if (mode != kBitmap && depth != 8 && depth != 16)
    ThrowRead(path, depth == 32 ? "32-bit Photoshop documents are not supported"
                                : "damaged Photoshop header (depth " + std::to_string(depth) + ")");
  // An indexed sample is a single byte used as a palette index.
  if (mode == kIndexed && depth != 8) ThrowRead(path, "damaged Photoshop header (indexed image of depth 16)");
  if (channels < needed) ThrowRead(path, "damaged Photoshop header (too few channels for its colour mode)");
  return PsdHeader{psb, channels, w, h, depth, mode, needed};
}

}  // namespace

void ReadPSDHeader(const std::string& path, TImageHeader& out, TIOParams&) {
  // The header has a fixed size, so only its 26 bytes are read.
  const std::vector<std::uint8_t> head = ReadFileHead(path, 26);
  ByteReader r(head, path);
  const PsdHeader p = ParseHeader(r, head, path);
  out = TImageHeader{static_cast<int>(p.w), static_cast<int>(p.h), p.mode == kBitmap ? ie1g : ie24RGB};
}

void ReadPSD(const std::string& path, TIEBitmap& out, TIOParams&) {
  const std::vector<std::uint8_t> data = ReadWholeFile(path);
  ByteReader r(data, path);
  BE be{r};
  const PsdHeader hdr = ParseHeader(r, data, path);
  const bool psb = hdr.psb;
  const int channels = hdr.channels, depth = hdr.depth, mode = hdr.mode, needed = hdr.needed;
  const std::uint32_t w = hdr.w, h = hdr.h;
  // The colour-mode section's length. For indexed images it holds 256 reds, then 256 greens, then
  // 256 blues.
  const std::uint32_t modeLength = be.U32();
  std::array<TRGB, 256> palette{};
  if (mode == kIndexed) {
    if (modeLength < 768) ThrowRead(path, "the indexed Photoshop document has no colour table");
    const std::uint8_t* p = r.Take(768);
    // TRGB is built blue first, so blue comes from the third block of the table.
    for (int i = 0; i < 256; ++i) palette[static_cast<std::size_t>(i)] = TRGB{p[512 + i], p[256 + i], p[i]};
    r.Skip(modeLength - 768);
  } else {
    r.Skip(modeLength);
  }
  r.Skip(be.U32());  // image resources
  // The layer-and-mask section length takes 8 bytes in PSB and 4 in PSD.
  const std::uint64_t layers = psb ? be.U64() : be.U32();
  // The check comes before the cast to size_t, so a huge 64-bit length cannot wrap.
  if (layers > r.Left()) r.Truncated();
  r.Skip(static_cast<std::size_t>(layers));
  if (r.Left() < 2) ThrowRead(path, "the Photoshop document has no flattened image (file is truncated)");
  const int compression = be.U16();
  if (compression == 2 || compression == 3)
    ThrowRead(path, "ZIP-compressed Photoshop image data are not supported");
  if (compression != 0 && compression != 1)
    ThrowRead(path, "unknown Photoshop compression " + std::to_string(compression));

  // Bitmap rows pack 8 pixels per byte. Other rows take 1 or 2 bytes per sample.
  const std::size_t rowBytes = depth == 1 ? (w + 7) / 8 : static_cast<std::size_t>(w) * static_cast<std::size_t>(depth / 8);
  const std::uint64_t rows = static_cast<std::uint64_t>(h) * static_cast<std::uint64_t>(needed);
  // Each row's compressed byte count is 2 bytes in PSD and 4 in PSB.
  const std::size_t countBytes = psb ? 4 : 2;
  // Raw data hold every byte; a PackBits row holds at least two bytes per
  // 128, after a byte count for each row of every channel.
  const std::uint64_t least = compression == 0
                                  ? rows * rowBytes
                                  : static_cast<std::uint64_t>(h) * static_cast<std::uint64_t>(channels) * countBytes +
                                        rows * ((rowBytes + 127) / 128 * 2);
  // For PackBits, each 128 row bytes need at least a header and a value. A 300-byte row therefore
  // needs at least 6 bytes, on top of a count table covering every channel.
  CheckDataSize(least, r.Left(), w, h, path);

  out.Allocate(static_cast<int>(w), static_cast<int>(h), mode == kBitmap ? ie1g : ie24RGB);
  std::vector<std::uint8_t> row(rowBytes);
  const std::size_t table = r.Pos();
  // Compressed data begin after the whole count table, which covers all channels, including those
  // never read.
  std::size_t pos = compression == 0 ? table : table + static_cast<std::size_t>(h) * static_cast<std::size_t>(channels) * countBytes;
  const int step = depth / 8;
  // Channels are planar: every row of channel 0 comes first, then channel 1, and so on. RGB pixels
  // are therefore filled one component per pass.
  for (int c = 0; c < needed; ++c)
    for (std::uint32_t y = 0; y < h; ++y) {
      if (compression == 0) {
        if (rowBytes > data.size() - pos) r.Truncated();
        std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(pos), rowBytes, row.begin());
        pos += rowBytes;
      } else {
        // The count for channel c, row y sits at index c*h+y. With h=100 in PSD, channel 1 row 5
        // is at table+210.
        r.Seek(table + (static_cast<std::size_t>(c) * h + y) * countBytes);
        const std::size_t count = psb ? be.U32() : be.U16();
        // This keeps pos+count inside data before UnpackRow uses it as its end.
        if (count > data.size() - pos) r.Truncated();
        UnpackRow(data, pos, count, row, path);
        // The next row starts after the full counted bytes, whether or not the row used them all.
        pos += count;
      }
      if (mode == kBitmap) {
        // Photoshop's bitmaps store 1 for black, ie1g 1 for white.
        std::uint8_t* d = out.GetScanLine(static_cast<int>(y));
        for (std::size_t i = 0; i < rowBytes; ++i) d[i] = static_cast<std::uint8_t>(~row[i]);
        // This clears the padding bits past the image width in the last byte.
        ClearTailBits(d, static_cast<int>(w));
        continue;
      }
      TRGB* d = out.Row24(static_cast<int>(y));
      const std::uint8_t* s = row.data();
      for (std::uint32_t x = 0; x < w; ++x, s += step) {
        // Indexed samples are palette indices, not intensities, so they skip scaling.
        const std::uint8_t v = mode == kIndexed ? 0 : To8(s, depth);
        switch (mode) {
          case kIndexed: d[x] = palette[*s]; break;
          case kGray:
          case kDuotone: d[x] = TRGB{v, v, v}; break;
          default:
            // RGB and CMYK: channel by channel; CMYK stores each ink as
            // 255 minus its amount, so colour times black is a product of
            // stored values.
            if (c == 0) d[x].r = v;
            else if (c == 1) d[x].g = v;
            else if (c == 2) d[x].b = v;
            else {
              // The black pass multiplies each stored colour with rounding: r=200 and v=128 gives
              // (25600+127)/255 = 100.
              d[x].r = static_cast<std::uint8_t>((d[x].r * v + 127) / 255);
              d[x].g = static_cast<std::uint8_t>((d[x].g * v + 127) / 255);
              d[x].b = static_cast<std::uint8_t>((d[x].b * v + 127) / 255);
            }
        }
      }
    }
}

void WritePSD(const std::string& path, const TIEBitmap& in, const TIOParams&) {
  TIEBitmap scratch;
  const TIEBitmap& img = As24(in, scratch, path);
  const auto w = static_cast<std::uint32_t>(img.Width()), h = static_cast<std::uint32_t>(img.Height());
  std::string ext = ExtensionOf(path);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::toupper(c); });
  // The large-document form when asked for by name or needed by size.
  const bool psb = ext == "PSB" || w > 30000 || h > 30000;
  if (w > 300000 || h > 300000) ThrowWrite(path, "image too large for a Photoshop document");
  ByteWriter o;
  auto u16 = [&](std::uint32_t v) {
    o.U8(static_cast<std::uint8_t>(v >> 8));
    o.U8(static_cast<std::uint8_t>(v));
  };
  auto u32 = [&](std::uint32_t v) {
    u16(v >> 16);
    u16(v & 0xFFFF);
  };
  o.Text("8BPS");
  u16(psb ? 2 : 1);
  // These six reserved bytes are zero.
  for (int i = 0; i < 6; ++i) o.U8(0);
  u16(3);
  u32(h);
  u32(w);
  u16(8);
  u16(kRgb);
  u32(0);  // colour mode data
  u32(0);  // image resources
  // The PSB layer-section length is 8 bytes, so an extra zero word widens it.
  if (psb) u32(0);
  u32(0);  // layers and masks: none, the image below is the document
  u16(1);  // PackBits
  const std::size_t countBytes = psb ? 4 : 2;
  const std::size_t table = o.Buffer().size();
  // The count table is reserved zero-filled and filled in row by row once each row's packed size
  // is known.
  o.Buffer().resize(table + static_cast<std::size_t>(h) * 3 * countBytes);
  std::vector<std::uint8_t> plane(w), packed;
  // The order is planar red, green, blue, matching the c*h+y index the reader uses.
  for (int c = 0; c < 3; ++c)
    for (std::uint32_t y = 0; y < h; ++y) {
      const TRGB* s = img.Row24(static_cast<int>(y));
      for (std::uint32_t x = 0; x < w; ++x) plane[x] = c == 0 ? s[x].r : c == 1 ? s[x].g : s[x].b;
      packed.clear();
      PackRow(plane.data(), w, packed);
      // The pointer is taken anew each row because appending packed data may move the buffer.
      std::uint8_t* t = o.Buffer().data() + table + (static_cast<std::size_t>(c) * h + y) * countBytes;
      const auto n = static_cast<std::uint32_t>(packed.size());
      // PSB's 4-byte count writes its high two bytes here, and the low two follow as in PSD.
      if (psb) *t++ = static_cast<std::uint8_t>(n >> 24), *t++ = static_cast<std::uint8_t>(n >> 16);
      t[0] = static_cast<std::uint8_t>(n >> 8);
      t[1] = static_cast<std::uint8_t>(n);
      o.Bytes(packed.data(), packed.size());
    }
  // The whole document is built in memory before it is written.
  WriteWholeFile(path, o.Buffer());
}

}  // namespace silbrix::codec
