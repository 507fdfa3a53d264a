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
// per 8x8 block of up to four 16-bit samples). The fax codings have no such
// floor and are left to the width and pixel limits.
void CheckTiffDataSize(const std::string& path, TIFF* tif, std::uint32_t w, std::uint32_t h, std::uint16_t bits,
                       std::uint16_t spp) {
  std::uint16_t compression = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  std::uint64_t ratio = 0;
  switch (compression) {
    case COMPRESSION_NONE: ratio = 1; break;
    case COMPRESSION_PACKBITS: ratio = 64; break;
    case COMPRESSION_LZW: ratio = 4096 * 8 / 12 + 1; break;
    case COMPRESSION_DEFLATE:
    case COMPRESSION_ADOBE_DEFLATE: ratio = 1032; break;
    case COMPRESSION_JPEG:
    case COMPRESSION_OJPEG: ratio = 512 * 8; break;
    default: return;
  }
  std::error_code ec;
  const std::uint64_t fileBytes = std::filesystem::file_size(path, ec);
  if (ec) return;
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

}  // namespace

void ReadTIFF(const std::string& path, TIEBitmap& out, TIOParams& params) {
  if (!HasTiffHeader(path)) {
    ReadG3Fax(path, out, params);
    return;
  }
  Messages msgs;
  TiffPtr tif = Open(path, "rm", msgs);  // "m": no memory mapping, reads stay checked
  if (!tif) Check(path, msgs, false, true);
  Check(path, msgs, true, true);

  std::uint32_t w = 0, h = 0;
  std::uint16_t bits = 1, spp = 1, photometric = PHOTOMETRIC_MINISWHITE, planar = PLANARCONFIG_CONTIG;
  if (!TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &w) || !TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &h))
    ThrowRead(path, "TIFF without image size");
  CheckImageSize(w, h, path);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &spp);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_PLANARCONFIG, &planar);
  if (!TIFFGetField(tif.get(), TIFFTAG_PHOTOMETRIC, &photometric)) photometric = PHOTOMETRIC_MINISWHITE;
  CheckTiffDataSize(path, tif.get(), w, h, bits, spp);
  std::uint16_t orientation = ORIENTATION_TOPLEFT;
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_ORIENTATION, &orientation);
  const int W = static_cast<int>(w), H = static_cast<int>(h);
  const bool gray = photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE;
  const bool bilevel = gray && bits == 1 && spp == 1;
  // Strips of plain 8-bit RGB or gray, and bilevel strips, are copied
  // straight from the scanlines: faster, and extra samples (alpha) are
  // dropped instead of premultiplied into the colour.
  const bool direct = !TIFFIsTiled(tif.get()) && planar == PLANARCONFIG_CONTIG &&
                      (bilevel || (bits == 8 && ((photometric == PHOTOMETRIC_RGB && spp >= 3) ||
                                                 (photometric == PHOTOMETRIC_MINISBLACK && spp >= 1))));
  // Both paths deliver the rows as stored; the tag says how they stand.
  if (!direct) {
    ReadRgba(path, tif.get(), msgs, out, W, H, bilevel);
    ApplyOrientation(out, orientation);
    return;
  }
  const tmsize_t lineSize = TIFFScanlineSize(tif.get());
  const std::size_t needed = bilevel ? (w + 7) / 8 : static_cast<std::size_t>(w) * spp;
  if (lineSize <= 0 || static_cast<std::size_t>(lineSize) < needed) ThrowRead(path, "corrupted TIFF header");
  std::vector<std::uint8_t> line(static_cast<std::size_t>(lineSize));
  out.Allocate(W, H, bilevel ? ie1g : ie24RGB);
  msgs.pixelsStarted = true;
  for (int y = 0; y < H; ++y) {
    const int ok = TIFFReadScanline(tif.get(), line.data(), static_cast<std::uint32_t>(y), 0);
    Check(path, msgs, ok == 1, true);
    if (bilevel) {
      std::uint8_t* d = out.GetScanLine(y);
      const bool invert = photometric == PHOTOMETRIC_MINISWHITE;
      for (std::size_t i = 0; i < needed; ++i) d[i] = invert ? static_cast<std::uint8_t>(~line[i]) : line[i];
      ClearTailBits(d, W);
    } else {
      TRGB* d = out.Row24(y);
      const std::uint8_t* s = line.data();
      if (photometric == PHOTOMETRIC_RGB) {
        for (int x = 0; x < W; ++x, s += spp) d[x] = TRGB{s[2], s[1], s[0]};
      } else {
        for (int x = 0; x < W; ++x, s += spp) d[x] = TRGB{s[0], s[0], s[0]};
      }
    }
  }
  ApplyOrientation(out, orientation);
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
  TiffPtr tif = Open(path, "rm", msgs);
  if (!tif) Check(path, msgs, false, true);
  Check(path, msgs, true, true);
  std::uint32_t w = 0, h = 0;
  std::uint16_t bits = 1, spp = 1, photometric = PHOTOMETRIC_MINISWHITE, planar = PLANARCONFIG_CONTIG;
  if (!TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &w) || !TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &h))
    ThrowRead(path, "TIFF without image size");
  CheckImageSize(w, h, path);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &spp);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_PLANARCONFIG, &planar);
  if (!TIFFGetField(tif.get(), TIFFTAG_PHOTOMETRIC, &photometric)) photometric = PHOTOMETRIC_MINISWHITE;
  std::uint16_t orientation = ORIENTATION_TOPLEFT;
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_ORIENTATION, &orientation);
  const bool gray = photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE;
  const bool bilevel = gray && bits == 1 && spp == 1;
  const bool direct = !TIFFIsTiled(tif.get()) && planar == PLANARCONFIG_CONTIG &&
                      (bilevel || (bits == 8 && ((photometric == PHOTOMETRIC_RGB && spp >= 3) ||
                                                 (photometric == PHOTOMETRIC_MINISBLACK && spp >= 1))));
  // A layout libtiff's RGBA decoder refuses would fail the read: say so now.
  char emsg[1024] = "";
  if (!direct && !TIFFRGBAImageOK(tif.get(), emsg)) ThrowRead(path, emsg);
  const bool turned = orientation >= 5 && orientation <= 8;
  out.Width = static_cast<int>(turned ? h : w);
  out.Height = static_cast<int>(turned ? w : h);
  out.PixelFormat = bilevel ? ie1g : ie24RGB;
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
