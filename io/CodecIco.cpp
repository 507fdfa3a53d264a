// Windows icons and cursors: a directory of images, each a bitmap without
// its file header (colour bits followed by a one-bit mask) or a PNG. The
// largest image is read, its colours as stored: like the other readers'
// alpha channels, the transparency mask is not composed onto a background.
#include <algorithm>
#include <array>
#include <cstring>

#include "io/CodecUtil.h"
#include "io/Codecs.h"

namespace silbrix::codec {

namespace {

// One directory record: width and height (a stored 0 means 256), the depth in bits (0 for
// cursors), and the size and offset of the image data within the file.
struct Entry {
  int width, height, bits;
  std::uint32_t size, offset;
};

// Reads the bitmap header at e.offset, then the palette, then the colour rows. The one-bit mask
// after the colour rows is never read.
void DecodeDib(const std::vector<std::uint8_t>& data, const Entry& e, const std::string& path, TIEBitmap& out) {
  ByteReader r(data, path);
  r.Seek(e.offset);
  const std::uint32_t headerSize = r.U32LE();
  // The header must be at least the 40-byte form and must fit inside the entry.
  if (headerSize < 40 || headerSize > e.size) ThrowRead(path, "damaged icon image header");
  const std::int32_t w = r.S32LE();
  const std::int32_t h2 = r.S32LE();
  // Skips the plane count.
  r.Skip(2);
  const int bits = r.U16LE();
  const std::uint32_t compression = r.U32LE();
  // Skips the image size and the two resolution fields, so that the used-colour count comes next.
  r.Skip(12);
  std::uint32_t colours = r.U32LE();
  // Seeking past the whole header also skips its last field and any longer header form.
  r.Seek(e.offset + headerSize);
  if (compression != 0) ThrowRead(path, "compressed icon bitmaps are not supported");
  if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32)
    ThrowRead(path, "unsupported icon depth of " + std::to_string(bits) + " bits");
  // The stored height covers the colour bits and the mask.
  const std::int64_t h = h2 / 2;
  CheckImageSize(w, h, path);
  // A count of 0, or one beyond what the depth can index, means the full table. For example, 4
  // bits gives 16 entries.
  if (bits <= 8 && (colours == 0 || colours > (1u << bits))) colours = 1u << bits;
  if (bits > 8) colours = 0;
  std::array<TRGB, 256> palette{};
  for (std::uint32_t i = 0; i < colours; ++i) {
    const std::uint8_t* p = r.Take(4);
    palette[i] = TRGB{p[0], p[1], p[2]};
  }
  // Rows are padded to 4 bytes. For example, w=10 at 4 bits gives (40+31)/32*4 = 8 bytes.
  const std::size_t stride = (static_cast<std::size_t>(w) * static_cast<std::size_t>(bits) + 31) / 32 * 4;
  const std::uint64_t least = stride * static_cast<std::uint64_t>(h);
  // The bytes available are bounded both by the file and by the entry's end.
  const std::uint64_t have = std::min<std::uint64_t>(r.Left(), e.offset + static_cast<std::uint64_t>(e.size) - r.Pos());
  CheckDataSize(least, have, w, h, path);
  out.Allocate(static_cast<int>(w), static_cast<int>(h), ie24RGB);
  // Rows are stored bottom-up, so the first stored row is the image's last.
  for (std::int64_t y = h - 1; y >= 0; --y) {
    const std::uint8_t* s = r.Take(stride);
    TRGB* d = out.Row24(static_cast<int>(y));
    for (int x = 0; x < w; ++x) {
      switch (bits) {
        // The most significant bit comes first. For example, x=10 reads byte 1, shifted right by
        // 5.
        case 1: d[x] = palette[(s[x >> 3] >> (7 - (x & 7))) & 1u]; break;
        // An even x takes the high nibble and an odd x the low one.
        case 4: d[x] = palette[(x & 1) ? (s[x >> 1] & 0x0F) : (s[x >> 1] >> 4)]; break;
        case 8: d[x] = palette[s[x]]; break;
        default: {
          // Each pixel is 3 or 4 bytes. Only the first three are copied, so a 32-bit image's
          // fourth byte is dropped.
          const std::uint8_t* p = s + static_cast<std::size_t>(x) * static_cast<std::size_t>(bits / 8);
          d[x] = TRGB{p[0], p[1], p[2]};
        }
      }
    }
  }
}

}  // namespace

namespace {

// The directory's largest image (the deepest among equals), checked to lie
// within the file.
Entry PickLargest(const std::vector<std::uint8_t>& data, const std::string& path) {
  ByteReader r(data, path);
  if (data.size() < 6) ThrowRead(path, "not an icon file (file is truncated)");
  const std::uint16_t reserved = r.U16LE(), type = r.U16LE(), count = r.U16LE();
  if (reserved != 0 || (type != 1 && type != 2)) ThrowRead(path, "not an icon or cursor file");
  if (count == 0) ThrowRead(path, "the icon file holds no image");
  // Starting with bits -1 makes the first entry always taken.
  Entry best{0, 0, -1, 0, 0};
  for (int i = 0; i < count; ++i) {
    const std::uint8_t* p = r.Take(16);
    // A stored 0 means 256.
    Entry e{p[0] ? p[0] : 256, p[1] ? p[1] : 256, 0, 0, 0};
    // Icons give the depth at 6; cursors keep their hot spot there.
    e.bits = type == 1 ? (p[6] | p[7] << 8) : 0;
    // The top byte is widened before shifting, so that a byte of 128 or more does not shift into
    // the sign bit of an int.
    e.size = static_cast<std::uint32_t>(p[8] | p[9] << 8 | p[10] << 16) | static_cast<std::uint32_t>(p[11]) << 24;
    e.offset = static_cast<std::uint32_t>(p[12] | p[13] << 8 | p[14] << 16) | static_cast<std::uint32_t>(p[15]) << 24;
    // A larger area wins. Equal areas go to the deeper image, and among full ties the first entry
    // is kept.
    if (best.bits < 0 || e.width * e.height > best.width * best.height ||
        (e.width * e.height == best.width * best.height && e.bits > best.bits))
      best = e;
  }
  // The data must start after the directory (for example, 38 bytes for two entries) and hold at
  // least the 8 bytes IsPng compares. Subtracting instead of adding keeps the end check from
  // overflowing.
  if (best.offset < 6 + 16u * count || best.size < 8 || best.offset > data.size() ||
      best.size > data.size() - best.offset)
    ThrowRead(path, "file is truncated or its icon directory is damaged");
  return best;
}

bool IsPng(const std::uint8_t* img) { return std::memcmp(img, "\x89PNG\r\n\x1A\n", 8) == 0; }

}  // namespace

void ReadICOHeader(const std::string& path, TImageHeader& out, TIOParams&) {
  // The chosen image may lie anywhere; its start must be in what is parsed,
  // which the whole file is when the first part is not enough.
  ParseFileHead(path, 64 * 1024, [&](const std::vector<std::uint8_t>& data) {
    const Entry e = PickLargest(data, path);
    ByteReader r(data, path);
    r.Seek(e.offset);
    // 24 bytes reach a PNG's IHDR width and height (big-endian, at 16 and 20) as well as a bitmap
    // header's width and doubled height (little-endian, at 4 and 8).
    const std::uint8_t* p = r.Take(24);
    std::int64_t w = 0, h = 0;
    if (IsPng(p)) {
      w = static_cast<std::int64_t>(p[16]) << 24 | p[17] << 16 | p[18] << 8 | p[19];
      h = static_cast<std::int64_t>(p[20]) << 24 | p[21] << 16 | p[22] << 8 | p[23];
    } else {
      w = static_cast<std::int32_t>(p[4] | p[5] << 8 | p[6] << 16 | static_cast<std::uint32_t>(p[7]) << 24);
      h = static_cast<std::int32_t>(p[8] | p[9] << 8 | p[10] << 16 | static_cast<std::uint32_t>(p[11]) << 24) / 2;
    }
    CheckImageSize(w, h, path);
    out = TImageHeader{static_cast<int>(w), static_cast<int>(h), ie24RGB};
  });
}

// A PNG image is copied out by its entry size and decoded as a file of its own, then brought to 24
// bits. Any other image goes to DecodeDib.
void ReadICO(const std::string& path, TIEBitmap& out, TIOParams& params) {
  const std::vector<std::uint8_t> data = ReadWholeFile(path);
  const Entry picked = PickLargest(data, path);
  const Entry* best = &picked;
  const std::uint8_t* img = data.data() + best->offset;
  if (IsPng(img)) {
    const std::vector<std::uint8_t> png(img, img + best->size);
    DecodePNG(png, path, out, params);
    if (out.PixelFormat() != ie24RGB) out.ConvertTo(ie24RGB);
    return;
  }
  DecodeDib(data, *best, path, out);
}

void WriteICO(const std::string& path, const TIEBitmap& in, const TIOParams&) {
  TIEBitmap scratch;
  const TIEBitmap& img = As24(in, scratch, path);
  const int w = img.Width(), h = img.Height();
  if (w > 256 || h > 256)
    ThrowWrite(path, "an icon holds at most 256x256 pixels, the image has " + std::to_string(w) + "x" +
                         std::to_string(h) + "; resize it first");
  // Each 24-bit row is padded to 4 bytes. For example, w=5 gives 15 bytes, rounded up to 16.
  const std::size_t stride = (static_cast<std::size_t>(w) * 3 + 3) / 4 * 4;
  // The mask takes one bit per pixel, padded to 32 bits. For example, w=5 gives 4 bytes.
  const std::size_t maskStride = (static_cast<std::size_t>(w) + 31) / 32 * 4;
  const std::size_t bytes = 40 + (stride + maskStride) * static_cast<std::size_t>(h);
  ByteWriter o;
  o.U16LE(0);
  o.U16LE(1);
  o.U16LE(1);
  // 256 & 0xFF is 0, which the reader turns back into 256.
  o.U8(static_cast<std::uint8_t>(w & 0xFF));  // 256 is written as 0
  o.U8(static_cast<std::uint8_t>(h & 0xFF));
  o.U8(0);
  o.U8(0);
  o.U16LE(1);
  o.U16LE(24);
  o.U32LE(static_cast<std::uint32_t>(bytes));
  // The image starts after the 6-byte header and the single 16-byte entry.
  o.U32LE(6 + 16);
  o.U32LE(40);
  o.U32LE(static_cast<std::uint32_t>(w));
  // The height is doubled to cover the mask, matching the reader's halving.
  o.U32LE(static_cast<std::uint32_t>(2 * h));
  o.U16LE(1);
  o.U16LE(24);
  o.U32LE(0);
  o.U32LE(static_cast<std::uint32_t>((stride + maskStride) * static_cast<std::size_t>(h)));
  // Zeroes the two resolution fields and the two colour counts.
  for (int i = 0; i < 4; ++i) o.U32LE(0);
  // The buffer is zeroed once, and copy_n overwrites only w*3 bytes, so the padding bytes of every
  // row stay zero.
  std::vector<std::uint8_t> row(stride);
  // Rows are written bottom-up, mirroring the reader.
  for (int y = h - 1; y >= 0; --y) {
    std::copy_n(reinterpret_cast<const std::uint8_t*>(img.Row24(y)), static_cast<std::size_t>(w) * 3, row.begin());
    o.Bytes(row.data(), row.size());
  }
  // An all-clear mask: every pixel opaque.
  o.Buffer().insert(o.Buffer().end(), maskStride * static_cast<std::size_t>(h), 0);
  WriteWholeFile(path, o.Buffer());
}

}  // namespace silbrix::codec
