// The JPEG XR header path: size and pixel format from the container (a
// little-endian TIFF-like directory) and the coded image's own header,
// whose size the decoder goes by. Read by hand with every offset checked,
// so `info` needs neither jxrlib nor a decoding process.
#include <cstring>

#include "io/CodecUtil.h"
#include "io/Codecs.h"

namespace silbrix::codec {

namespace {

constexpr std::uint16_t kTagPixelFormat = 0xBC01, kTagImageOffset = 0xBCC0;
constexpr std::uint16_t kTypeByte = 1, kTypeShort = 3, kTypeLong = 4;

// A pixel-format GUID as the container stores it: the first three fields
// little-endian, then eight bytes.
struct Guid {
  std::uint32_t d1;
  std::uint16_t d2, d3;
  std::uint8_t d4[8];
  bool Is(const std::uint8_t* p) const {
    const std::uint32_t a = static_cast<std::uint32_t>(p[0] | p[1] << 8 | p[2] << 16) | static_cast<std::uint32_t>(p[3]) << 24;
    return a == d1 && (p[4] | p[5] << 8) == d2 && (p[6] | p[7] << 8) == d3 && std::memcmp(p + 8, d4, 8) == 0;
  }
};

// The layouts the reader decodes (CodecJxr.cpp); the others it refuses.
constexpr std::uint8_t kBlackWhite = 0x05;
constexpr std::uint8_t kFamily[] = {kBlackWhite, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f, 0x10, 0x15, 0x16, 0x17};
constexpr Guid kOtherRgb[] = {
    {0xd98c6b95, 0x3efe, 0x47d6, {0xbb, 0x25, 0xeb, 0x17, 0x48, 0xab, 0x0c, 0xf1}},  // 32-bit RGB
    {0xf5c7ad2d, 0x6a8d, 0x43dd, {0xa7, 0xa8, 0xa2, 0x99, 0x35, 0x26, 0x1a, 0xe9}},  // 32-bit RGBA
    {0x3cc4a650, 0xa527, 0x4d37, {0xa9, 0x16, 0x31, 0x42, 0xc7, 0xeb, 0xed, 0xba}},  // premultiplied
};

// ie1g for the one-bit layout, ie24RGB for the others; throws for layouts
// the reader refuses.
TIEPixelFormat PixelFormatOf(const std::uint8_t* guid, const std::string& path) {
  for (const std::uint8_t last : kFamily) {
    const Guid g{0x6fddc324, 0x4e03, 0x4bfe, {0xb1, 0x85, 0x3d, 0x77, 0x76, 0x8d, 0xc9, last}};
    if (g.Is(guid)) return last == kBlackWhite ? ie1g : ie24RGB;
  }
  for (const Guid& g : kOtherRgb)
    if (g.Is(guid)) return ie24RGB;
  ThrowRead(path, "this JPEG XR pixel layout (high dynamic range, fixed point or CMYK) is not supported");
}

// Where the directory says the pixel format and the coded image lie.
void FindTags(ByteReader& r, const std::vector<std::uint8_t>& data, std::uint32_t& formatAt, std::uint32_t& imageAt) {
  const unsigned entries = r.U16LE();
  if (entries > r.Left() / 12) r.Truncated();
  bool haveFormat = false, haveImage = false;
  for (unsigned i = 0; i < entries; ++i) {
    const std::uint16_t tag = r.U16LE(), type = r.U16LE();
    const std::uint32_t count = r.U32LE();
    const std::size_t valueAt = r.Pos();
    const std::uint32_t value = r.U32LE();
    if (tag == kTagPixelFormat && type == kTypeByte && count == 16) formatAt = value, haveFormat = true;
    if (tag == kTagImageOffset && count == 1 && (type == kTypeShort || type == kTypeLong)) {
      imageAt = type == kTypeShort ? static_cast<std::uint32_t>(data[valueAt] | data[valueAt + 1] << 8) : value;
      haveImage = true;
    }
  }
  if (!haveFormat || !haveImage) ThrowRead(r.Path(), "damaged JPEG XR header (no pixel format or image)");
}

TImageHeader ParseHeader(const std::vector<std::uint8_t>& data, const std::string& path) {
  ByteReader r(data, path);
  if (r.U16LE() != 0x4949 || r.U8() != 0xBC) ThrowRead(path, "not a JPEG XR file");
  r.Skip(1);  // version
  r.Seek(r.U32LE());
  std::uint32_t formatAt = 0, imageAt = 0;
  FindTags(r, data, formatAt, imageAt);
  r.Seek(formatAt);
  const TIEPixelFormat format = PixelFormatOf(r.Take(16), path);
  r.Seek(imageAt);
  if (std::memcmp(r.Take(8), "WMPHOTO", 8) != 0) ThrowRead(path, "damaged JPEG XR header (no coded image)");
  r.Skip(2);  // version, tiling and transform flags
  const bool shortHeader = r.U8() & 0x80;
  r.Skip(1);  // output colour format and bit depth
  // Big-endian, less one, 16 or 32 bits by the flag.
  auto side = [&] {
    std::int64_t v = 0;
    for (int i = 0; i < (shortHeader ? 2 : 4); ++i) v = v << 8 | r.U8();
    return v + 1;
  };
  const std::int64_t w = side(), h = side();
  CheckImageSize(w, h, path);
  return TImageHeader{static_cast<int>(w), static_cast<int>(h), format};
}

}  // namespace

void ReadJXRHeader(const std::string& path, TImageHeader& out, TIOParams&) {
  // jxrlib's encoder puts the directory and the coded image's header in the
  // first few hundred bytes; other writers may put the directory last.
  ParseFileHead(path, 64 * 1024, [&](const std::vector<std::uint8_t>& data) { out = ParseHeader(data, path); });
}

}  // namespace silbrix::codec
