#include "io/Render.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "core/Platform.h"
#include "io/CodecUtil.h"

namespace silbrix::codec {

namespace {
constexpr int kMaxSide = 32767;
using SurfacePtr = std::unique_ptr<cairo_surface_t, void (*)(cairo_surface_t*)>;
}  // namespace

void FitRenderSize(double w, double h, const std::string& path, int& pw, int& ph) {
  if (!(w > 0) || !(h > 0) || !std::isfinite(w) || !std::isfinite(h))
    ThrowRead(path, "the document gives no usable size");
  double scale = 1;
  const double limit = static_cast<double>(MaxPixels());
  if (w * h > limit) scale = std::sqrt(limit / (w * h));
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
  std::vector<std::uint8_t> packed;
  try {
    packed = platform::RunConfined(
        [&] {
          SurfacePtr s(render(), &cairo_surface_destroy);
          cairo_surface_flush(s.get());
          const int w = cairo_image_surface_get_width(s.get()), h = cairo_image_surface_get_height(s.get());
          const int stride = cairo_image_surface_get_stride(s.get());
          const std::uint8_t* data = cairo_image_surface_get_data(s.get());
          std::vector<std::uint8_t> bytes(8 + static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 3);
          const std::uint32_t dims[2] = {static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)};
          std::memcpy(bytes.data(), dims, 8);
          std::uint8_t* o = bytes.data() + 8;
          // Opaque ARGB in native order: blue, green, red, alpha bytes.
          for (int y = 0; y < h; ++y) {
            const std::uint8_t* row = data + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride);
            for (int x = 0; x < w; ++x, o += 3) std::memcpy(o, row + 4 * x, 3);
          }
          return bytes;
        },
        kRenderSeconds, 1024ull * 1024 * 1024 + static_cast<std::uint64_t>(MaxPixels()) * 8);
  } catch (const TIOError&) {
    throw;
  } catch (const std::exception& e) {
    const std::string what = e.what();
    if (what.find(path) != std::string::npos) throw TIOError(what);
    ThrowRead(path, what);
  }
  std::uint32_t dims[2] = {0, 0};
  if (packed.size() >= 8) std::memcpy(dims, packed.data(), 8);
  CheckImageSize(dims[0], dims[1], path);
  if (packed.size() != 8 + static_cast<std::size_t>(dims[0]) * dims[1] * 3) ThrowRead(path, "the renderer's result is incomplete");
  out.Allocate(static_cast<int>(dims[0]), static_cast<int>(dims[1]), ie24RGB);
  for (std::uint32_t y = 0; y < dims[1]; ++y)
    std::memcpy(out.Row24(static_cast<int>(y)), packed.data() + 8 + static_cast<std::size_t>(y) * dims[0] * 3,
                static_cast<std::size_t>(dims[0]) * 3);
}

cairo_surface_t* ImageSurface(const TIEBitmap& img) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, img.Width(), img.Height());
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    throw std::runtime_error("cannot hold the image for drawing");
  }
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
  const cairo_status_t drawn = cairo_status(cr);
  cairo_destroy(cr);
  cairo_surface_finish(page);
  const cairo_status_t finished = cairo_surface_status(page);
  if (drawn != CAIRO_STATUS_SUCCESS) throw std::runtime_error(cairo_status_to_string(drawn));
  if (finished != CAIRO_STATUS_SUCCESS) throw std::runtime_error(cairo_status_to_string(finished));
}

}  // namespace silbrix::codec
