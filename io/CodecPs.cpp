// PostScript and Encapsulated PostScript (by the name's extension), written
// through cairo: one page of the image's size, one pixel to the point.
#include <cairo-ps.h>

#include <algorithm>
#include <cctype>

#include "io/CodecUtil.h"
#include "io/Codecs.h"
#include "io/FormatTable.h"
#include "io/Render.h"

namespace silbrix::codec {

void WritePS(const std::string& path, const TIEBitmap& in, const TIOParams&) {
  TIEBitmap scratch;
  const TIEBitmap& img = As24(in, scratch, path);
  std::string ext = ExtensionOf(path);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::toupper(c); });
  WriteThroughTemp(path, [&](const std::string& temp) {
    cairo_surface_t* page = cairo_ps_surface_create(temp.c_str(), img.Width(), img.Height());
    if (ext == "EPS") cairo_ps_surface_set_eps(page, 1);
    PaintPage(page, img);
  });
}

}  // namespace silbrix::codec
