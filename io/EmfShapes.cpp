// Shapes and paths of an Enhanced Metafile: lines, rectangles, ellipses,
// polygons and polylines (32- and 16-bit points), Bezier curves, and the
// path brackets that collect them for one fill or stroke.
#include <algorithm>
#include <cmath>

#include "io/EmfPlayer.h"

namespace silbrix::codec::emf {

namespace {

// The 16-bit point forms 85 to 89 follow the same order as types 2 to 6, which lets PolyRecord map
// one onto the other by subtraction.
enum : std::uint32_t {
  kPolyBezier = 2, kPolygon = 3, kPolyline = 4, kPolyBezierTo = 5, kPolylineTo = 6, kPolyPolyline = 7,
  kPolyPolygon = 8, kMoveTo = 27, kEllipse = 42, kRectangle = 43, kRoundRect = 44, kLineTo = 54,
  kBeginPath = 59, kEndPath = 60, kCloseFigure = 61, kFillPath = 62, kStrokeAndFillPath = 63, kStrokePath = 64,
  kPolyBezier16 = 85, kPolygon16 = 86, kPolyline16 = 87, kPolyBezierTo16 = 88, kPolylineTo16 = 89,
  kPolyPolyline16 = 90, kPolyPolygon16 = 91,
};

// The colour's low byte is red, then green, then blue; for example, 0x0000FF is pure red.
void SetColour(cairo_t* cr, std::uint32_t c) {
  cairo_set_source_rgb(cr, (c & 0xFF) / 255.0, (c >> 8 & 0xFF) / 255.0, (c >> 16 & 0xFF) / 255.0);
}

}  // namespace

bool Player::DrawingRecord(std::uint32_t type, ByteReader& r) {
  switch (type) {
    case kMoveTo:
      cur_.first = r.S32LE();
      cur_.second = r.S32LE();
      // cairo transforms each point by the matrix in force when the point is added, so Apply must
      // come first. Outside a path, only cur_ changes.
      if (inPath_) Apply(), cairo_move_to(cr_, cur_.first, cur_.second);
      return true;
    case kLineTo: LineTo(r); return true;
    case kRectangle: case kEllipse: case kRoundRect: BoxRecord(type, r); return true;
    case kPolygon: case kPolyline: case kPolyBezier: case kPolyBezierTo: case kPolylineTo:
    case kPolygon16: case kPolyline16: case kPolyBezier16: case kPolyBezierTo16: case kPolylineTo16:
      PolyRecord(type, r);
      return true;
    case kPolyPolygon: case kPolyPolyline: case kPolyPolygon16: case kPolyPolyline16: PolyPolyRecord(type, r); return true;
    case kBeginPath:
      Apply();
      cairo_new_path(cr_);
      inPath_ = true;
      return true;
    // Ending the bracket keeps the collected path on the context for a later FillPath, StrokePath
    // or StrokeAndFillPath.
    case kEndPath: inPath_ = false; return true;
    case kCloseFigure:
      if (cairo_has_current_point(cr_)) cairo_close_path(cr_);
      return true;
    case kFillPath: FillAndStroke(true, false); return true;
    case kStrokePath: FillAndStroke(false, true); return true;
    case kStrokeAndFillPath: FillAndStroke(true, true); return true;
    default: return false;
  }
}

// Outside a path, each line becomes its own path from cur_ and is stroked at once. Inside a path,
// it extends the collected figure, starting from cur_ only when no figure is open yet.
void Player::LineTo(ByteReader& r) {
  const double x = r.S32LE(), y = r.S32LE();
  Apply();
  if (!inPath_) cairo_new_path(cr_);
  if (!inPath_ || !cairo_has_current_point(cr_)) cairo_move_to(cr_, cur_.first, cur_.second);
  cairo_line_to(cr_, x, y);
  cur_ = {x, y};
  Draw(false, true);
}

void Player::BoxRecord(std::uint32_t type, ByteReader& r) {
  const double l = r.S32LE(), t = r.S32LE(), rr = r.S32LE(), b = r.S32LE();
  Apply();
  if (!inPath_) cairo_new_path(cr_);
  if (type == kEllipse) {
    // The scale applies only while the arc's points are added; restoring it keeps the pen width
    // undistorted. The 1e-9 floor keeps a zero-width box from making the matrix singular.
    cairo_save(cr_);
    cairo_translate(cr_, (l + rr) / 2, (t + b) / 2);
    cairo_scale(cr_, std::max(std::abs(rr - l), 1e-9) / 2, std::max(std::abs(b - t), 1e-9) / 2);
    cairo_arc(cr_, 0, 0, 1, 0, 2 * M_PI);
    cairo_restore(cr_);
  } else if (type == kRoundRect) {
    const double cw = r.S32LE(), ch = r.S32LE();
    // The corners are put in order so that RoundedBox can rely on l < r and t < b.
    RoundedBox(std::min(l, rr), std::min(t, b), std::max(l, rr), std::max(t, b), cw, ch);
  } else {
    cairo_rectangle(cr_, l, t, rr - l, b - t);
  }
  Draw(true, true);
}

// A box whose corners are quarters of a cw x ch ellipse; a corner ellipse
// larger than the box is cut to it, as the box's own size bounds it.
void Player::RoundedBox(double l, double t, double r, double b, double cw, double ch) {
  // For a 100 x 40 box with cw 60 and ch 80, rx is 30 and ry is min(80, 40) / 2 = 20.
  const double rx = std::min(std::abs(cw), r - l) / 2, ry = std::min(std::abs(ch), b - t) / 2;
  if (rx <= 0 || ry <= 0) {
    cairo_rectangle(cr_, l, t, r - l, b - t);
    return;
  }
  const auto corner = [&](double cx, double cy, double from) {
    cairo_save(cr_);
    cairo_translate(cr_, cx, cy);
    cairo_scale(cr_, rx, ry);
    cairo_arc(cr_, 0, 0, 1, from, from + M_PI / 2);
    cairo_restore(cr_);
  };
  // A new sub-path keeps the first corner from being joined to an earlier point. Between the four
  // quarter arcs, cairo adds the straight edges.
  cairo_new_sub_path(cr_);
  corner(r - rx, t + ry, -M_PI / 2);
  corner(r - rx, b - ry, 0);
  corner(l + rx, b - ry, M_PI / 2);
  corner(l + rx, t + ry, M_PI);
  cairo_close_path(cr_);
}

void Player::PolyRecord(std::uint32_t type, ByteReader& r) {
  const bool small = type >= kPolyBezier16;
  // For example, 88 maps to 88 - 85 + 2 = 5, which is PolyBezierTo.
  const std::uint32_t base = small ? type - kPolyBezier16 + kPolyBezier : type;
  r.Skip(16);  // bounds
  const std::uint32_t count = r.U32LE();
  const Points pts = ReadPoints(r, count, small);
  Apply();
  if (!inPath_) cairo_new_path(cr_);
  // The "To" forms start from the current position, which their points do not repeat. Only
  // polygons are closed and filled.
  const bool to = base == kPolyBezierTo || base == kPolylineTo;
  Shape(pts, base == kPolyBezier || base == kPolyBezierTo, base == kPolygon, to);
  Draw(base == kPolygon, true);
}

void Player::PolyPolyRecord(std::uint32_t type, ByteReader& r) {
  const bool small = type == kPolyPolygon16 || type == kPolyPolyline16;
  const bool polygon = type == kPolyPolygon || type == kPolyPolygon16;
  r.Skip(16);  // bounds
  const std::uint32_t polys = r.U32LE(), total = r.U32LE();
  // Checking the count against the bytes left comes before allocating, so no count larger than the
  // record can allocate; the 64-bit sum keeps 32-bit counts from wrapping around to match the
  // total.
  if (polys > r.Left() / 4) r.Truncated();
  std::vector<std::uint32_t> counts(polys);
  std::uint64_t sum = 0;
  for (auto& c : counts) sum += (c = r.U32LE());
  if (sum != total) ThrowRead(path_, "damaged poly-polygon record in the Enhanced Metafile");
  Apply();
  if (!inPath_) cairo_new_path(cr_);
  // Each polygon starts at its own first point, and ReadPoints checks each count against the bytes
  // still left.
  for (const std::uint32_t c : counts) Shape(ReadPoints(r, c, small), false, polygon, false);
  Draw(polygon, true);
}

// Points of a poly record: pairs of 16- or 32-bit signed coordinates.
Player::Points Player::ReadPoints(ByteReader& r, std::uint32_t count, bool small) const {
  // A point takes 4 bytes, or 8 in the 32-bit form; with 40 bytes left, at most 10 small points
  // fit.
  if (count > r.Left() / (small ? 4 : 8)) r.Truncated();
  Points pts(count);
  for (auto& p : pts) {
    if (small) {
      // Reading unsigned and then casting restores the sign, so 0xFFFF becomes -1.
      p.first = static_cast<std::int16_t>(r.U16LE());
      p.second = static_cast<std::int16_t>(r.U16LE());
    } else {
      p.first = r.S32LE();
      p.second = r.S32LE();
    }
  }
  return pts;
}

void Player::Shape(const Points& pts, bool bezier, bool closed, bool continues) {
  if (pts.empty()) return;
  std::size_t i = 0;
  // The current position is tried before cur_, so a figure being collected continues where it
  // stands.
  if (!continues) cairo_move_to(cr_, pts[0].first, pts[0].second), i = 1;
  if (continues && !cairo_has_current_point(cr_)) cairo_move_to(cr_, cur_.first, cur_.second);
  if (bezier) {
    // Bezier points are used in threes; one or two points left over are dropped.
    for (; i + 2 < pts.size(); i += 3)
      cairo_curve_to(cr_, pts[i].first, pts[i].second, pts[i + 1].first, pts[i + 1].second, pts[i + 2].first,
                     pts[i + 2].second);
  } else {
    for (; i < pts.size(); ++i) cairo_line_to(cr_, pts[i].first, pts[i].second);
  }
  if (closed) cairo_close_path(cr_);
  // Subsequent "To" records and LineTo continue from the last point.
  cur_ = pts.back();
}

void Player::Draw(bool fill, bool stroke) {
  if (inPath_) return;  // kept for FillPath and the like
  FillAndStroke(fill, stroke);
}

void Player::FillAndStroke(bool fill, bool stroke) {
  if (fill && !st_.brush.none) {
    SetColour(cr_, st_.brush.colour);
    cairo_set_fill_rule(cr_, st_.winding ? CAIRO_FILL_RULE_WINDING : CAIRO_FILL_RULE_EVEN_ODD);
    // Preserving the path lets the stroke that follows use the same outline.
    cairo_fill_preserve(cr_);
  }
  if (stroke && !st_.pen.none) {
    SetColour(cr_, st_.pen.colour);
    // Windows draws no pen thinner than one pixel of the surface it draws
    // on, and a zero width means exactly one.
    double px = 1, py = 0;
    // This converts one surface pixel into logical units under the current matrix: at 4 pixels per
    // logical unit it gives 0.25, so a zero-width pen draws 0.25 wide and a pen of 2 stays 2.
    cairo_device_to_user_distance(cr_, &px, &py);
    cairo_set_line_width(cr_, std::max(st_.pen.width, std::hypot(px, py)));
    cairo_stroke_preserve(cr_);
  }
  // The path is cleared even when nothing was drawn, so the next shape starts empty. A cairo
  // failure then stops playback immediately.
  cairo_new_path(cr_);
  if (cairo_status(cr_) != CAIRO_STATUS_SUCCESS) ThrowRead(path_, cairo_status_to_string(cairo_status(cr_)));
}

}  // namespace silbrix::codec::emf
