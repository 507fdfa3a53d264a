// Scalable Vector Graphics. Reading renders the document with librsvg at its
// own size (scaled down to the pixel limit) in a confined process. The
// document is handed over as bytes without a base address, so librsvg
// resolves no reference to another file or to the network: only images
// embedded as data: addresses are drawn. Writing embeds the image as PNG.
#include <librsvg/rsvg.h>

#include <memory>

#include "io/CodecUtil.h"
#include "io/Codecs.h"
#include "io/Render.h"

namespace silbrix::codec {

namespace {

}  // namespace

cairo_surface_t* RenderSvgDocument(const std::vector<std::uint8_t>& data, const std::string& path) {
  GError* error = nullptr;
  std::unique_ptr<RsvgHandle, void (*)(gpointer)> svg(rsvg_handle_new_from_data(data.data(), data.size(), &error),
                                                       &g_object_unref);
  if (!svg) {
    const std::string why = error ? error->message : "damaged SVG document";
    if (error) g_error_free(error);
    ThrowRead(path, why);
  }
  rsvg_handle_set_dpi(svg.get(), 96);
  double w = 0, h = 0;
  if (!rsvg_handle_get_intrinsic_size_in_pixels(svg.get(), &w, &h)) {
    // Relative sizes (or none): the view box gives the size in pixels.
    gboolean hasViewBox = FALSE;
    RsvgRectangle box{};
    rsvg_handle_get_intrinsic_dimensions(svg.get(), nullptr, nullptr, nullptr, nullptr, &hasViewBox, &box);
    if (!hasViewBox) ThrowRead(path, "the SVG document gives neither an absolute size nor a view box");
    w = box.width;
    h = box.height;
  }
  int pw = 0, ph = 0;
  FitRenderSize(w, h, path, pw, ph);
  cairo_surface_t* s = WhiteSurface(pw, ph, path);
  cairo_t* cr = cairo_create(s);
  const RsvgRectangle viewport{0, 0, static_cast<double>(pw), static_cast<double>(ph)};
  const gboolean ok = rsvg_handle_render_document(svg.get(), cr, &viewport, &error);
  cairo_destroy(cr);
  if (!ok) {
    cairo_surface_destroy(s);
    const std::string why = error ? error->message : "the SVG document cannot be drawn";
    if (error) g_error_free(error);
    ThrowRead(path, why);
  }
  return s;
}

namespace {

cairo_status_t Collect(void* closure, const unsigned char* data, unsigned int length) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(closure);
  out->insert(out->end(), data, data + length);
  return CAIRO_STATUS_SUCCESS;
}

std::string Base64(const std::vector<std::uint8_t>& in) {
  static const char* const digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < in.size(); i += 3) {
    const std::uint32_t n = static_cast<std::uint32_t>(in[i]) << 16 |
                            (i + 1 < in.size() ? static_cast<std::uint32_t>(in[i + 1]) << 8 : 0u) |
                            (i + 2 < in.size() ? in[i + 2] : 0u);
    out += digits[n >> 18 & 63];
    out += digits[n >> 12 & 63];
    out += i + 1 < in.size() ? digits[n >> 6 & 63] : '=';
    out += i + 2 < in.size() ? digits[n & 63] : '=';
  }
  return out;
}

}  // namespace

void ReadSVG(const std::string& path, TIEBitmap& out, TIOParams&) {
  const std::vector<std::uint8_t> data = ReadWholeFile(path);
  RenderConfined(path, [&] { return RenderSvgDocument(data, path); }, out);
}

void WriteSVG(const std::string& path, const TIEBitmap& in, const TIOParams&) {
  TIEBitmap scratch;
  const TIEBitmap& img = As24(in, scratch, path);
  std::vector<std::uint8_t> png;
  cairo_surface_t* s = ImageSurface(img);
  const cairo_status_t st = cairo_surface_write_to_png_stream(s, &Collect, &png);
  cairo_surface_destroy(s);
  if (st != CAIRO_STATUS_SUCCESS) ThrowWrite(path, cairo_status_to_string(st));
  const std::string w = std::to_string(img.Width()), h = std::to_string(img.Height());
  ByteWriter o;
  o.Text("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" "
         "xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\"" + w + "\" height=\"" + h + "\" viewBox=\"0 0 " + w +
         " " + h + "\">\n<image width=\"" + w + "\" height=\"" + h + "\" xlink:href=\"data:image/png;base64,");
  o.Text(Base64(png));
  o.Text("\"/>\n</svg>\n");
  WriteWholeFile(path, o.Buffer());
}

}  // namespace silbrix::codec
