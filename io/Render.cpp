/*
 * Connects cairo to TIEBitmap in both directions. FitRenderSize picks a pixel size and
 * WhiteSurface a white surface to render on; RenderConfined runs a render callback through
 * DecodeConfined and copies the returned ARGB surface into 24-bit rows. ImageSurface and PaintPage
 * go the other way, drawing a 24-bit image onto a page surface. RenderConfined and PaintPage take
 * ownership of the surface they get and destroy it on every path.
 */
#include "io/Render.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "io/CodecUtil.h"
#include "io/Confined.h"

namespace silbrix::codec {

namespace {
constexpr int kMaxSide = 32767;
using SurfacePtr = std::unique_ptr<cairo_surface_t, void (*)(cairo_surface_t*)>;
}  // namespace

void FitRenderSize(double w, double h, const std::string& path, int& pw, int& ph) {
  // The negated comparisons also reject NaN.
  if (!(w > 0) || !(h > 0) || !std::isfinite(w) || !std::isfinite(h))
    ThrowRead(path, "the document gives no usable size");
  double scale = 1;
  const double limit = static_cast<double>(MaxPixels());
  // The area shrinks by the square of the scale, so the square root brings the area just down to
  // the limit with the aspect kept.
  if (w * h > limit) scale = std::sqrt(limit / (w * h));
  // Example: 40000 by 10000, with the pixel limit not the tighter bound, gives scale 0.819175 and
  // a size of 32767 by 8191.
  scale = std::min({scale, kMaxSide / w, kMaxSide / h});
  // Whole pixels, never more than the limit allows: truncated, at least one.
  pw = std::max(1, static_cast<int>(w * scale));
  ph = std::max(1, static_cast<int>(h * scale));
}

cairo_surface_t* WhiteSurface(int w, int h, const std::string& path) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    ThrowRead(path, "cannot make a " + std::to_string(w) + "x" + std::to_string(h) + " surface");
  }
  // Paper is white: what a document leaves transparent shows white.
  cairo_t* cr = cairo_create(s);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_destroy(cr);
  return s;
}

void RenderConfined(const std::string& path, const std::function<cairo_surface_t*()>& render, TIEBitmap& out) {
  DecodeConfined(
      path,
      [&](TIEBitmap& img) {
        // Owns the returned surface, so it is destroyed after the copy or when the copy throws.
        SurfacePtr s(render(), &cairo_surface_destroy);
        // Flushed before its pixel memory is read directly.
        cairo_surface_flush(s.get());
        const int w = cairo_image_surface_get_width(s.get()), h = cairo_image_surface_get_height(s.get());
        const int stride = cairo_image_surface_get_stride(s.get());
        const std::uint8_t* data = cairo_image_surface_get_data(s.get());
        img.Allocate(w, h, ie24RGB);
        // Opaque ARGB in native order: blue, green, red, alpha bytes.
        for (int y = 0; y < h; ++y) {
          // Rows are stride bytes apart, which may be more than 4 * w.
          const std::uint8_t* row = data + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride);
          auto* o = reinterpret_cast<std::uint8_t*>(img.Row24(y));
          // The first three bytes of each pixel are copied and alpha is dropped.
          for (int x = 0; x < w; ++x, o += 3) std::memcpy(o, row + 4 * x, 3);
        }
      },
      kRenderSeconds, out);
}

cairo_surface_t* ImageSurface(const TIEBitmap& img) {
  // RGB24 leaves the top byte unused; it is filled with 0xFF anyway.
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, img.Width(), img.Height());
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    throw std::runtime_error("cannot hold the image for drawing");
  }
  // A flush before direct writes to the memory, and mark_dirty after them, keep cairo in step with
  // the pixels.
  cairo_surface_flush(s);
  std::uint8_t* data = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  for (int y = 0; y < img.Height(); ++y) {
    const TRGB* src = img.Row24(y);
    auto* row = reinterpret_cast<std::uint32_t*>(data + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride));
    for (int x = 0; x < img.Width(); ++x)
      row[x] = 0xFF000000u | static_cast<std::uint32_t>(src[x].r) << 16 | static_cast<std::uint32_t>(src[x].g) << 8 | src[x].b;
  }
  cairo_surface_mark_dirty(s);
  return s;
}

void PaintPage(cairo_surface_t* page, const TIEBitmap& img) {
  // Takes ownership of page at once, so it is destroyed on every error path.
  SurfacePtr guard(page, &cairo_surface_destroy);
  if (cairo_surface_status(page) != CAIRO_STATUS_SUCCESS)
    throw std::runtime_error(cairo_status_to_string(cairo_surface_status(page)));
  SurfacePtr image(ImageSurface(img), &cairo_surface_destroy);
  cairo_t* cr = cairo_create(page);
  cairo_set_source_surface(cr, image.get(), 0, 0);
  // Pixels stay pixels when the page is enlarged.
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
  cairo_paint(cr);
  cairo_show_page(cr);
  // The context's status is read before it is destroyed. Finishing writes out the page, and its
  // own failure is checked only after a drawing error.
  const cairo_status_t drawn = cairo_status(cr);
  cairo_destroy(cr);
  cairo_surface_finish(page);
  const cairo_status_t finished = cairo_surface_status(page);
  if (drawn != CAIRO_STATUS_SUCCESS) throw std::runtime_error(cairo_status_to_string(drawn));
  if (finished != CAIRO_STATUS_SUCCESS) throw std::runtime_error(cairo_status_to_string(finished));
}

}  // namespace silbrix::codec
