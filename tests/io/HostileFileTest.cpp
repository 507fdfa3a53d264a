// Hostile files for every reader, made here from small good files: cuts at
// many offsets, huge and zero sizes in the headers, damaged length fields.
// Each file is read in a child process, which reports how it ended, the
// processor time it took and how far its resident memory grew; every one
// must end in a clear error naming the file (or, for a damaged byte the
// format tolerates, a picture) within one second and 100 MB.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "CodecTestSupport.h"
#include "HeifFixtures.h"
#include "MetafileFixtures.h"
#include "TestSupport.h"
#include "io/HeifHeader.h"
#include "io/IOError.h"

namespace silbrix::test {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr double kSlowdown = 5;  // sanitizer builds run several times slower
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr double kSlowdown = 5;
#else
constexpr double kSlowdown = 1;
#endif
#else
constexpr double kSlowdown = 1;
#endif
constexpr double kMaxSeconds = 1.0;
constexpr long kMaxGrowthKb = 100 * 1024;

struct Reader {
  const char* name;
  const char* ext;
  codec::Reader read;
};

const std::vector<Reader>& Readers() {
  static const std::vector<Reader> r = {
      {"JPEG", "jpg", codec::ReadJPEG}, {"PNG", "png", codec::ReadPNG},   {"TIFF", "tif", codec::ReadTIFF},
      {"Fax", "fax", codec::ReadG3Fax}, {"GIF", "gif", codec::ReadGIF},   {"BMP", "bmp", codec::ReadBMP},
      {"PNM", "pnm", codec::ReadPNM},   {"TGA", "tga", codec::ReadTGA},   {"WebP", "webp", codec::ReadWebP},
      {"JP2", "jp2", codec::ReadJP2},   {"J2K", "j2k", codec::ReadJP2},   {"HEIF", "heic", codec::ReadHEIF},
      {"AVIF", "avif", codec::ReadHEIF}, {"RAW", "dng", codec::ReadRAW},
      {"PCX", "pcx", codec::ReadPCX},   {"DCX", "dcx", codec::ReadDCX},   {"ICO", "ico", codec::ReadICO},
      {"CUR", "cur", codec::ReadICO},   {"WBMP", "wbmp", codec::ReadWBMP}, {"DDS", "dds", codec::ReadDDS},
      {"DDSBC1", "bc1", codec::ReadDDS}, {"PSD", "psd", codec::ReadPSD}, {"PSB", "psb", codec::ReadPSD},
      {"PDF", "pdf", codec::ReadPDF},   {"SVG", "svg", codec::ReadSVG},   {"DICOM", "dcm", codec::ReadDICOM},
      {"JXR", "jxr", codec::ReadJXR},   {"WMF", "wmf", codec::ReadWMF},   {"EMF", "emf", codec::ReadEMF},
  };
  return r;
}

// ---- small good files to spoil ----

void PutBE32(std::string& s, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + static_cast<std::size_t>(i)] = static_cast<char>(v >> (24 - 8 * i));
}
void PutBE16(std::string& s, std::size_t at, std::uint32_t v) {
  s[at] = static_cast<char>(v >> 8);
  s[at + 1] = static_cast<char>(v);
}
void PutLE16(std::string& s, std::size_t at, std::uint32_t v) {
  s[at] = static_cast<char>(v);
  s[at + 1] = static_cast<char>(v >> 8);
}
void PutLE32(std::string& s, std::size_t at, std::uint32_t v) {
  PutLE16(s, at, v & 0xFFFF);
  PutLE16(s, at + 2, v >> 16);
}

std::uint32_t Crc32(const std::string& s, std::size_t from, std::size_t n) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (std::size_t i = from; i < from + n; ++i) {
    c ^= static_cast<std::uint8_t>(s[i]);
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return ~c;
}

// A bare Group 3 page of `rows` white rows: EOL, make-up 1728, white 0.
std::string FaxPage(int rows) {
  std::string out;
  std::uint32_t acc = 0;
  int bits = 0;
  auto put = [&](std::uint32_t code, int n) {
    for (int i = n - 1; i >= 0; --i) {
      acc = (acc << 1) | ((code >> i) & 1u);
      if (++bits == 8) out.push_back(static_cast<char>(acc)), acc = 0, bits = 0;
    }
  };
  for (int r = 0; r < rows; ++r) {
    put(0x001, 12);         // EOL
    put(0b010011011, 9);    // white make-up 1728
    put(0b00110101, 8);     // white 0
  }
  for (int i = 0; i < 6; ++i) put(0x001, 12);  // return to control
  if (bits) put(0, 8 - bits);
  return out;
}

// A BC1 surface of w x h (multiples of 4) whose blocks run through colours.
std::string Bc1Dds(std::uint32_t w, std::uint32_t h) {
  std::string s = "DDS " + std::string(124, '\0');
  PutLE32(s, 4, 124);
  PutLE32(s, 8, 0x81007);
  PutLE32(s, 12, h);
  PutLE32(s, 16, w);
  PutLE32(s, 20, w * h / 2);
  PutLE32(s, 76, 32);
  PutLE32(s, 80, 4);
  s.replace(84, 4, "DXT1");
  PutLE32(s, 108, 0x1000);
  for (std::uint32_t i = 0; i < w * h / 16; ++i) {
    std::string block(8, '\0');
    PutLE16(block, 0, 0xF800 | i);
    PutLE16(block, 2, 0x07E0 ^ i);
    PutLE32(block, 4, 0x1B1B1B1Bu * (i & 3));
    s += block;
  }
  return s;
}

// A little-endian TIFF of one strip holding `data`, coded with Group 4 fax
// coding; photometric 3 adds a two-entry colour map, which sends the pixels
// through the 24-bit path.
std::string FaxTiff(std::uint32_t w, std::uint32_t h, std::uint16_t photometric, const std::string& data) {
  struct Tag {
    std::uint16_t tag, type;
    std::uint32_t count, value;
  };
  std::vector<Tag> tags = {{256, 4, 1, w}, {257, 4, 1, h}, {258, 3, 1, 1}, {259, 3, 1, 4}, {262, 3, 1, photometric},
                           {273, 4, 1, 0}, {277, 3, 1, 1}, {278, 4, 1, h}, {279, 4, 1, static_cast<std::uint32_t>(data.size())}};
  if (photometric == 3) tags.push_back({320, 3, 6, 0});
  const std::size_t ifdEnd = 8 + 2 + 12 * tags.size() + 4;
  const std::string colourMap = photometric == 3 ? std::string("\0\0\xFF\xFF\0\0\xFF\xFF\0\0\xFF\xFF", 12) : "";
  std::string s = "II*" + std::string(1, '\0') + std::string(6, '\0');
  PutLE32(s, 4, 8);
  PutLE16(s, 8, static_cast<std::uint32_t>(tags.size()));
  for (const Tag& t : tags) {
    std::string e(12, '\0');
    PutLE16(e, 0, t.tag);
    PutLE16(e, 2, t.type);
    PutLE32(e, 4, t.count);
    const std::uint32_t v = t.tag == 273 ? static_cast<std::uint32_t>(ifdEnd + colourMap.size())
                            : t.tag == 320 ? static_cast<std::uint32_t>(ifdEnd)
                                           : t.value;
    if (t.type == 3 && t.count == 1) PutLE16(e, 8, v);
    else PutLE32(e, 8, v);
    s += e;
  }
  return s + std::string(4, '\0') + colourMap + data;
}

// A gray JPEG 2000 code stream of w x h in tiles of tileW x tileH, with one
// tile-part for each entry of `lengths`: no wavelet levels, one layer, and
// one empty packet a tile, which decodes to a flat mid-gray tile. A length
// of 0 is the true one; a larger one claims data past the end of the file.
std::string J2kTiles(std::uint32_t w, std::uint32_t h, std::uint32_t tileW, std::uint32_t tileH,
                     const std::vector<std::uint32_t>& lengths) {
  auto segment = [](std::uint32_t marker, const std::string& body) {
    std::string s(4, '\0');
    PutBE16(s, 0, marker);
    PutBE16(s, 2, static_cast<std::uint32_t>(body.size() + 2));
    return s + body;
  };
  std::string siz(36, '\0');
  PutBE32(siz, 2, w);
  PutBE32(siz, 6, h);
  PutBE32(siz, 18, tileW);
  PutBE32(siz, 22, tileH);
  PutBE16(siz, 34, 1);                                       // one component,
  siz.append(std::string("\x07\x01\x01", 3));                 // 8-bit, unsampled
  std::string s = std::string("\xFF\x4F", 2) + segment(0xFF51, siz) +
                  segment(0xFF52, std::string("\0\0\0\x01\0\0\x04\x04\0\x01", 10)) +  // COD
                  segment(0xFF5C, std::string("\x40\x40", 2));                            // QCD
  for (std::uint32_t t = 0; t < lengths.size(); ++t) {
    std::string sot(8, '\0');
    PutBE16(sot, 0, t);
    PutBE32(sot, 2, lengths[t] != 0 ? lengths[t] : 12 + 2 + 1);
    sot[7] = 1;
    s += segment(0xFF90, sot) + std::string("\xFF\x93\0", 3);
  }
  return s + std::string("\xFF\xD9", 2);
}

// Square tiles of `tile`, the first `present` of them stored.
std::string J2kStream(std::uint32_t w, std::uint32_t h, std::uint32_t tile, std::uint32_t present) {
  return J2kTiles(w, h, tile, tile, std::vector<std::uint32_t>(present, 0));
}

std::string GoodFile(const Reader& r, const TempDir& dir) {
  TIEBitmap src;
  MakePhotoLike(src, 48, 32, 5);
  TIOParams params;
  const std::string ext = r.ext;
  const std::string path = dir.File(std::string("seed.") + r.ext);
  if (ext == "fax") return FaxPage(8);
  if (ext == "wbmp") codec::WriteWBMP(path, src, params);
  if (ext == "cur") {
    codec::WriteICO(path, src, params);
    std::string s = ReadFile(path);
    s[2] = 2;
    return s;
  }
  if (ext == "bc1") return Bc1Dds(48, 32);
  if (ext == "wmf") return MakeWmf();
  if (ext == "emf") return MakeEmf();
  if (ext == "jpg") codec::WriteJPEG(path, src, params);
  else if (ext == "png") codec::WritePNG(path, src, params);
  else if (ext == "dng") codec::WriteTIFF(path, src, params);  // TIFF-shaped, as many raw files are
  else
    for (const WritableCodec& c : WritableCodecs())
      if (ext == c.ext) c.write(path, src, params);
  return ReadFile(path);
}

// ---- the hostile variants ----

struct Hostile {
  std::string label;
  std::string bytes;
  bool mayDecode;  // a damaged byte some formats tolerate
};

// The header's width and height replaced, where this test knows the layout.
std::vector<Hostile> HugeAndZeroSizes(const std::string& ext, const std::string& good) {
  std::vector<Hostile> out;
  auto add = [&](const std::string& label, std::string b, bool ok = false) { out.push_back({label, std::move(b), ok}); };
  if (ext == "png") {
    // The IHDR chunk at 8: length, type, width, height, depth, colour type.
    auto png = [&](std::uint32_t w, std::uint32_t h, int depth, int type) {
      std::string s = good;
      PutBE32(s, 16, w);
      PutBE32(s, 20, h);
      s[24] = static_cast<char>(depth);
      s[25] = static_cast<char>(type);
      PutBE32(s, 29, Crc32(s, 12, 17));
      return s;
    };
    add("600000000x1", png(600000000, 1, 8, 2));
    add("2^31-1 square", png(0x7FFFFFFF, 0x7FFFFFFF, 8, 2));
    add("16-bit 1x500000000", png(1, 500000000, 16, 0));
    add("20000x20000", png(20000, 20000, 8, 2));
    add("zero width", png(0, 32, 8, 2));
  } else if (ext == "tga") {
    for (const auto& [label, type] : {std::pair{"raw 20000x20000", 2}, std::pair{"rle 20000x20000", 10}}) {
      std::string s = good.substr(0, 18) + std::string(3600, '\x7F');
      s[2] = static_cast<char>(type);
      PutLE16(s, 12, 20000);
      PutLE16(s, 14, 20000);
      add(label, s);
    }
    std::string z = good;
    PutLE16(z, 12, 0);
    add("zero width", z);
  } else if (ext == "bmp") {
    // 8-bit RLE bitmap of 20000x20000 whose 1 KB of runs stop long before
    // the last row.
    std::string s = good.substr(0, 54);
    PutLE32(s, 18, 20000);
    PutLE32(s, 22, 20000);
    PutLE16(s, 28, 8);
    PutLE32(s, 30, 1);         // RLE8
    PutLE32(s, 46, 2);         // two colours
    s += std::string("\0\0\0\0\xFF\xFF\xFF\0", 8);
    PutLE32(s, 10, static_cast<std::uint32_t>(s.size()));
    for (int i = 0; i < 512; ++i) s += std::string("\xFF\x01", 2);
    add("rle8 20000x20000 cut", s);
    // The same ended by the end-of-bitmap code: a valid, mostly empty
    // bitmap; it may be read, within the bounds.
    add("rle8 20000x20000 ended early", s + std::string("\0\x01", 2), true);
    std::string raw = good;
    PutLE32(raw, 18, 20000);
    PutLE32(raw, 22, 20000);
    add("raw 20000x20000", raw);
    std::string z = good;
    PutLE32(z, 22, 0);
    add("zero height", z);
  } else if (ext == "gif") {
    std::string s = good;
    PutLE16(s, 6, 22000);
    PutLE16(s, 8, 22000);
    s += std::string(2048 - std::min<std::size_t>(s.size(), 2048), '\0');
    add("screen 22000x22000", s);
    std::string z = good;
    PutLE16(z, 6, 0);
    add("zero screen", z);
  } else if (ext == "pnm") {
    add("P6 20000x20000", "P6\n20000 20000\n255\n" + std::string(3600, '\x40'));
    add("P3 20000x20000", "P3\n20000 20000\n255\n" + std::string(3600, '1'));
    add("P4 2^31-1 wide", "P4\n2147483647 1\n" + std::string(64, '\0'));
    add("zero height", "P6\n48 0\n255\n");
  } else if (ext == "jpg") {
    const std::size_t sof = good.find("\xFF\xC0");
    if (sof != std::string::npos) {
      for (const auto& [label, w, h] : {std::tuple{"65000x65000", 65000, 65000}, std::tuple{"zero width", 0, 32}}) {
        std::string s = good;
        PutBE16(s, sof + 5, static_cast<std::uint32_t>(h));
        PutBE16(s, sof + 7, static_cast<std::uint32_t>(w));
        add(label, s);
      }
    }
  } else if (ext == "jp2" || ext == "j2k") {
    const std::size_t siz = good.find("\xFF\x51");
    if (siz != std::string::npos) {
      for (const auto& [label, w, h] : {std::tuple{"20000x20000", 20000u, 20000u}, std::tuple{"zero", 0u, 0u}}) {
        std::string s = good;
        PutBE32(s, siz + 6, w);
        PutBE32(s, siz + 10, h);
        add(label, s);
      }
      // 400 tiles of 1000x1000 of which only the first is there: each
      // needs a tile-part of its own, far more than the file's 82 bytes.
      // The decoder used to set up and clear the whole picture first.
      if (ext == "j2k") add("20000x20000 in 400 tiles, one present", J2kStream(20000, 20000, 1000, 1));
      // Two tiles of 200 megapixels, the second claiming more data than
      // there are. The decoder used to decode the whole first tile into a
      // full-size picture of 4-byte samples before reaching the second.
      if (ext == "j2k") {
        add("20000x20000 in two tiles side by side, the second cut", J2kTiles(20000, 20000, 10000, 20000, {0, 5000}));
        add("20000x20000 in two tiles one above the other, the second cut",
            J2kTiles(20000, 20000, 20000, 10000, {0, 5000}));
      }
    }
  } else if (ext == "heic" || ext == "avif") {
    // The coded stream carries the true size, which the decoder follows:
    // such a file may be read, within the bounds.
    const std::size_t ispe = good.find("ispe");
    if (ispe != std::string::npos) {
      for (const auto& [label, w, h] : {std::tuple{"20000x20000", 20000u, 20000u}, std::tuple{"zero", 0u, 0u}}) {
        std::string s = good;
        PutBE32(s, ispe + 8, w);
        PutBE32(s, ispe + 12, h);
        add(label, s, true);
      }
    }
    // The coded stream's own size raised to 20000x20000 (in the decoder
    // configuration and, for AV1, in the stream too) while the image still
    // declares 48x32: the decoder used to set up the stream's size.
    add("coded 20000x20000, declared 48x32",
        ext == "avif" ? Av1WithCodedSize(good, 48, 32, 20000, 20000) : HevcWithCodedSize(good, 48, 32, 20000, 20000));
    // The grid description's output size, at the start of the 'idat' box
    // holding it, raised to 20000x20000 over the one 64x64 tile: alone, and
    // with the image's declared size raised to match.
    const std::size_t idat = good.find("idat");
    const std::size_t grid = good.find("grid");
    if (idat != std::string::npos && grid != std::string::npos) {
      std::string s = good;
      PutBE16(s, idat + 8, 20000);
      PutBE16(s, idat + 10, 20000);
      add("grid output 20000x20000", s);
      const std::string declared("ispe\0\0\0\0\0\0\0\x30\0\0\0\x20", 16);
      if (const std::size_t at = s.find(declared); at != std::string::npos) {
        PutBE32(s, at + 8, 20000);
        PutBE32(s, at + 12, 20000);
        add("grid 20000x20000 of one tile", s);
      }
    }
  } else if (ext == "tif" || ext == "dng") {
    // Little-endian TIFF: the first IFD's width (256) and length (257).
    auto tiff = [&](std::uint32_t w, std::uint32_t h) {
      std::string s = good;
      if (s.compare(0, 2, "II") != 0) return s;
      auto u16 = [&](std::size_t at) { return static_cast<std::uint32_t>(static_cast<std::uint8_t>(s[at]) | static_cast<std::uint8_t>(s[at + 1]) << 8); };
      const std::size_t ifd = u16(4) | (u16(6) << 16);
      for (std::size_t i = 0, n = u16(ifd); i < n; ++i) {
        const std::size_t e = ifd + 2 + 12 * i;
        const std::uint32_t tag = u16(e), v = tag == 256 ? w : h;
        if (tag != 256 && tag != 257) continue;
        PutLE16(s, e + 2, 4);  // LONG
        PutLE32(s, e + 4, 1);
        PutLE32(s, e + 8, v);
      }
      return s;
    };
    add("60000x60000", tiff(60000, 60000));
    add("zero width", tiff(0, 32));
    if (ext == "tif") {
      // Group 4 codes a row like the one above in one bit, so 1 KB of such
      // codes can only be 8192 rows: 20000 rows are promised falsely. In
      // colour-map form this made a 1.2 GB picture.
      add("fax 20000x20000 in 1 KB, colour map", FaxTiff(20000, 20000, 3, std::string(1000, '\xFF')));
    }
  } else if (ext == "fax") {
    // Rows are all the data there are: a page of a million EOL codes is
    // long, but its data are in the file.
    add("empty", "");
    add("only EOLs", std::string(3000, '\0') + std::string("\x00\x10\x01", 3));
  } else if (ext == "pcx" || ext == "dcx") {
    // The PCX header's xmax and ymax, and the line length to match.
    const std::size_t at = ext == "dcx" ? 4100 : 0;
    auto pcx = [&](std::uint32_t w, std::uint32_t h) {
      std::string s = good;
      PutLE16(s, at + 4, 0);
      PutLE16(s, at + 6, 0);
      PutLE16(s, at + 8, w - 1);
      PutLE16(s, at + 10, h - 1);
      PutLE16(s, at + 66, w + (w & 1));
      return s;
    };
    add("65535x65535", pcx(65535, 65535));
    add("ymax below ymin", [&] {
      std::string s = good;
      PutLE16(s, at + 6, 100);
      PutLE16(s, at + 10, 10);
      return s;
    }());
    if (ext == "dcx") {
      std::string s = good;
      PutLE32(s, 4, 0xFFFFFF00u);
      add("first page past the end", s);
    }
  } else if (ext == "ico" || ext == "cur") {
    // The bitmap header of the one image, at 22: width and twice the height.
    for (const auto& [label, w, h] : {std::tuple{"20000x20000", 20000u, 40000u}, std::tuple{"zero", 0u, 0u},
                                      std::tuple{"negative height", 48u, 0x80000000u}}) {
      std::string s = good;
      PutLE32(s, 26, w);
      PutLE32(s, 30, h);
      add(label, s);
    }
    std::string s = good;
    PutLE32(s, 18, 0xFFFFFFF0u);
    add("image past the end", s);
    std::string many = good;
    PutLE16(many, 4, 0xFFFF);
    add("65535 directory entries", many);
  } else if (ext == "wbmp") {
    add("2^28 square", std::string("\0\0\xFF\xFF\xFF\x7F\xFF\xFF\xFF\x7F", 10) + std::string(1000, '\xFF'));
    add("zero width", std::string("\0\0\0\x20", 4) + std::string(100, '\0'));
    add("endless size field", std::string("\0\0", 2) + std::string(100, '\x81'));
  } else if (ext == "dds" || ext == "bc1") {
    for (const auto& [label, w, h] : {std::tuple{"65536x65536", 65536u, 65536u}, std::tuple{"2^31 wide", 0x80000000u, 1u},
                                      std::tuple{"zero", 0u, 0u}}) {
      std::string s = good;
      PutLE32(s, 12, h);
      PutLE32(s, 16, w);
      add(label, s);
    }
    std::string odd = good;
    PutLE32(odd, 88, 7);  // bits per pixel, which block-compressed data ignore
    add("7-bit pixels", odd, ext == "bc1");
  } else if (ext == "psd" || ext == "psb") {
    const std::uint32_t most = ext == "psd" ? 30000 : 300000;
    for (const auto& [label, w, h] : {std::tuple{"largest square", most, most}, std::tuple{"zero", 0u, 0u}}) {
      std::string s = good;
      PutBE32(s, 14, h);
      PutBE32(s, 18, w);
      add(label, s);
    }
    std::string ch = good;
    PutBE16(ch, 12, 56);  // channels: 56 byte-count tables to skip
    add("56 channels", ch, true);
    std::string deep = good;
    PutBE16(deep, 22, 16);
    add("16 bits claimed", deep);
  } else if (ext == "dcm") {
    // Rows and Columns (explicit little-endian US elements), and the pixel
    // data's length.
    auto element = [&](const char* tag) {
      const std::size_t at = good.find(std::string(tag, 6));
      return at == std::string::npos ? at : at + 8;
    };
    const std::size_t rows = element("\x28\0\x10\0US"), cols = element("\x28\0\x11\0US");
    if (rows != std::string::npos && cols != std::string::npos)
      for (const auto& [label, w, h] : {std::tuple{"65535 square", 65535u, 65535u}, std::tuple{"zero", 0u, 0u}}) {
        std::string s = good;
        PutLE16(s, rows, h);
        PutLE16(s, cols, w);
        add(label, s);
      }
    const std::size_t pixels = good.find(std::string("\xE0\x7F\x10\0OB\0\0", 8));
    if (pixels != std::string::npos)
      for (const std::uint32_t n : {0xFFFFFFF0u, 0x10u, 0u}) {
        std::string s = good;
        PutLE32(s, pixels + 8, n);
        add("pixel data of " + std::to_string(n) + " bytes", s);
      }
  } else if (ext == "jxr") {
    // The container's width and height entries (LONG, one value); the coded
    // image carries its own size, which the decoder may follow.
    const std::size_t w = good.find(std::string("\x80\xBC\x04\0\x01\0\0\0", 8));
    const std::size_t h = good.find(std::string("\x81\xBC\x04\0\x01\0\0\0", 8));
    if (w != std::string::npos && h != std::string::npos)
      for (const auto& [label, x, y] : {std::tuple{"container 20000x20000", 20000u, 20000u},
                                        std::tuple{"container 2^31 wide", 0x80000000u, 1u}, std::tuple{"zero", 0u, 0u}}) {
        std::string s = good;
        PutLE32(s, w + 8, x);
        PutLE32(s, h + 8, y);
        add(label, s, true);
      }
    // The coded image's own size: "WMPHOTO", a version and flags byte, two
    // more flags bytes, then width and height less one.
    const std::size_t coded = good.find("WMPHOTO");
    if (coded != std::string::npos) {
      std::string s = good;
      for (std::size_t i = coded + 12; i < coded + 16; ++i) s[i] = '\xFF';
      add("coded size at its largest", s, true);
    }
  } else if (ext == "emf") {
    // The first record after the header claims to run far past the end.
    std::string s = good;
    PutLE32(s, 88 + 4, 0x7FFFFFF0u);
    add("record past the end", s);
    EmfMaker many;
    for (int i = 0; i < 5000; ++i) many.Rec(33, {});  // SaveDC
    add("5000 saved states", many.Bytes(20, 20));
    EmfMaker objects;
    for (std::uint32_t i = 0; i < 20000; ++i) objects.Rec(39, {i, 0, 0xFF});
    add("20000 brushes", objects.Bytes(20, 20), true);
  } else if (ext == "webp") {
    const std::size_t vp8x = good.find("VP8X");
    if (vp8x != std::string::npos) {
      std::string s = good;
      s[vp8x + 12] = s[vp8x + 13] = s[vp8x + 14] = '\xFF';
      s[vp8x + 15] = s[vp8x + 16] = s[vp8x + 17] = '\xFF';
      add("canvas 2^24 square", s);
    }
    const std::size_t vp8 = good.find("VP8 ");
    if (vp8 != std::string::npos) {
      std::string s = good;
      PutLE16(s, vp8 + 14, 0x3FFF);
      PutLE16(s, vp8 + 16, 0x3FFF);
      add("frame 16383x16383", s);
    }
  }
  return out;
}

std::vector<Hostile> Variants(const Reader& r, const std::string& good) {
  std::vector<Hostile> v;
  // Cuts: every length up to 40 bytes, then a spread over the file.
  std::vector<std::size_t> cuts;
  for (std::size_t n = 0; n < std::min<std::size_t>(40, good.size()); ++n) cuts.push_back(n);
  for (int i = 1; i < 24; ++i) cuts.push_back(good.size() * static_cast<std::size_t>(i) / 24);
  cuts.push_back(good.size() - 1);
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  // A fax page may end anywhere; a GIF without its closing byte still has
  // all of its first frame; a PDF or SVG document that lost its final line
  // feed is whole.
  const std::string ext = r.ext;
  const bool lastByteSpare = ext == "gif" || ext == "pdf" || ext == "svg";
  for (std::size_t n : cuts)
    if (n < good.size())
      v.push_back({"cut at " + std::to_string(n), good.substr(0, n),
                   ext == "fax" || (lastByteSpare && n == good.size() - 1)});
  // Damaged header bytes: lengths, counts and sizes turned into their
  // largest and smallest values.
  for (std::size_t at = 0; at < std::min<std::size_t>(64, good.size()); ++at)
    for (const char value : {'\xFF', '\0'}) {
      if (good[at] == value) continue;
      std::string s = good;
      s[at] = value;
      v.push_back({"byte " + std::to_string(at) + (value ? " = FF" : " = 00"), s, true});
    }
  for (Hostile& h : HugeAndZeroSizes(r.ext, good)) v.push_back(std::move(h));
  return v;
}

// ---- running one case in a child ----

enum Outcome : int { kClearError = 0, kDecoded = 1, kOtherError = 2, kNoReport = 3 };

struct Report {
  int outcome = kNoReport;
  double seconds = 0;
  long growthKb = 0;
  char message[200] = "";
};

long StatusKb(const char* field) {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
  return 0;
}

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

Report ReadInChild(codec::Reader read, const std::string& file) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    // A runaway reader is stopped rather than left to hang the suite.
    rlimit cpu{20, 20};
    setrlimit(RLIMIT_CPU, &cpu);
    alarm(60);
    // Start the peak from here: the test program's own pages do not count.
    if (int c = open("/proc/self/clear_refs", O_WRONLY); c >= 0) {
      (void)!write(c, "5", 1);
      close(c);
    }
    Report rep;
    const long base = StatusKb("VmRSS:");
    const double t0 = CpuSeconds();
    try {
      TIEBitmap out;
      TIOParams params;
      read(file, out, params);
      rep.outcome = kDecoded;
    } catch (const TIOError& e) {
      rep.outcome = std::string(e.what()).find(file) != std::string::npos ? kClearError : kOtherError;
      std::snprintf(rep.message, sizeof rep.message, "%s", e.what());
    } catch (const std::exception& e) {
      rep.outcome = kOtherError;
      std::snprintf(rep.message, sizeof rep.message, "%s", e.what());
    }
    rep.seconds = CpuSeconds() - t0;
    rep.growthKb = StatusKb("VmHWM:") - base;
    (void)!write(fds[1], &rep, sizeof rep);
    _exit(0);
  }
  close(fds[1]);
  Report rep;
  if (::read(fds[0], &rep, sizeof rep) != static_cast<ssize_t>(sizeof rep)) rep = Report{};
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFSIGNALED(status)) std::snprintf(rep.message, sizeof rep.message, "killed by signal %d", WTERMSIG(status));
  return rep;
}

class HostileFiles : public ::testing::TestWithParam<Reader> {};

TEST_P(HostileFiles, EndInAClearErrorWithinOneSecondAnd100MB) {
  const Reader& r = GetParam();
  TempDir dir;
  const std::string good = GoodFile(r, dir);
  ASSERT_FALSE(good.empty());
  const std::string file = dir.File(std::string("hostile.") + r.ext);
  double worstSeconds = 0;
  long worstKb = 0;
  std::string worstTime, worstMemory;
  int cases = 0;
  for (const Hostile& h : Variants(r, good)) {
    SCOPED_TRACE(h.label);
    WriteFile(file, h.bytes);
    const Report rep = ReadInChild(r.read, file);
    ++cases;
    EXPECT_TRUE(rep.outcome == kClearError || (h.mayDecode && rep.outcome == kDecoded))
        << "outcome " << rep.outcome << ": " << rep.message;
    EXPECT_LE(rep.seconds, kMaxSeconds * kSlowdown) << rep.message;
    EXPECT_LE(rep.growthKb, kMaxGrowthKb * kSlowdown) << rep.message;
    if (rep.seconds > worstSeconds) worstSeconds = rep.seconds, worstTime = h.label;
    if (rep.growthKb > worstKb) worstKb = rep.growthKb, worstMemory = h.label;
  }
  // The figures behind the bounds, for whoever tightens them.
  std::cout << "[ hostile ] " << r.name << ": " << cases << " files, worst " << worstSeconds << " s (" << worstTime
            << "), worst " << worstKb / 1024.0 << " MB (" << worstMemory << ")\n";
}

// The HEIF header read from the boxes alone, without libheif, over the same
// damaged files: whatever it answers (a header or an error) is libheif's
// answer, and it does answer for some of them (the rest it leaves to
// libheif).
TEST(HostileFiles, HeifBoxHeaderAnswersAsLibheif) {
  for (const Reader& r : Readers()) {
    const std::string ext = r.ext;
    if (ext != "heic" && ext != "avif") continue;
    SCOPED_TRACE(r.name);
    TempDir dir;
    const std::string good = GoodFile(r, dir);
    const std::string file = dir.File("hostile." + ext);
    int answered = 0;
    for (const Hostile& h : Variants(r, good)) {
      SCOPED_TRACE(h.label);
      WriteFile(file, h.bytes);
      const auto bytes = [&h](std::uint64_t offset, std::size_t size, std::uint8_t* to) {
        if (offset > h.bytes.size() || size > h.bytes.size() - offset) return false;
        std::memcpy(to, h.bytes.data() + offset, size);
        return true;
      };
      answered += codec::ParseHeifHeader(bytes, h.bytes.size()).has_value();
      codec::TImageHeader boxes, lib;
      TIOParams boxParams, libParams;
      std::string boxError, libError;
      try {
        codec::ReadHEIFBoxHeader(file, boxes, boxParams);
      } catch (const TIOError& e) {
        boxError = e.what();
      }
      try {
        codec::ReadHEIFHeader(file, lib, libParams);
      } catch (const TIOError& e) {
        libError = e.what();
      }
      EXPECT_EQ(boxError, libError);
      EXPECT_EQ(boxes.Width, lib.Width);
      EXPECT_EQ(boxes.Height, lib.Height);
      EXPECT_EQ(boxParams.EXIF_HasEXIFData, libParams.EXIF_HasEXIFData);
      EXPECT_EQ(boxParams.EXIF_Raw, libParams.EXIF_Raw);
    }
    EXPECT_GT(answered, 0);
  }
}

// The size floors must not refuse what valid encoders write: blank pages
// and flat pictures compress to almost nothing. Each of these is as small as
// its format allows for its size.
TEST(TinyValidFiles, DecodeAtTheirFullSize) {
  TempDir dir;
  TIEBitmap grid;
  MakePhotoLike(grid, 200, 130, 3);
  TIOParams params;
  codec::WriteHEIF(dir.File("grid.heic"), grid, params);  // several 64x64 tiles, the last ones cut
  struct Case {
    const char* label;
    const char* ext;
    codec::Reader read;
    std::string bytes;
    int width, height;
  };
  const std::vector<Case> cases = {
      {"JPEG 2000, four empty tiles", "j2k", codec::ReadJP2, J2kStream(2000, 2000, 1000, 4), 2000, 2000},
      {"JPEG 2000, one empty tile read in strips", "j2k", codec::ReadJP2, J2kStream(3000, 3000, 3000, 1), 3000, 3000},
      {"fax TIFF, one bit a row", "tif", codec::ReadTIFF, FaxTiff(4000, 4000, 0, std::string(500, '\xFF')), 4000, 4000},
      {"fax TIFF with colour map", "tif", codec::ReadTIFF, FaxTiff(2000, 2000, 3, std::string(250, '\xFF')), 2000, 2000},
      {"HEIF grid", "heic", codec::ReadHEIF, ReadFile(dir.File("grid.heic")), 200, 130},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string file = dir.File(std::string("tiny.") + c.ext);
    WriteFile(file, c.bytes);
    TIEBitmap out;
    TIOParams p;
    ASSERT_NO_THROW(c.read(file, out, p));
    EXPECT_EQ(out.Width(), c.width);
    EXPECT_EQ(out.Height(), c.height);
  }
}

INSTANTIATE_TEST_SUITE_P(EveryReader, HostileFiles, ::testing::ValuesIn(Readers()),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace silbrix::test
