// Enhanced Metafile. No library of this system reads EMF, so the records
// a drawing is commonly made of are played here onto a cairo surface, in a
// confined process like every rendered document: mapping modes, window and
// viewport, world transforms, saved states, pens, brushes and stock objects,
// rectangles, ellipses, polygons and polylines (32- and 16-bit points),
// Bezier curves, paths, and bitmaps placed by StretchDIBits or
// SetDIBitsToDevice (uncompressed 1-, 4-, 8-, 24- and 32-bit DIBs). Records
// that only set state nothing here draws with (text colour, background mode,
// mix mode, comments, ...) are passed over. Any other record (text, clipping,
// region, palette and the rest) ends the read with an error naming it, rather
// than a picture that silently lacks part of the drawing. The picture frame
// of the header is drawn at 96 dpi on white paper.
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "io/CodecUtil.h"
#include "io/Codecs.h"
#include "io/Confined.h"
#include "io/Render.h"

namespace silbrix::codec {

namespace {

constexpr double kDpi = 96;

enum : std::uint32_t {
  kHeader = 1, kPolyBezier = 2, kPolygon = 3, kPolyline = 4, kPolyBezierTo = 5, kPolylineTo = 6, kPolyPolyline = 7,
  kPolyPolygon = 8, kSetWindowExt = 9, kSetWindowOrg = 10, kSetViewportExt = 11, kSetViewportOrg = 12,
  kSetBrushOrg = 13, kEof = 14, kSetMapperFlags = 16, kSetMapMode = 17, kSetBkMode = 18, kSetPolyFillMode = 19,
  kSetRop2 = 20, kSetStretchBltMode = 21, kSetTextAlign = 22, kSetTextColor = 24, kSetBkColor = 25,
  kMoveTo = 27, kSaveDC = 33, kRestoreDC = 34, kSetWorldTransform = 35, kModifyWorldTransform = 36,
  kSelectObject = 37, kCreatePen = 38, kCreateBrush = 39, kDeleteObject = 40, kEllipse = 42, kRectangle = 43,
  kRoundRect = 44, kLineTo = 54, kSetMiterLimit = 58, kBeginPath = 59, kEndPath = 60, kCloseFigure = 61,
  kFillPath = 62, kStrokeAndFillPath = 63, kStrokePath = 64, kComment = 70, kSetDIBitsToDevice = 80,
  kStretchDIBits = 81, kPolyBezier16 = 85, kPolygon16 = 86, kPolyline16 = 87, kPolyBezierTo16 = 88,
  kPolylineTo16 = 89, kPolyPolyline16 = 90, kPolyPolygon16 = 91, kExtCreatePen = 95, kSetIcmMode = 98,
  kSetLayout = 115,
};

const char* RecordName(std::uint32_t type) {
  static const std::map<std::uint32_t, const char*> names = {
      {15, "SETPIXELV"}, {26, "SETCOLORADJUSTMENT"}, {28, "OFFSETCLIPRGN"}, {29, "EXCLUDECLIPRECT"},
      {30, "INTERSECTCLIPRECT"}, {31, "SCALEVIEWPORTEXTEX"}, {32, "SCALEWINDOWEXTEX"}, {41, "ANGLEARC"},
      {45, "ARC"}, {46, "CHORD"}, {47, "PIE"}, {48, "SELECTPALETTE"}, {49, "CREATEPALETTE"}, {53, "EXTFLOODFILL"},
      {55, "ARCTO"}, {56, "POLYDRAW"}, {65, "FLATTENPATH"}, {66, "WIDENPATH"}, {67, "SELECTCLIPPATH"},
      {68, "ABORTPATH"}, {71, "FILLRGN"}, {72, "FRAMERGN"}, {73, "INVERTRGN"}, {74, "PAINTRGN"},
      {75, "EXTSELECTCLIPRGN"}, {76, "BITBLT"}, {77, "STRETCHBLT"}, {78, "MASKBLT"}, {79, "PLGBLT"},
      {82, "EXTCREATEFONTINDIRECTW"}, {83, "EXTTEXTOUTA"}, {84, "EXTTEXTOUTW"}, {92, "POLYDRAW16"},
      {93, "CREATEMONOBRUSH"}, {94, "CREATEDIBPATTERNBRUSHPT"}, {96, "POLYTEXTOUTA"}, {97, "POLYTEXTOUTW"},
      {108, "SMALLTEXTOUT"}, {114, "ALPHABLEND"}, {116, "TRANSPARENTBLT"}, {118, "GRADIENTFILL"}};
  const auto it = names.find(type);
  return it == names.end() ? "" : it->second;
}

struct Pen {
  bool none = false;
  double width = 0;  // logical units; 0: one device pixel
  std::uint32_t colour = 0;
};
struct Brush {
  bool none = false;
  std::uint32_t colour = 0;
};
struct Object {
  bool isPen = false;
  Pen pen;
  Brush brush;
};

struct State {
  int mapMode = 1;
  double winOrgX = 0, winOrgY = 0, winExtX = 1, winExtY = 1;
  double vpOrgX = 0, vpOrgY = 0, vpExtX = 1, vpExtY = 1;
  cairo_matrix_t world{1, 0, 0, 1, 0, 0};
  Pen pen{false, 0, 0};
  Brush brush{false, 0xFFFFFF};
  bool winding = false;
  bool halftone = false;
};

class Player {
 public:
  Player(const std::vector<std::uint8_t>& data, const std::string& path) : data_(data), path_(path) {}

  void Play(TIEBitmap& out) {
    ByteReader r(data_, path_);
    if (r.U32LE() != kHeader) ThrowRead(path_, "not an Enhanced Metafile");
    const std::uint32_t headerSize = r.U32LE();
    const std::int32_t b[4] = {r.S32LE(), r.S32LE(), r.S32LE(), r.S32LE()};  // bounds, device units
    const std::int32_t f[4] = {r.S32LE(), r.S32LE(), r.S32LE(), r.S32LE()};  // frame, 0.01 mm
    if (r.U32LE() != 0x464D4520) ThrowRead(path_, "not an Enhanced Metafile");
    r.Skip(4);
    const std::uint32_t bytes = r.U32LE();
    r.Skip(4 + 4 + 4 + 4 + 4);  // records, handles, description, palette entries
    const std::int32_t dev[2] = {r.S32LE(), r.S32LE()};
    const std::int32_t mm[2] = {r.S32LE(), r.S32LE()};
    if (bytes > data_.size()) ThrowRead(path_, "file is truncated");
    if (headerSize < 88 || headerSize > bytes) ThrowRead(path_, "damaged Enhanced Metafile header");
    // Device pixels per millimetre of the reference device.
    devPerMmX_ = mm[0] > 0 && dev[0] > 0 ? static_cast<double>(dev[0]) / mm[0] : kDpi / 25.4;
    devPerMmY_ = mm[1] > 0 && dev[1] > 0 ? static_cast<double>(dev[1]) / mm[1] : kDpi / 25.4;
    double left = f[0] / 100.0 * devPerMmX_, top = f[1] / 100.0 * devPerMmY_;
    double w = (static_cast<double>(f[2]) - f[0]) / 100.0 * devPerMmX_, h = (static_cast<double>(f[3]) - f[1]) / 100.0 * devPerMmY_;
    double pw = (static_cast<double>(f[2]) - f[0]) / 2540.0 * kDpi, ph = (static_cast<double>(f[3]) - f[1]) / 2540.0 * kDpi;
    if (!(w > 0) || !(h > 0)) {  // no frame: the bounds, one pixel a device unit
      left = b[0], top = b[1];
      w = static_cast<double>(b[2]) - b[0] + 1, h = static_cast<double>(b[3]) - b[1] + 1;
      pw = w, ph = h;
    }
    int iw = 0, ih = 0;
    FitRenderSize(std::round(pw), std::round(ph), path_, iw, ih);
    cairo_surface_t* s = WhiteSurface(iw, ih, path_);
    surface_.reset(s);
    cr_ = cairo_create(s);
    cairo_matrix_init_scale(&device_, iw / w, ih / h);
    cairo_matrix_translate(&device_, -left, -top);
    r.Seek(headerSize);
    for (;;) {
      const std::size_t at = r.Pos();
      if (r.Left() < 8) ThrowRead(path_, "file is truncated (no end record)");
      const std::uint32_t type = r.U32LE(), size = r.U32LE();
      if (size < 8 || size % 4 || size > r.Left() + 8) ThrowRead(path_, "damaged record at byte " + std::to_string(at));
      const std::vector<std::uint8_t> body(data_.begin() + static_cast<std::ptrdiff_t>(r.Pos()),
                                           data_.begin() + static_cast<std::ptrdiff_t>(at + size));
      if (type == kEof) break;
      Record(type, body);
      r.Seek(at + size);
    }
    cairo_destroy(cr_);
    cr_ = nullptr;
    cairo_surface_flush(s);
    const int stride = cairo_image_surface_get_stride(s);
    const std::uint8_t* px = cairo_image_surface_get_data(s);
    out.Allocate(iw, ih, ie24RGB);
    for (int y = 0; y < ih; ++y) {
      const std::uint8_t* row = px + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride);
      TRGB* d = out.Row24(y);
      for (int x = 0; x < iw; ++x) d[x] = TRGB{row[4 * x], row[4 * x + 1], row[4 * x + 2]};
    }
  }

  ~Player() {
    if (cr_) cairo_destroy(cr_);
  }

 private:
  struct SurfaceFree {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
  };

  [[noreturn]] void Unsupported(std::uint32_t type) const {
    const std::string name = RecordName(type);
    ThrowRead(path_, "the Enhanced Metafile uses record " + std::to_string(type) + (name.empty() ? "" : " (" + name + ")") +
                         ", which is not supported");
  }

  // Logical to device: world transform, then window to viewport.
  cairo_matrix_t LogicalToSurface() const {
    double sx = 1, sy = 1, ox = 0, oy = 0;
    switch (st_.mapMode) {
      case 1: break;  // MM_TEXT
      case 7:
      case 8:  // isotropic, anisotropic
        sx = st_.winExtX ? st_.vpExtX / st_.winExtX : 1;
        sy = st_.winExtY ? st_.vpExtY / st_.winExtY : 1;
        if (st_.mapMode == 7) {
          const double m = std::min(std::abs(sx), std::abs(sy));
          sx = std::copysign(m, sx), sy = std::copysign(m, sy);
        }
        break;
      default: {  // fixed metric and English units, y up
        static const double mmPerUnit[] = {0.1, 0.01, 0.254, 0.0254, 25.4 / 1440};
        const double u = mmPerUnit[st_.mapMode - 2];
        sx = u * devPerMmX_, sy = -u * devPerMmY_;
      }
    }
    ox = st_.vpOrgX - st_.winOrgX * sx;
    oy = st_.vpOrgY - st_.winOrgY * sy;
    cairo_matrix_t page{sx, 0, 0, sy, ox, oy}, m, out;
    cairo_matrix_multiply(&m, &st_.world, &page);
    cairo_matrix_multiply(&out, &m, &device_);
    return out;
  }

  void Apply() {
    const cairo_matrix_t m = LogicalToSurface();
    // A singular transform cannot be drawn with; cairo would fail for good.
    if (!std::isfinite(m.xx * m.yy - m.xy * m.yx) || std::abs(m.xx * m.yy - m.xy * m.yx) < 1e-12)
      ThrowRead(path_, "the Enhanced Metafile's coordinate mapping is degenerate");
    cairo_set_matrix(cr_, &m);
  }

  static void SetColour(cairo_t* cr, std::uint32_t c) {
    cairo_set_source_rgb(cr, (c & 0xFF) / 255.0, (c >> 8 & 0xFF) / 255.0, (c >> 16 & 0xFF) / 255.0);
  }

  void FillAndStroke(bool fill, bool stroke) {
    if (fill && !st_.brush.none) {
      SetColour(cr_, st_.brush.colour);
      cairo_set_fill_rule(cr_, st_.winding ? CAIRO_FILL_RULE_WINDING : CAIRO_FILL_RULE_EVEN_ODD);
      cairo_fill_preserve(cr_);
    }
    if (stroke && !st_.pen.none) {
      SetColour(cr_, st_.pen.colour);
      double w = st_.pen.width, unused = 0;
      if (w <= 0) {
        w = 1;
        cairo_device_to_user_distance(cr_, &w, &unused);
        w = std::abs(w);
      }
      cairo_set_line_width(cr_, w);
      cairo_stroke_preserve(cr_);
    }
    cairo_new_path(cr_);
    if (cairo_status(cr_) != CAIRO_STATUS_SUCCESS) ThrowRead(path_, cairo_status_to_string(cairo_status(cr_)));
  }

  // Points of a poly record: after a bounds rectangle, a count, then pairs.
  std::vector<std::pair<double, double>> Points(ByteReader& r, std::uint32_t count, bool small) const {
    if (count > r.Left() / (small ? 4 : 8)) r.Truncated();
    std::vector<std::pair<double, double>> pts(count);
    for (auto& p : pts) {
      if (small) {
        p.first = static_cast<std::int16_t>(r.U16LE());
        p.second = static_cast<std::int16_t>(r.U16LE());
      } else {
        p.first = r.S32LE();
        p.second = r.S32LE();
      }
    }
    return pts;
  }

  void Shape(const std::vector<std::pair<double, double>>& pts, bool bezier, bool closed, bool continues) {
    if (pts.empty()) return;
    std::size_t i = 0;
    if (!continues) cairo_move_to(cr_, pts[0].first, pts[0].second), i = 1;
    if (continues && !cairo_has_current_point(cr_)) cairo_move_to(cr_, cur_.first, cur_.second);
    if (bezier) {
      for (; i + 2 < pts.size(); i += 3)
        cairo_curve_to(cr_, pts[i].first, pts[i].second, pts[i + 1].first, pts[i + 1].second, pts[i + 2].first,
                       pts[i + 2].second);
    } else {
      for (; i < pts.size(); ++i) cairo_line_to(cr_, pts[i].first, pts[i].second);
    }
    if (closed) cairo_close_path(cr_);
    cur_ = pts.back();
  }

  void Draw(bool fill, bool stroke) {
    if (inPath_) return;  // kept for FillPath and the like
    FillAndStroke(fill, stroke);
  }

  void Bitmap(ByteReader& r, bool stretch) {
    r.Skip(16);  // bounds
    const std::int32_t xDest = r.S32LE(), yDest = r.S32LE();
    std::int32_t xSrc = 0, ySrc = 0, cxSrc = 0, cySrc = 0, cxDest = 0, cyDest = 0;
    std::uint32_t offBmi = 0, cbBmi = 0, offBits = 0, cbBits = 0;
    if (stretch) {
      xSrc = r.S32LE(), ySrc = r.S32LE(), cxSrc = r.S32LE(), cySrc = r.S32LE();
      offBmi = r.U32LE(), cbBmi = r.U32LE(), offBits = r.U32LE(), cbBits = r.U32LE();
      r.Skip(8);  // usage, raster operation
      cxDest = r.S32LE(), cyDest = r.S32LE();
    } else {
      xSrc = r.S32LE(), ySrc = r.S32LE(), cxSrc = r.S32LE(), cySrc = r.S32LE();
      offBmi = r.U32LE(), cbBmi = r.U32LE(), offBits = r.U32LE(), cbBits = r.U32LE();
      r.Skip(12);  // usage, first scan line, scan lines
      cxDest = cxSrc, cyDest = cySrc;
    }
    if (cbBmi < 40) ThrowRead(path_, "damaged bitmap in the Enhanced Metafile");
    // Offsets count from the record's start, 8 bytes before its body.
    if (offBmi < 8 || offBits < 8) r.Truncated();
    r.Seek(offBmi - 8);
    const std::int32_t bw = (r.Skip(4), r.S32LE()), bhSigned = r.S32LE();
    r.Skip(2);
    const unsigned bits = r.U16LE();
    const std::uint32_t compression = r.U32LE();
    r.Skip(12);
    const std::uint32_t used = r.U32LE();
    if (compression != 0 || (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32))
      ThrowRead(path_, "the Enhanced Metafile holds a compressed or " + std::to_string(bits) +
                           "-bit bitmap, which is not supported");
    const bool bottomUp = bhSigned > 0;
    const std::int64_t bh = std::abs(static_cast<std::int64_t>(bhSigned));
    CheckImageSize(bw, bh, path_);
    std::vector<std::uint32_t> palette;
    if (bits <= 8) {
      const std::uint32_t n = used ? std::min<std::uint32_t>(used, 1u << bits) : 1u << bits;
      r.Seek(offBmi - 8 + 40);
      for (std::uint32_t i = 0; i < n; ++i) palette.push_back(r.U32LE());
    }
    const std::size_t stride = (static_cast<std::size_t>(bw) * bits + 31) / 32 * 4;
    if (cbBits < stride * static_cast<std::size_t>(bh)) r.Truncated();
    r.Seek(offBits - 8);
    const std::uint8_t* pixels = r.Take(stride * static_cast<std::size_t>(bh));
    cairo_surface_t* img = cairo_image_surface_create(CAIRO_FORMAT_RGB24, bw, static_cast<int>(bh));
    std::unique_ptr<cairo_surface_t, SurfaceFree> guard(img);
    if (cairo_surface_status(img) != CAIRO_STATUS_SUCCESS) ThrowRead(path_, "cannot hold the metafile's bitmap");
    cairo_surface_flush(img);
    std::uint8_t* dst = cairo_image_surface_get_data(img);
    const int dstride = cairo_image_surface_get_stride(img);
    for (std::int64_t y = 0; y < bh; ++y) {
      const std::uint8_t* s = pixels + static_cast<std::size_t>(bottomUp ? bh - 1 - y : y) * stride;
      auto* d = reinterpret_cast<std::uint32_t*>(dst + static_cast<std::size_t>(y) * static_cast<std::size_t>(dstride));
      for (std::int32_t x = 0; x < bw; ++x) {
        std::uint32_t v = 0;
        if (bits == 24 || bits == 32) {
          const std::uint8_t* p = s + static_cast<std::size_t>(x) * (bits / 8);
          v = static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[1]) << 8 | p[0];
        } else {
          const unsigned perByte = 8 / bits;
          const unsigned idx = s[x / perByte] >> ((perByte - 1 - x % perByte) * bits) & ((1u << bits) - 1);
          v = idx < palette.size() ? palette[idx] & 0xFFFFFF : 0;
        }
        d[x] = v;
      }
    }
    cairo_surface_mark_dirty(img);
    if (cxSrc == 0 || cySrc == 0 || cxDest == 0 || cyDest == 0) return;
    cairo_save(cr_);
    cairo_translate(cr_, xDest, yDest);
    cairo_scale(cr_, static_cast<double>(cxDest) / cxSrc, static_cast<double>(cyDest) / cySrc);
    cairo_rectangle(cr_, 0, 0, cxSrc, cySrc);
    cairo_clip(cr_);
    cairo_set_source_surface(cr_, img, -xSrc, -ySrc);
    // Windows blends neighbouring pixels only in the halftone stretch mode;
    // the others pick whole source pixels.
    cairo_pattern_set_filter(cairo_get_source(cr_), st_.halftone ? CAIRO_FILTER_GOOD : CAIRO_FILTER_NEAREST);
    cairo_pattern_set_extend(cairo_get_source(cr_), CAIRO_EXTEND_PAD);
    cairo_paint(cr_);
    cairo_restore(cr_);
  }

  void Record(std::uint32_t type, const std::vector<std::uint8_t>& body) {
    ByteReader r(body, path_);
    switch (type) {
      case kSetMapMode: {
        const std::uint32_t m = r.U32LE();
        if (m < 1 || m > 8) ThrowRead(path_, "unknown mapping mode " + std::to_string(m) + " in the Enhanced Metafile");
        st_.mapMode = static_cast<int>(m);
        break;
      }
      case kSetWindowExt: st_.winExtX = r.S32LE(), st_.winExtY = r.S32LE(); break;
      case kSetWindowOrg: st_.winOrgX = r.S32LE(), st_.winOrgY = r.S32LE(); break;
      case kSetViewportExt: st_.vpExtX = r.S32LE(), st_.vpExtY = r.S32LE(); break;
      case kSetViewportOrg: st_.vpOrgX = r.S32LE(), st_.vpOrgY = r.S32LE(); break;
      case kSetWorldTransform:
      case kModifyWorldTransform: {
        float v[6];
        for (float& x : v) {
          const std::uint32_t u = r.U32LE();
          std::memcpy(&x, &u, 4);
          if (!std::isfinite(x)) ThrowRead(path_, "damaged world transform in the Enhanced Metafile");
        }
        const cairo_matrix_t m{v[0], v[1], v[2], v[3], v[4], v[5]};
        const std::uint32_t mode = type == kSetWorldTransform ? 4 : r.U32LE();
        cairo_matrix_t res;
        switch (mode) {
          case 1: cairo_matrix_init_identity(&st_.world); break;
          case 2: cairo_matrix_multiply(&res, &m, &st_.world), st_.world = res; break;   // left multiply
          case 3: cairo_matrix_multiply(&res, &st_.world, &m), st_.world = res; break;   // right multiply
          case 4: st_.world = m; break;
          default: ThrowRead(path_, "damaged world transform in the Enhanced Metafile");
        }
        break;
      }
      case kSaveDC:
        // Windows keeps far fewer; a file saving millions is made to exhaust memory.
        if (saved_.size() >= 4096) ThrowRead(path_, "the Enhanced Metafile saves its state too often");
        saved_.push_back(st_);
        break;
      case kRestoreDC: {
        const std::int32_t n = r.S32LE();
        // Negative: relative to the current state; positive: an absolute one.
        const std::int64_t keep = n < 0 ? static_cast<std::int64_t>(saved_.size()) + n : n - 1;
        if (keep < 0 || keep >= static_cast<std::int64_t>(saved_.size())) break;
        st_ = saved_[static_cast<std::size_t>(keep)];
        saved_.resize(static_cast<std::size_t>(keep));
        break;
      }
      case kCreatePen: {
        const std::uint32_t id = r.U32LE(), style = r.U32LE();
        const std::int32_t width = r.S32LE();
        r.Skip(4);
        Object o;
        o.isPen = true;
        o.pen = Pen{(style & 0xF) == 5, static_cast<double>(width), r.U32LE()};
        objects_[id] = o;
        break;
      }
      case kExtCreatePen: {
        const std::uint32_t id = r.U32LE();
        r.Skip(16);  // bitmap offsets and sizes
        const std::uint32_t style = r.U32LE(), width = r.U32LE();
        r.Skip(4);  // brush style
        Object o;
        o.isPen = true;
        o.pen = Pen{(style & 0xF) == 5, static_cast<double>(width), r.U32LE()};
        if (!(style & 0x10000)) o.pen.width = 0;  // cosmetic: one pixel whatever its width says
        objects_[id] = o;
        break;
      }
      case kCreateBrush: {
        const std::uint32_t id = r.U32LE(), style = r.U32LE(), colour = r.U32LE();
        if (style != 0 && style != 1) ThrowRead(path_, "the Enhanced Metafile uses a hatched or pattern brush, which is not supported");
        Object o;
        o.brush = Brush{style == 1, colour};
        objects_[id] = o;
        break;
      }
      case kSelectObject: {
        const std::uint32_t id = r.U32LE();
        if (id & 0x80000000u) {
          const std::uint32_t stock = id & 0x7FFFFFFFu;
          static const std::uint32_t grays[] = {0xFFFFFF, 0xC0C0C0, 0x808080, 0x404040, 0x000000};
          if (stock <= 4) st_.brush = Brush{false, grays[stock]};
          else if (stock == 5) st_.brush = Brush{true, 0};
          else if (stock == 6) st_.pen = Pen{false, 0, 0xFFFFFF};
          else if (stock == 7) st_.pen = Pen{false, 0, 0};
          else if (stock == 8) st_.pen = Pen{true, 0, 0};
          break;  // fonts and palettes: nothing drawn here uses them
        }
        const auto it = objects_.find(id);
        if (it == objects_.end()) break;  // as Windows does: the selection fails
        if (it->second.isPen) st_.pen = it->second.pen;
        else st_.brush = it->second.brush;
        break;
      }
      case kDeleteObject: objects_.erase(r.U32LE()); break;
      case kSetPolyFillMode: st_.winding = r.U32LE() == 2; break;
      case kMoveTo: {
        cur_ = {static_cast<double>(r.S32LE()), 0};
        cur_.second = r.S32LE();
        if (inPath_) Apply(), cairo_move_to(cr_, cur_.first, cur_.second);
        break;
      }
      case kLineTo: {
        const double x = r.S32LE(), y = r.S32LE();
        Apply();
        if (!inPath_) cairo_new_path(cr_);
        if (!inPath_ || !cairo_has_current_point(cr_)) cairo_move_to(cr_, cur_.first, cur_.second);
        cairo_line_to(cr_, x, y);
        cur_ = {x, y};
        Draw(false, true);
        break;
      }
      case kRectangle:
      case kEllipse:
      case kRoundRect: {
        const double l = r.S32LE(), t = r.S32LE(), rr = r.S32LE(), b = r.S32LE();
        Apply();
        if (!inPath_) cairo_new_path(cr_);
        if (type == kEllipse) {
          cairo_save(cr_);
          cairo_translate(cr_, (l + rr) / 2, (t + b) / 2);
          cairo_scale(cr_, std::max(std::abs(rr - l), 1e-9) / 2, std::max(std::abs(b - t), 1e-9) / 2);
          cairo_arc(cr_, 0, 0, 1, 0, 2 * M_PI);
          cairo_restore(cr_);
        } else {
          // Rounded corners are drawn square: a few pixels at each corner.
          cairo_rectangle(cr_, l, t, rr - l, b - t);
        }
        Draw(true, true);
        break;
      }
      case kPolygon: case kPolyline: case kPolyBezier: case kPolyBezierTo: case kPolylineTo:
      case kPolygon16: case kPolyline16: case kPolyBezier16: case kPolyBezierTo16: case kPolylineTo16: {
        const bool small = type >= kPolyBezier16;
        const std::uint32_t base = small ? type - kPolyBezier16 + kPolyBezier : type;
        r.Skip(16);
        const std::uint32_t count = r.U32LE();
        const auto pts = Points(r, count, small);
        Apply();
        if (!inPath_) cairo_new_path(cr_);
        const bool to = base == kPolyBezierTo || base == kPolylineTo;
        Shape(pts, base == kPolyBezier || base == kPolyBezierTo, base == kPolygon, to);
        Draw(base == kPolygon, true);
        break;
      }
      case kPolyPolygon: case kPolyPolyline: case kPolyPolygon16: case kPolyPolyline16: {
        const bool small = type == kPolyPolygon16 || type == kPolyPolyline16;
        const bool polygon = type == kPolyPolygon || type == kPolyPolygon16;
        r.Skip(16);
        const std::uint32_t polys = r.U32LE(), total = r.U32LE();
        if (polys > r.Left() / 4) r.Truncated();
        std::vector<std::uint32_t> counts(polys);
        std::uint64_t sum = 0;
        for (auto& c : counts) sum += (c = r.U32LE());
        if (sum != total) ThrowRead(path_, "damaged poly-polygon record in the Enhanced Metafile");
        Apply();
        if (!inPath_) cairo_new_path(cr_);
        for (const std::uint32_t c : counts) Shape(Points(r, c, small), false, polygon, false);
        Draw(polygon, true);
        break;
      }
      case kBeginPath:
        Apply();
        cairo_new_path(cr_);
        inPath_ = true;
        break;
      case kEndPath: inPath_ = false; break;
      case kCloseFigure:
        if (cairo_has_current_point(cr_)) cairo_close_path(cr_);
        break;
      case kFillPath: FillAndStroke(true, false); break;
      case kStrokePath: FillAndStroke(false, true); break;
      case kStrokeAndFillPath: FillAndStroke(true, true); break;
      case kStretchDIBits:
      case kSetDIBitsToDevice:
        Apply();
        Bitmap(r, type == kStretchDIBits);
        break;
      // State that nothing drawn here depends on.
      case kSetStretchBltMode: st_.halftone = r.U32LE() == 4; break;
      case kSetBrushOrg: case kSetMapperFlags: case kSetBkMode: case kSetRop2:
      case kSetTextAlign: case kSetTextColor: case kSetBkColor: case kSetMiterLimit: case kComment:
      case kSetIcmMode: case kSetLayout:
        break;
      default: Unsupported(type);
    }
  }

  const std::vector<std::uint8_t>& data_;
  const std::string& path_;
  std::unique_ptr<cairo_surface_t, SurfaceFree> surface_;
  cairo_t* cr_ = nullptr;
  cairo_matrix_t device_{1, 0, 0, 1, 0, 0};
  double devPerMmX_ = 1, devPerMmY_ = 1;
  State st_;
  std::vector<State> saved_;
  std::map<std::uint32_t, Object> objects_;
  std::pair<double, double> cur_{0, 0};
  bool inPath_ = false;
};

}  // namespace

void ReadEMF(const std::string& path, TIEBitmap& out, TIOParams&) {
  const std::vector<std::uint8_t> data = ReadWholeFile(path);
  DecodeConfined(path, [&](TIEBitmap& img) { Player(data, path).Play(img); }, kRenderSeconds, out);
}

}  // namespace silbrix::codec
