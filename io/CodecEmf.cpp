// Enhanced Metafile. No library of this system reads EMF, so the records
// a drawing is commonly made of are played here onto a cairo surface, in a
// confined process like every rendered document (the player: EmfPlayer.h):
// mapping modes, window and viewport, world transforms, saved states, pens,
// brushes and stock objects, rectangles, ellipses, polygons and polylines,
// Bezier curves, paths, clipping rectangles and regions, and uncompressed
// bitmaps. Records that only set state nothing here draws with (text
// colour, background mode, mix mode, comments, ...) are passed over. Any
// other record (text, clipping paths, drawn regions, palette and the rest) ends the read with an error naming it, rather than
// a picture that silently lacks part of the drawing. The picture is drawn at
// 96 dpi on white paper.
#include <cairo.h>

#include <cmath>
#include <memory>

#include "io/Codecs.h"
#include "io/Confined.h"
#include "io/EmfPlayer.h"
#include "io/Render.h"

namespace silbrix::codec {

namespace {

struct SurfaceFree {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct ContextFree {
  void operator()(cairo_t* cr) const { cairo_destroy(cr); }
};

// What the records draw, in reference-device units: played once onto a
// recording surface that keeps no pixels.
emf::Rect InkOf(const std::vector<std::uint8_t>& data, const std::string& path, const emf::Header& header) {
  std::unique_ptr<cairo_surface_t, SurfaceFree> rec(cairo_recording_surface_create(CAIRO_CONTENT_COLOR_ALPHA, nullptr));
  std::unique_ptr<cairo_t, ContextFree> cr(cairo_create(rec.get()));
  const cairo_matrix_t identity{1, 0, 0, 1, 0, 0};
  emf::Player(data, path, header).Play(cr.get(), identity);
  double x = 0, y = 0, w = 0, h = 0;
  cairo_recording_surface_ink_extents(rec.get(), &x, &y, &w, &h);
  return emf::Rect{x, y, x + w, y + h};
}

void Render(const std::vector<std::uint8_t>& data, const std::string& path, TIEBitmap& out) {
  const emf::Header header = emf::ReadHeader(data, path);
  const emf::Picture pic = emf::ChoosePicture(header, InkOf(data, path, header));
  int iw = 0, ih = 0;
  FitRenderSize(std::round(pic.widthPx), std::round(pic.heightPx), path, iw, ih);
  std::unique_ptr<cairo_surface_t, SurfaceFree> s(WhiteSurface(iw, ih, path));
  {
    std::unique_ptr<cairo_t, ContextFree> cr(cairo_create(s.get()));
    cairo_matrix_t device;
    cairo_matrix_init_scale(&device, iw / pic.device.Width(), ih / pic.device.Height());
    cairo_matrix_translate(&device, -pic.device.x0, -pic.device.y0);
    emf::Player(data, path, header).Play(cr.get(), device);
  }
  cairo_surface_flush(s.get());
  const int stride = cairo_image_surface_get_stride(s.get());
  const std::uint8_t* px = cairo_image_surface_get_data(s.get());
  out.Allocate(iw, ih, ie24RGB);
  for (int y = 0; y < ih; ++y) {
    const std::uint8_t* row = px + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride);
    TRGB* d = out.Row24(y);
    for (int x = 0; x < iw; ++x) d[x] = TRGB{row[4 * x], row[4 * x + 1], row[4 * x + 2]};
  }
}

}  // namespace

void ReadEMF(const std::string& path, TIEBitmap& out, TIOParams&) {
  const std::vector<std::uint8_t> data = ReadWholeFile(path);
  DecodeConfined(path, [&](TIEBitmap& img) { Render(data, path, img); }, kRenderSeconds, out);
}

}  // namespace silbrix::codec
