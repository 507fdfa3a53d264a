// TIFF through libtiff, fax (CCITT) compressions included. Bilevel images
// stay one-bit; everything else arrives as 24-bit. Every libtiff call runs
// with this call's own error and warning handlers, so two files read at once
// never mix their messages and nothing is printed to the console.
#include <tiffio.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "io/CodecUtil.h"
#include "io/Codecs.h"
#include "io/FormatTable.h"
#include "io/Orientation.h"

namespace silbrix::codec {

namespace {

struct Messages {
  std::string error;
  std::string warning;
  bool pixelsStarted = false;
};

int OnError(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
  auto* m = static_cast<Messages*>(user);
  if (m->error.empty()) {
    char buf[512];
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    m->error = (module ? std::string(module) + ": " : std::string()) + buf;
  }
  return 1;
}

// Warnings while the header is read (unknown tags and the like) are harmless;
// a warning while pixels are decoded means damaged or missing data (a fax
// line that ends early, a strip cut short), which is a failure.
int OnWarning(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
  auto* m = static_cast<Messages*>(user);
  if (m->pixelsStarted && m->warning.empty()) {
    char buf[512];
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    m->warning = (module ? std::string(module) + ": " : std::string()) + buf;
  }
  return 1;
}

struct TiffCloser {
  void operator()(TIFF* t) const { TIFFClose(t); }
};
using TiffPtr = std::unique_ptr<TIFF, TiffCloser>;

TiffPtr Open(const std::string& path, const char* mode, Messages& msgs) {
  std::unique_ptr<TIFFOpenOptions, void (*)(TIFFOpenOptions*)> opts(TIFFOpenOptionsAlloc(), &TIFFOpenOptionsFree);
  TIFFOpenOptionsSetErrorHandlerExtR(opts.get(), &OnError, &msgs);
  TIFFOpenOptionsSetWarningHandlerExtR(opts.get(), &OnWarning, &msgs);
  return TiffPtr(TIFFOpenExt(path.c_str(), mode, opts.get()));
}

void Check(const std::string& path, const Messages& m, bool ok, bool reading) {
  if (ok && m.error.empty() && m.warning.empty()) return;
  const std::string why = !m.error.empty() ? m.error : (!m.warning.empty() ? m.warning : "libtiff failed");
  if (reading) ThrowRead(path, why);
  ThrowWrite(path, why);
}

void ReadRgba(const std::string& path, TIFF* tif, Messages& msgs, TIEBitmap& out, int w, int h, bool bilevel) {
  char emsg[1024] = "";
  if (!TIFFRGBAImageOK(tif, emsg)) ThrowRead(path, emsg);
  TIFFRGBAImage img{};
  if (!TIFFRGBAImageBegin(&img, tif, 1, emsg)) ThrowRead(path, emsg);
  std::unique_ptr<TIFFRGBAImage, void (*)(TIFFRGBAImage*)> end(&img, &TIFFRGBAImageEnd);
  // Rows come in the order they are stored: libtiff only flips, so it would
  // leave a quarter turn undone. The caller turns the whole image by the tag.
  img.req_orientation = img.orientation;
  // Decoded in bands to bound the scratch buffer.
  const int band = std::min(h, 256);
  std::vector<std::uint32_t> raster(static_cast<std::size_t>(w) * static_cast<std::size_t>(band));
  out.Allocate(w, h, bilevel ? ie1g : ie24RGB);
  msgs.pixelsStarted = true;
  for (int y0 = 0; y0 < h; y0 += band) {
    const int rows = std::min(band, h - y0);
    img.row_offset = y0;
    img.col_offset = 0;
    const int ok = TIFFRGBAImageGet(&img, raster.data(), static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(rows));
    Check(path, msgs, ok != 0, true);
    for (int y = 0; y < rows; ++y) {
      const std::uint32_t* s = raster.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(w);
      if (bilevel) {
        std::uint8_t* d = out.GetScanLine(y0 + y);
        for (int x = 0; x < w; ++x) SetBit(d, x, TIFFGetR(s[x]) >= 128);
      } else {
        TRGB* d = out.Row24(y0 + y);
        for (int x = 0; x < w; ++x)
          d[x] = TRGB{static_cast<std::uint8_t>(TIFFGetB(s[x])), static_cast<std::uint8_t>(TIFFGetG(s[x])),
                      static_cast<std::uint8_t>(TIFFGetR(s[x]))};
      }
    }
  }
}

// The stored samples against the file's size, before allocating: each
// compression packs at most so many raw bytes into one (PackBits 128 into 2,
// LZW 4096 into one 12-bit code, deflate 1032 into 1, JPEG at least a bit
// per 8x8 block of up to four 16-bit samples).
//
// The fax codings have no ratio, but every row costs bits of its own. Group 4
// and two-dimensional Group 3 code a row that repeats the one above as a
// single 1-bit vertical code, whatever its width: one bit a row is all a
// valid stream needs. One-dimensional (Modified Huffman) rows are coded run
// by run, and no code covers more than 2560 pixels or is shorter than two
// bits; the RLE variants also start each row on a byte (RLEW: a 16-bit
// word) boundary.
std::uint64_t LeastFaxBits(std::uint16_t compression, TIFF* tif, std::uint32_t w, std::uint32_t h) {
  const std::uint64_t codesPerRow = (static_cast<std::uint64_t>(w) + 2559) / 2560;
  const std::uint64_t mhRowBits = 2 * codesPerRow;
  std::uint64_t rowBits = 1;
  switch (compression) {
    case COMPRESSION_CCITTRLE: rowBits = (mhRowBits + 7) / 8 * 8; break;
    case COMPRESSION_CCITTRLEW: rowBits = (mhRowBits + 15) / 16 * 16; break;
    case COMPRESSION_CCITTFAX3: {
      std::uint32_t options = 0;
      TIFFGetFieldDefaulted(tif, TIFFTAG_GROUP3OPTIONS, &options);
      rowBits = (options & GROUP3OPT_2DENCODING) ? 1 : mhRowBits;
      break;
    }
    default: break;  // Group 4
  }
  return rowBits * h;
}

void CheckTiffDataSize(const std::string& path, TIFF* tif, std::uint32_t w, std::uint32_t h, std::uint16_t bits,
                       std::uint16_t spp) {
  std::uint16_t compression = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  std::error_code ec;
  const std::uint64_t fileBytes = std::filesystem::file_size(path, ec);
  if (ec) return;
  std::uint64_t ratio = 0;
  switch (compression) {
    case COMPRESSION_NONE: ratio = 1; break;
    case COMPRESSION_PACKBITS: ratio = 64; break;
    case COMPRESSION_LZW: ratio = 4096 * 8 / 12 + 1; break;
    case COMPRESSION_DEFLATE:
    case COMPRESSION_ADOBE_DEFLATE: ratio = 1032; break;
    case COMPRESSION_JPEG:
    case COMPRESSION_OJPEG: ratio = 512 * 8; break;
    case COMPRESSION_CCITTRLE:
    case COMPRESSION_CCITTRLEW:
    case COMPRESSION_CCITTFAX3:
    case COMPRESSION_CCITTFAX4:
      CheckDataSize((LeastFaxBits(compression, tif, w, h) + 7) / 8, fileBytes, w, h, path);
      return;
    default: return;
  }
  const std::uint64_t rowBytes = (static_cast<std::uint64_t>(w) * bits * spp + 7) / 8;
  CheckDataSize(rowBytes * h / ratio, fileBytes, w, h, path);
}

// True for a TIFF file, false for a bare Group 3 fax stream: fax software
// stores pages without a TIFF header under these names; any other name
// without the header is simply not a TIFF file.
bool HasTiffHeader(const std::string& path) {
  // libtiff's own message for a missing file is less clear than errno's.
  CheckOrdinaryInput(path);
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!f) ThrowRead(path, std::strerror(errno));
  char sig[4] = {};
  const bool tiff = std::fread(sig, 1, 4, f.get()) == 4 &&
                    (std::memcmp(sig, "II*\0", 4) == 0 || std::memcmp(sig, "MM\0*", 4) == 0 ||
                     std::memcmp(sig, "II+\0", 4) == 0 || std::memcmp(sig, "MM\0+", 4) == 0);
  if (tiff) return true;
  std::string ext = ExtensionOf(path);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (ext == "fax" || ext == "g3f" || ext == "g3n") return false;
  ThrowRead(path, "not a TIFF file");
}

// What the first directory says about the picture, read once for both the
// header-only path and the decode, so the two never disagree on the size or
// the way the pixels will be read.
struct Layout {
  std::uint32_t w = 0, h = 0;
  std::uint16_t bits = 1, spp = 1, photometric = PHOTOMETRIC_MINISWHITE, planar = PLANARCONFIG_CONTIG;
  std::uint16_t orientation = ORIENTATION_TOPLEFT;
  bool bilevel = false;
  // Strips of plain 8-bit RGB or gray, and bilevel strips, are copied
  // straight from the scanlines: faster, and extra samples (alpha) are
  // dropped instead of premultiplied into the colour. Everything else goes
  // through libtiff's RGBA decoder.
  bool direct = false;
};

TiffPtr OpenForReading(const std::string& path, Messages& msgs) {
  TiffPtr tif = Open(path, "rm", msgs);  // "m": no memory mapping, reads stay checked
  if (!tif) Check(path, msgs, false, true);
  Check(path, msgs, true, true);
  return tif;
}

Layout ReadLayout(const std::string& path, TIFF* tif) {
  Layout l;
  if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &l.w) || !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &l.h))
    ThrowRead(path, "TIFF without image size");
  CheckImageSize(l.w, l.h, path);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &l.bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &l.spp);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &l.planar);
  if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &l.photometric)) l.photometric = PHOTOMETRIC_MINISWHITE;
  TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &l.orientation);
  const bool gray = l.photometric == PHOTOMETRIC_MINISBLACK || l.photometric == PHOTOMETRIC_MINISWHITE;
  l.bilevel = gray && l.bits == 1 && l.spp == 1;
  l.direct = !TIFFIsTiled(tif) && l.planar == PLANARCONFIG_CONTIG &&
             (l.bilevel || (l.bits == 8 && ((l.photometric == PHOTOMETRIC_RGB && l.spp >= 3) ||
                                            (l.photometric == PHOTOMETRIC_MINISBLACK && l.spp >= 1))));
  return l;
}

}  // namespace

void ReadTIFF(const std::string& path, TIEBitmap& out, TIOParams& params) {
  if (!HasTiffHeader(path)) {
    ReadG3Fax(path, out, params);
    return;
  }
  Messages msgs;
  TiffPtr tif = OpenForReading(path, msgs);
  const Layout l = ReadLayout(path, tif.get());
  CheckTiffDataSize(path, tif.get(), l.w, l.h, l.bits, l.spp);
  const int W = static_cast<int>(l.w), H = static_cast<int>(l.h);
  // Both paths deliver the rows as stored; the tag says how they stand.
  if (!l.direct) {
    ReadRgba(path, tif.get(), msgs, out, W, H, l.bilevel);
    ApplyOrientation(out, l.orientation);
    return;
  }
  const tmsize_t lineSize = TIFFScanlineSize(tif.get());
  const std::size_t needed = l.bilevel ? (l.w + 7) / 8 : static_cast<std::size_t>(l.w) * l.spp;
  if (lineSize <= 0 || static_cast<std::size_t>(lineSize) < needed) ThrowRead(path, "corrupted TIFF header");
  std::vector<std::uint8_t> line(static_cast<std::size_t>(lineSize));
  out.Allocate(W, H, l.bilevel ? ie1g : ie24RGB);
  msgs.pixelsStarted = true;
  const bool invert = l.photometric == PHOTOMETRIC_MINISWHITE;
  for (int y = 0; y < H; ++y) {
    const int ok = TIFFReadScanline(tif.get(), line.data(), static_cast<std::uint32_t>(y), 0);
    Check(path, msgs, ok == 1, true);
    if (l.bilevel) {
      std::uint8_t* d = out.GetScanLine(y);
      for (std::size_t i = 0; i < needed; ++i) d[i] = invert ? static_cast<std::uint8_t>(~line[i]) : line[i];
      ClearTailBits(d, W);
    } else {
      TRGB* d = out.Row24(y);
      const std::uint8_t* s = line.data();
      if (l.photometric == PHOTOMETRIC_RGB) {
        for (int x = 0; x < W; ++x, s += l.spp) d[x] = TRGB{s[2], s[1], s[0]};
      } else {
        for (int x = 0; x < W; ++x, s += l.spp) d[x] = TRGB{s[0], s[0], s[0]};
      }
    }
  }
  ApplyOrientation(out, l.orientation);
}

void ReadTIFFHeader(const std::string& path, TImageHeader& out, TIOParams& params) {
  if (!HasTiffHeader(path)) {
    // A bare fax stream tells its height only by its lines.
    TIEBitmap page;
    ReadG3Fax(path, page, params);
    out = TImageHeader{page.Width(), page.Height(), ie1g};
    return;
  }
  Messages msgs;
  TiffPtr tif = OpenForReading(path, msgs);
  const Layout l = ReadLayout(path, tif.get());
  // A layout libtiff's RGBA decoder refuses would fail the read: say so now.
  char emsg[1024] = "";
  if (!l.direct && !TIFFRGBAImageOK(tif.get(), emsg)) ThrowRead(path, emsg);
  const bool turned = l.orientation >= 5 && l.orientation <= 8;
  out.Width = static_cast<int>(turned ? l.h : l.w);
  out.Height = static_cast<int>(turned ? l.w : l.h);
  out.PixelFormat = l.bilevel ? ie1g : ie24RGB;
}

void WriteTIFF(const std::string& path, const TIEBitmap& in, const TIOParams&) {
  TIEBitmap scratch;
  const bool mono = in.PixelFormat() == ie1g && !in.Empty();
  const TIEBitmap& img = mono ? in : As24(in, scratch, path);
  // A black-and-white result often is gray: one sample per pixel then.
  const bool gray = !mono && IsGray(img);
  const int W = img.Width(), H = img.Height();
  WriteThroughTemp(path, [&](const std::string& temp) {
    Messages msgs;
    msgs.pixelsStarted = true;  // every warning while writing is a failure
    // Big TIFF only when the classic 4 GB offsets cannot hold the pixels.
    const std::uint64_t bytes = static_cast<std::uint64_t>(W) * static_cast<std::uint64_t>(H) * (mono ? 1 : 3);
    TiffPtr tif = Open(temp, bytes > 0xF0000000ull ? "w8" : "w", msgs);
    if (!tif) Check(path, msgs, false, false);
    TIFF* t = tif.get();
    const std::uint16_t spp = mono || gray ? 1 : 3;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(W));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(H));
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, spp);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, static_cast<std::uint16_t>(mono ? 1 : 8));
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    TIFFSetField(t, TIFFTAG_XRESOLUTION, 72.0f);
    TIFFSetField(t, TIFFTAG_YRESOLUTION, 72.0f);
    if (mono) {
      // Group 4 fax coding, white as 0 as fax readers expect.
      TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
      TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    } else {
      TIFFSetField(t, TIFFTAG_PHOTOMETRIC, gray ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
      TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
      TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    }
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t, 0));
    Check(path, msgs, true, false);
    std::vector<std::uint8_t> line(static_cast<std::size_t>(W) * spp + 4);
    for (int y = 0; y < H; ++y) {
      if (mono) {
        const std::uint8_t* s = img.GetScanLine(y);
        for (std::size_t i = 0; i < (static_cast<std::size_t>(W) + 7) / 8; ++i) line[i] = static_cast<std::uint8_t>(~s[i]);
      } else {
        const TRGB* s = img.Row24(y);
        for (int x = 0; x < W; ++x) {
          if (gray) {
            line[static_cast<std::size_t>(x)] = s[x].r;
          } else {
            line[3 * static_cast<std::size_t>(x)] = s[x].r;
            line[3 * static_cast<std::size_t>(x) + 1] = s[x].g;
            line[3 * static_cast<std::size_t>(x) + 2] = s[x].b;
          }
        }
      }
      Check(path, msgs, TIFFWriteScanline(t, line.data(), static_cast<std::uint32_t>(y), 0) == 1, false);
    }
    // TIFFClose cannot report a failed final write; flushing first can.
    Check(path, msgs, TIFFFlush(t) == 1, false);
    tif.reset();
    Check(path, msgs, true, false);
  });
}

}  // namespace silbrix::codec
