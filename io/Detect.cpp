#include "io/Detect.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <vector>

#include "core/Platform.h"

namespace silbrix {

namespace {

constexpr int kTiff = 1, kGif = 2, kJpeg = 3, kPcx = 4, kBmp = 5, kIco = 6, kCur = 7, kPng = 8, kWmf = 9,
              kEmf = 10, kTga = 11, kPnm = 12, kJp2 = 13, kJ2k = 14, kWbmp = 16, kPs = 17, kPdf = 18, kDcx = 19, kRaw = 20,
              kPsd = 24, kDicom = 28, kHdp = 29, kSvg = 31, kDds = 32, kHeif = 33, kWebp = 34;

struct Bytes {
  const std::uint8_t* p;
  std::size_t n;
  bool At(std::size_t off, const char* sig, std::size_t len) const {
    return off + len <= n && std::memcmp(p + off, sig, len) == 0;
  }
  bool At(std::size_t off, const char* sig) const { return At(off, sig, std::strlen(sig)); }
  unsigned U8(std::size_t off) const { return off < n ? p[off] : 0u; }
  std::uint32_t LE32(std::size_t off) const {
    return off + 4 <= n ? p[off] | p[off + 1] << 8 | p[off + 2] << 16 | static_cast<std::uint32_t>(p[off + 3]) << 24
                        : 0;
  }
};

bool IsSpace(unsigned c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// ISO base media files: the major brand of the "ftyp" box decides.
int IsoBrand(const Bytes& b) {
  if (!b.At(4, "ftyp")) return 0;
  static const char* const heif[] = {"heic", "heix", "hevc", "hevx", "heim", "heis", "hevm", "hevs",
                                     "mif1", "msf1", "avif", "avis"};
  if (b.At(8, "crx ")) return kRaw;
  for (const char* brand : heif)
    if (b.At(8, brand)) return kHeif;
  return 0;
}

bool LooksSvg(const Bytes& b) {
  std::size_t i = b.At(0, "\xEF\xBB\xBF") ? 3 : 0;
  while (i < b.n && IsSpace(b.p[i])) ++i;
  if (!b.At(i, "<?xml") && !b.At(i, "<svg") && !b.At(i, "<!DOCTYPE svg")) return false;
  const std::string text(reinterpret_cast<const char*>(b.p), b.n);
  return text.find("<svg") != std::string::npos;
}

// Wireless bitmaps have no signature: type 0, a zero header byte, two
// sizes, and exactly the rows they promise.
bool LooksWbmp(const Bytes& b, std::uint64_t fileSize) {
  if (fileSize == 0 || b.U8(0) != 0 || b.U8(1) != 0) return false;
  std::size_t i = 2;
  std::uint64_t size[2] = {0, 0};
  for (std::uint64_t& v : size) {
    for (int k = 0;; ++k) {
      if (k == 4 || i >= b.n) return false;
      const unsigned c = b.p[i++];
      v = v << 7 | (c & 0x7Fu);
      if (!(c & 0x80)) break;
    }
    if (v == 0) return false;
  }
  return i + (size[0] + 7) / 8 * size[1] == fileSize;
}

}  // namespace

TContentFormat DetectContent(const std::uint8_t* head, std::size_t headSize, const std::uint8_t* tail,
                             std::size_t tailSize, std::uint64_t fileSize) {
  TContentFormat r;
  r.opened = true;
  const Bytes b{head, headSize};
  r.looksTiff = b.At(0, "II*\0", 4) || b.At(0, "MM\0*", 4) || b.At(0, "II+\0", 4) || b.At(0, "MM\0+", 4);
  auto is = [&](int f) {
    r.format = f;
    return r;
  };
  // Raw formats with a signature of their own come first: several of them
  // start like TIFF or carry a TIFF header further in.
  if (b.At(0, "II\x1A\0\0\0HEAPCCDR", 14)) return is(kRaw);                 // Canon CRW
  if (b.At(0, "FUJIFILMCCD-RAW")) return is(kRaw);                          // Fujifilm RAF
  if (b.At(0, "FOVb")) return is(kRaw);                                     // Sigma X3F
  if (b.At(0, "IIRO", 4) || b.At(0, "IIRS", 4) || b.At(0, "MMOR", 4)) return is(kRaw);  // Olympus ORF
  if (b.At(0, "IIU\0", 4)) return is(kRaw);                                 // Panasonic RW2
  if (b.At(0, "\0MRM", 4)) return is(kRaw);                                 // Minolta MRW
  if (r.looksTiff) return is(kTiff);
  if (b.At(0, "II\xBC", 3)) return is(kHdp);
  if (b.At(0, "\xFF\xD8\xFF")) return is(kJpeg);
  if (b.At(0, "\x89PNG\r\n\x1A\n")) return is(kPng);
  if (b.At(0, "GIF87a") || b.At(0, "GIF89a")) return is(kGif);
  if (b.At(0, "\0\0\0\x0CjP  \r\n\x87\n", 12)) return is(kJp2);
  if (b.At(0, "\xFF\x4F\xFF\x51")) return is(kJ2k);
  if (b.At(0, "RIFF") && b.At(8, "WEBP")) return is(kWebp);
  if (const int iso = IsoBrand(b)) return is(iso);
  if (b.At(0, "8BPS")) return is(kPsd);
  if (b.At(128, "DICM")) return is(kDicom);
  if (b.At(0, "DDS ")) return is(kDds);
  if (b.At(0, "%PDF-")) return is(kPdf);
  if (b.At(0, "%!PS") || b.At(0, "\xC5\xD0\xD3\xC6")) return is(kPs);
  if (b.At(0, "\xB1\x68\xDE\x3A")) return is(kDcx);
  if (b.At(0, "\xD7\xCD\xC6\x9A")) return is(kWmf);  // placeable metafile
  if (b.LE32(0) == 1 && b.At(40, " EMF")) return is(kEmf);
  // Two bytes alone are too weak for BMP: the info-header size must be one
  // that exists.
  if (b.At(0, "BM")) {
    const std::uint32_t hs = b.LE32(14);
    if (hs == 12 || hs == 16 || hs == 40 || hs == 52 || hs == 56 || hs == 64 || hs == 108 || hs == 124)
      return is(kBmp);
  }
  if (b.U8(0) == 0 && b.U8(1) == 0 && (b.U8(2) == 1 || b.U8(2) == 2) && b.U8(3) == 0 && b.U8(4) + b.U8(5) > 0)
    return is(b.U8(2) == 1 ? kIco : kCur);
  if (b.U8(0) == 'P' && b.U8(1) >= '1' && b.U8(1) <= '6' && IsSpace(b.U8(2))) return is(kPnm);
  if (b.U8(0) == 0x0A && b.U8(1) <= 5 && b.U8(1) != 1 && b.U8(2) == 1 &&
      (b.U8(3) == 1 || b.U8(3) == 2 || b.U8(3) == 4 || b.U8(3) == 8))
    return is(kPcx);
  if (LooksSvg(b)) return is(kSvg);
  if (LooksWbmp(b, fileSize)) return is(kWbmp);
  // Targa has no header signature; version 2 files end with one.
  if (tailSize >= 18 && std::memcmp(tail + tailSize - 18, "TRUEVISION-XFILE.\0", 18) == 0) return is(kTga);
  return r;
}

TContentFormat DetectFile(const std::string& path) {
  // Opening a named pipe would wait for a writer.
  if (!platform::NotAnOrdinaryFile(path).empty()) return {};
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::vector<std::uint8_t> head(4096), tail(26);
  in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<std::size_t>(in.gcount()));
  if (in.bad()) return {};
  in.clear();
  std::size_t tailSize = 0;
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  if (size >= static_cast<std::streamoff>(tail.size())) {
    in.seekg(size - static_cast<std::streamoff>(tail.size()));
    in.read(reinterpret_cast<char*>(tail.data()), static_cast<std::streamsize>(tail.size()));
    tailSize = static_cast<std::size_t>(in.gcount());
  }
  // A folder opens as a stream on some systems but reads nothing useful.
  if (in.bad() || size < 0) return {};
  return DetectContent(head.data(), head.size(), tail.data(), tailSize, static_cast<std::uint64_t>(size));
}

int ChooseReadFormat(const TContentFormat& content, int extensionFormat) {
  constexpr int kCameraRaw = 20;
  // Many raw formats are TIFF underneath: a raw extension on TIFF content
  // means the raw decoder, not the TIFF one.
  if (extensionFormat == kCameraRaw && content.looksTiff) return kCameraRaw;
  if (content.format != 0) return content.format;
  return extensionFormat;
}

}  // namespace silbrix
