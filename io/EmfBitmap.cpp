// Bitmaps of an Enhanced Metafile, placed by StretchDIBits,
// SetDIBitsToDevice, BitBlt or StretchBlt: uncompressed 1-, 4-, 8-, 24- and
// 32-bit DIBs. Of the raster operations only those that copy the source or
// paint one colour are drawn; the ones that mix with what is already there
// are refused by name.
#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>

#include "io/EmfPlayer.h"

namespace silbrix::codec::emf {

namespace {

struct SurfaceFree {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
using SurfacePtr = std::unique_ptr<cairo_surface_t, SurfaceFree>;

// Where a bitmap record keeps its parts; offsets count from the record's
// start, 8 bytes before the body the reader sees.
struct DibPlace {
  std::uint32_t offBmi = 0, cbBmi = 0, offBits = 0, cbBits = 0;
};

std::uint32_t PixelAt(const std::uint8_t* row, std::int32_t x, unsigned bits, const std::vector<std::uint32_t>& palette) {
  if (bits == 24 || bits == 32) {
    const std::uint8_t* p = row + static_cast<std::size_t>(x) * (bits / 8);
    return static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[1]) << 8 | p[0];
  }
  const unsigned perByte = 8 / bits;
  const unsigned idx = row[x / perByte] >> ((perByte - 1 - x % perByte) * bits) & ((1u << bits) - 1);
  return idx < palette.size() ? palette[idx] & 0xFFFFFF : 0;
}

// The DIB of a record as an opaque cairo surface; throws naming the file.
SurfacePtr DibSurface(ByteReader& r, const DibPlace& at, const std::string& path) {
  if (at.cbBmi < 40) ThrowRead(path, "damaged bitmap in the Enhanced Metafile");
  if (at.offBmi < 8 || at.offBits < 8) r.Truncated();
  r.Seek(at.offBmi - 8);
  const std::int32_t bw = (r.Skip(4), r.S32LE()), bhSigned = r.S32LE();
  r.Skip(2);
  const unsigned bits = r.U16LE();
  const std::uint32_t compression = r.U32LE();
  r.Skip(12);
  const std::uint32_t used = r.U32LE();
  if (compression != 0 || (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32))
    ThrowRead(path, "the Enhanced Metafile holds a compressed or " + std::to_string(bits) +
                        "-bit bitmap, which is not supported");
  const bool bottomUp = bhSigned > 0;
  const std::int64_t bh = std::abs(static_cast<std::int64_t>(bhSigned));
  CheckImageSize(bw, bh, path);
  std::vector<std::uint32_t> palette;
  if (bits <= 8) {
    const std::uint32_t n = used ? std::min<std::uint32_t>(used, 1u << bits) : 1u << bits;
    r.Seek(at.offBmi - 8 + 40);
    for (std::uint32_t i = 0; i < n; ++i) palette.push_back(r.U32LE());
  }
  const std::size_t stride = (static_cast<std::size_t>(bw) * bits + 31) / 32 * 4;
  if (at.cbBits < stride * static_cast<std::size_t>(bh)) r.Truncated();
  r.Seek(at.offBits - 8);
  const std::uint8_t* pixels = r.Take(stride * static_cast<std::size_t>(bh));
  SurfacePtr img(cairo_image_surface_create(CAIRO_FORMAT_RGB24, bw, static_cast<int>(bh)));
  if (cairo_surface_status(img.get()) != CAIRO_STATUS_SUCCESS) ThrowRead(path, "cannot hold the metafile's bitmap");
  cairo_surface_flush(img.get());
  std::uint8_t* dst = cairo_image_surface_get_data(img.get());
  const int dstride = cairo_image_surface_get_stride(img.get());
  for (std::int64_t y = 0; y < bh; ++y) {
    const std::uint8_t* s = pixels + static_cast<std::size_t>(bottomUp ? bh - 1 - y : y) * stride;
    auto* d = reinterpret_cast<std::uint32_t*>(dst + static_cast<std::size_t>(y) * static_cast<std::size_t>(dstride));
    for (std::int32_t x = 0; x < bw; ++x) d[x] = PixelAt(s, x, bits, palette);
  }
  cairo_surface_mark_dirty(img.get());
  return img;
}

enum : std::uint32_t {
  kSrcCopy = 0x00CC0020, kPatCopy = 0x00F00021, kBlackness = 0x00000042, kWhiteness = 0x00FF0062,
};

std::string RopName(std::uint32_t rop) {
  static const std::map<std::uint32_t, const char*> names = {
      {0x00EE0086, "SRCPAINT"}, {0x008800C6, "SRCAND"},    {0x00660046, "SRCINVERT"}, {0x00440328, "SRCERASE"},
      {0x00330008, "NOTSRCCOPY"}, {0x001100A6, "NOTSRCERASE"}, {0x00C000CA, "MERGECOPY"}, {0x00BB0226, "MERGEPAINT"},
      {0x00FB0A09, "PATPAINT"}, {0x005A0049, "PATINVERT"}, {0x00550009, "DSTINVERT"}, {0x00AA0029, "NOP"}};
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(rop));
  const auto it = names.find(rop);
  return it == names.end() ? std::string(hex) : std::string(hex) + " (" + it->second + ")";
}

// Draws `img`'s source rectangle into the destination one (logical units
// on cr), picking whole source pixels unless `smooth`.
void Place(cairo_t* cr, cairo_surface_t* img, const double src[4], const double dst[4], bool smooth) {
  cairo_save(cr);
  cairo_translate(cr, dst[0], dst[1]);
  cairo_scale(cr, dst[2] / src[2], dst[3] / src[3]);
  cairo_rectangle(cr, 0, 0, src[2], src[3]);
  cairo_clip(cr);
  cairo_set_source_surface(cr, img, -src[0], -src[1]);
  cairo_pattern_set_filter(cairo_get_source(cr), smooth ? CAIRO_FILTER_GOOD : CAIRO_FILTER_NEAREST);
  cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
  cairo_paint(cr);
  cairo_restore(cr);
}

}  // namespace

void Player::FillDest(double x, double y, double w, double h, std::uint32_t colour) {
  cairo_save(cr_);
  cairo_new_path(cr_);
  cairo_rectangle(cr_, x, y, w, h);
  cairo_set_source_rgb(cr_, (colour & 0xFF) / 255.0, (colour >> 8 & 0xFF) / 255.0, (colour >> 16 & 0xFF) / 255.0);
  // Raster operations cover whole pixels, as clipping does.
  cairo_set_antialias(cr_, CAIRO_ANTIALIAS_NONE);
  cairo_fill(cr_);
  cairo_restore(cr_);
}

void Player::Blt(ByteReader& r, bool stretch) {
  r.Skip(16);  // bounds
  const std::int32_t xDest = r.S32LE(), yDest = r.S32LE(), cxDest = r.S32LE(), cyDest = r.S32LE();
  const std::uint32_t rop = r.U32LE();
  const std::int32_t xSrc = r.S32LE(), ySrc = r.S32LE();
  // The source's world transform and background colour: writers record the
  // bitmap's own pixels (identity), so the source rectangle is read in them.
  r.Skip(24 + 4 + 4);
  DibPlace at;
  at.offBmi = r.U32LE(), at.cbBmi = r.U32LE(), at.offBits = r.U32LE(), at.cbBits = r.U32LE();
  std::int32_t cxSrc = cxDest, cySrc = cyDest;
  if (stretch) cxSrc = r.S32LE(), cySrc = r.S32LE();
  if (cxDest == 0 || cyDest == 0) return;
  switch (rop) {
    case kBlackness: FillDest(xDest, yDest, cxDest, cyDest, 0x000000); return;
    case kWhiteness: FillDest(xDest, yDest, cxDest, cyDest, 0xFFFFFF); return;
    case kPatCopy:
      if (!st_.brush.none) FillDest(xDest, yDest, cxDest, cyDest, st_.brush.colour);
      return;
    case kSrcCopy: break;
    default:
      ThrowRead(path_, "the Enhanced Metafile uses raster operation " + RopName(rop) + ", which is not supported");
  }
  if (at.cbBmi == 0) ThrowRead(path_, "damaged bitmap in the Enhanced Metafile (a copy without a bitmap)");
  const SurfacePtr img = DibSurface(r, at, path_);
  if (cxSrc == 0 || cySrc == 0) return;
  const double src[4] = {double(xSrc), double(ySrc), double(cxSrc), double(cySrc)};
  const double dst[4] = {double(xDest), double(yDest), double(cxDest), double(cyDest)};
  Place(cr_, img.get(), src, dst, stretch && st_.halftone);
}

void Player::Bitmap(ByteReader& r, bool stretch) {
  r.Skip(16);  // bounds
  const std::int32_t xDest = r.S32LE(), yDest = r.S32LE();
  const std::int32_t xSrc = r.S32LE(), ySrc = r.S32LE(), cxSrc = r.S32LE(), cySrc = r.S32LE();
  DibPlace at;
  at.offBmi = r.U32LE(), at.cbBmi = r.U32LE(), at.offBits = r.U32LE(), at.cbBits = r.U32LE();
  std::int32_t cxDest = cxSrc, cyDest = cySrc;
  if (stretch) {
    r.Skip(8);  // usage, raster operation
    cxDest = r.S32LE(), cyDest = r.S32LE();
  } else {
    r.Skip(12);  // usage, first scan line, scan lines
  }
  const SurfacePtr img = DibSurface(r, at, path_);
  if (cxSrc == 0 || cySrc == 0 || cxDest == 0 || cyDest == 0) return;
  const double src[4] = {double(xSrc), double(ySrc), double(cxSrc), double(cySrc)};
  const double dst[4] = {double(xDest), double(yDest), double(cxDest), double(cyDest)};
  // Windows blends neighbouring pixels only in the halftone stretch mode;
  // the others pick whole source pixels.
  Place(cr_, img.get(), src, dst, st_.halftone);
}

}  // namespace silbrix::codec::emf
