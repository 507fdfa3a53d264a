// Windows Metafile, read in a confined process (DecodeConfined): libwmf
// plays the records into an SVG document (its SVG device draws every shape
// its raster device does, and some the raster device loses), which librsvg
// then draws without a base address. A placeable metafile is drawn at its
// own size at 96 dpi, the resolution Windows draws metafiles at on screen,
// showing its whole frame; one without the placeable header at the size of
// its drawing's bounds in its own units. Larger drawings are scaled down to
// the pixel limit. Paper is white. A metafile names no other file and
// nothing on the network; libwmf itself reads only the fonts it draws text
// with.
#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include "io/CodecUtil.h"
#include "io/Codecs.h"
#include "io/Confined.h"
#include "io/Render.h"

// libwmf's headers define short macro names (U8, U16, ...), so they come last.
#include <libwmf/api.h>
#include <libwmf/svg.h>

namespace silbrix::codec {

namespace {

constexpr double kDpi = 96;

struct ApiFree {
  void operator()(wmfAPI* api) const { wmf_api_destroy(api); }
};

[[noreturn]] void Fail(const std::string& path, wmf_error_t err) {
  switch (err) {
    case wmf_E_EOF: ThrowRead(path, "file is truncated");
    case wmf_E_InsMem: ThrowRead(path, "the metafile needs more memory than it may have");
    default: ThrowRead(path, "damaged Windows Metafile");
  }
}

// Mends two ways libwmf's SVG device draws other than Windows does: it
// halves the fill's opacity while the background mode is transparent, a
// mode that concerns only the gaps of hatches, dashes and text, never a
// solid fill; and its polylines carry no fill, so SVG fills them black,
// where a Windows polyline is only ever stroked.
void MendSvg(std::string& svg) {
  static const std::string half = "fill-opacity:0.5;", whole = "fill-opacity:1.0;";
  for (std::size_t at = svg.find(half); at != std::string::npos; at = svg.find(half, at + whole.size()))
    svg.replace(at, half.size(), whole);
  static const std::string line = "<polyline", style = "style=\"";
  for (std::size_t at = svg.find(line); at != std::string::npos; at = svg.find(line, at + line.size())) {
    const std::size_t end = svg.find('>', at), st = svg.find(style, at);
    if (st != std::string::npos && st < end) svg.insert(st + style.size(), "fill:none; ");
  }
}

// Runs in the confined process.
void Render(std::vector<std::uint8_t>& data, const std::string& path, TIEBitmap& out) {
  wmfAPI_Options opts{};
  opts.function = wmf_svg_function;
  wmfAPI* raw = nullptr;
  const unsigned long flags = WMF_OPT_FUNCTION | WMF_OPT_IGNORE_NONFATAL | WMF_OPT_NO_ERROR | WMF_OPT_NO_DEBUG;
  if (wmf_api_create(&raw, flags, &opts) != wmf_E_None || !raw) ThrowRead(path, "cannot start the metafile renderer");
  std::unique_ptr<wmfAPI, ApiFree> api(raw);
  if (wmf_mem_open(api.get(), data.data(), static_cast<long>(data.size())) != wmf_E_None)
    ThrowRead(path, "not a Windows Metafile");
  wmfD_Rect bbox{};
  if (const wmf_error_t e = wmf_scan(api.get(), 0, &bbox); e != wmf_E_None) Fail(path, e);
  // The scan finds the bounds of what is drawn; a placeable metafile's own
  // frame, margins included, is what its maker meant to show, where it holds
  // the drawing.
  // libwmf plays a placeable metafile in points, from the window's origin.
  if (const wmfPlaceableMetaHeader* pmh = api->File && api->File->placeable ? api->File->pmh : nullptr;
      pmh && pmh->Inch > 0) {
    const float fw = static_cast<float>(std::abs(pmh->Right - pmh->Left) * 72.0 / pmh->Inch);
    const float fh = static_cast<float>(std::abs(pmh->Bottom - pmh->Top) * 72.0 / pmh->Inch);
    const wmfD_Rect frame{{0, 0}, {fw, fh}};
    if (fw > 0 && fh > 0 && frame.TL.x <= bbox.TL.x + 0.5f && frame.TL.y <= bbox.TL.y + 0.5f &&
        frame.BR.x + 0.5f >= bbox.BR.x && frame.BR.y + 0.5f >= bbox.BR.y)
      bbox = frame;
  }
  unsigned int w = 0, h = 0;
  double pw = 0, ph = 0;
  if (wmf_display_size(api.get(), &w, &h, kDpi, kDpi) == wmf_E_None && w > 0 && h > 0) {
    pw = w;
    ph = h;
  } else {
    pw = std::ceil(bbox.BR.x - bbox.TL.x);
    ph = std::ceil(bbox.BR.y - bbox.TL.y);
  }
  int iw = 0, ih = 0;
  FitRenderSize(pw, ph, path, iw, ih);
  wmf_svg_t* dev = WMF_SVG_GetData(api.get());
  dev->out = wmf_stream_create(api.get(), nullptr);
  if (!dev->out) ThrowRead(path, "the metafile renderer has no memory");
  dev->bbox = bbox;
  dev->width = static_cast<unsigned int>(iw);
  dev->height = static_cast<unsigned int>(ih);
  dev->flags |= WMF_SVG_INLINE_IMAGES;
  const wmf_error_t played = wmf_play(api.get(), 0, &bbox);
  char* text = nullptr;
  unsigned long length = 0;
  wmf_stream_destroy(api.get(), dev->out, &text, &length);
  dev->out = nullptr;
  // The text belongs to libwmf, which frees it with the rest of its memory.
  std::string mended(text, text ? length : 0);
  MendSvg(mended);
  std::vector<std::uint8_t> svg(mended.begin(), mended.end());
  if (played != wmf_E_None) Fail(path, played);
  std::unique_ptr<cairo_surface_t, void (*)(cairo_surface_t*)> s(RenderSvgDocument(svg, path), &cairo_surface_destroy);
  cairo_surface_flush(s.get());
  const int sw = cairo_image_surface_get_width(s.get()), sh = cairo_image_surface_get_height(s.get());
  const int stride = cairo_image_surface_get_stride(s.get());
  const std::uint8_t* px = cairo_image_surface_get_data(s.get());
  out.Allocate(sw, sh, ie24RGB);
  for (int y = 0; y < sh; ++y) {
    const std::uint8_t* row = px + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride);
    TRGB* d = out.Row24(y);
    for (int x = 0; x < sw; ++x) d[x] = TRGB{row[4 * x], row[4 * x + 1], row[4 * x + 2]};
  }
}

}  // namespace

void ReadWMF(const std::string& path, TIEBitmap& out, TIOParams&) {
  std::vector<std::uint8_t> data = ReadWholeFile(path);
  if (data.size() < 18) ThrowRead(path, "not a Windows Metafile (file is truncated)");
  DecodeConfined(path, [&](TIEBitmap& img) { Render(data, path, img); }, kRenderSeconds, out);
}

}  // namespace silbrix::codec
