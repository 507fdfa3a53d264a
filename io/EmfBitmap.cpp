// Bitmaps of an Enhanced Metafile, placed by StretchDIBits or
// SetDIBitsToDevice: uncompressed 1-, 4-, 8-, 24- and 32-bit DIBs.
#include <algorithm>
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

}  // namespace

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
  cairo_save(cr_);
  cairo_translate(cr_, xDest, yDest);
  cairo_scale(cr_, static_cast<double>(cxDest) / cxSrc, static_cast<double>(cyDest) / cySrc);
  cairo_rectangle(cr_, 0, 0, cxSrc, cySrc);
  cairo_clip(cr_);
  cairo_set_source_surface(cr_, img.get(), -xSrc, -ySrc);
  // Windows blends neighbouring pixels only in the halftone stretch mode;
  // the others pick whole source pixels.
  cairo_pattern_set_filter(cairo_get_source(cr_), st_.halftone ? CAIRO_FILTER_GOOD : CAIRO_FILTER_NEAREST);
  cairo_pattern_set_extend(cairo_get_source(cr_), CAIRO_EXTEND_PAD);
  cairo_paint(cr_);
  cairo_restore(cr_);
}

}  // namespace silbrix::codec::emf
