// Adobe PDF. Reading renders the first page through poppler in a confined
// process (see RenderConfined): at the resolution that gives the largest
// image on the page its own pixel size, or at 150 dpi when the page holds
// no image. Poppler fetches nothing from the network and follows no link
// or action; only the first page is parsed beyond the page tree. Writing
// puts the image on one page of its own size, one pixel to the point,
// through cairo, losslessly compressed.
#include <cairo-pdf.h>
#include <poppler.h>

#include <algorithm>
#include <memory>
#include <string>

#include "io/CodecUtil.h"
#include "io/Codecs.h"
#include "io/Render.h"

namespace silbrix::codec {

namespace {

constexpr double kDefaultDpi = 150;

template <class T>
struct GFree {
  void operator()(T* p) const { g_object_unref(p); }
};

// Points per pixel chosen from the page's images: the largest placed image
// decides; 0 when there is none.
double ImageScale(PopplerPage* page) {
  double best = 0, bestArea = 0;
  GList* map = poppler_page_get_image_mapping(page);
  for (GList* l = map; l; l = l->next) {
    const auto* m = static_cast<PopplerImageMapping*>(l->data);
    const double aw = std::abs(m->area.x2 - m->area.x1), ah = std::abs(m->area.y2 - m->area.y1);
    if (!(aw > 0) || !(ah > 0) || aw * ah <= bestArea) continue;
    cairo_surface_t* img = poppler_page_get_image(page, m->image_id);
    if (!img) continue;
    const int iw = cairo_image_surface_get_width(img);
    cairo_surface_destroy(img);
    if (iw <= 0) continue;
    bestArea = aw * ah;
    best = iw / aw;
  }
  poppler_page_free_image_mapping(map);
  return best;
}

cairo_surface_t* RenderFirstPage(const std::vector<std::uint8_t>& data, const std::string& path) {
  GError* error = nullptr;
  GBytes* bytes = g_bytes_new_static(data.data(), data.size());
  std::unique_ptr<PopplerDocument, GFree<PopplerDocument>> doc(poppler_document_new_from_bytes(bytes, nullptr, &error));
  g_bytes_unref(bytes);
  if (!doc) {
    const std::string why = error ? error->message : "damaged PDF document";
    if (error) g_error_free(error);
    ThrowRead(path, why);
  }
  if (poppler_document_get_n_pages(doc.get()) < 1) ThrowRead(path, "the PDF document has no page");
  std::unique_ptr<PopplerPage, GFree<PopplerPage>> page(poppler_document_get_page(doc.get(), 0));
  if (!page) ThrowRead(path, "the PDF document's first page is damaged");
  double w = 0, h = 0;
  poppler_page_get_size(page.get(), &w, &h);
  double scale = ImageScale(page.get());
  if (!(scale > 0)) scale = kDefaultDpi / 72;
  int pw = 0, ph = 0;
  FitRenderSize(w * scale, h * scale, path, pw, ph);
  cairo_surface_t* s = WhiteSurface(pw, ph, path);
  cairo_t* cr = cairo_create(s);
  cairo_scale(cr, pw / w, ph / h);
  poppler_page_render(page.get(), cr);
  cairo_destroy(cr);
  return s;
}

}  // namespace

void ReadPDF(const std::string& path, TIEBitmap& out, TIOParams&) {
  const std::vector<std::uint8_t> data = ReadWholeFile(path);
  if (data.size() < 8) ThrowRead(path, "not a PDF document (file is truncated)");
  // The header may follow some bytes of other matter, within the first
  // kilobyte as readers allow; poppler would take a file without one.
  const std::string head(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(data.size(), 1024)));
  if (head.find("%PDF-") == std::string::npos) ThrowRead(path, "not a PDF document");
  // Poppler repairs a cut-off document and draws what is left; a document
  // without its end marker is reported as the truncated file it is.
  const std::size_t tail = std::min<std::size_t>(data.size(), 1024);
  const std::string end(data.end() - static_cast<std::ptrdiff_t>(tail), data.end());
  if (end.find("%%EOF") == std::string::npos) ThrowRead(path, "file is truncated (the PDF document has no end marker)");
  RenderConfined(path, [&] { return RenderFirstPage(data, path); }, out);
}

void WritePDF(const std::string& path, const TIEBitmap& in, const TIOParams&) {
  TIEBitmap scratch;
  const TIEBitmap& img = As24(in, scratch, path);
  WriteThroughTemp(path, [&](const std::string& temp) {
    PaintPage(cairo_pdf_surface_create(temp.c_str(), img.Width(), img.Height()), img);
  });
}

}  // namespace silbrix::codec
