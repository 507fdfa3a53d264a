// Arcs of an Enhanced Metafile: Arc, ArcTo, Chord and Pie on the ellipse a
// box holds, between the points where rays from its centre through two
// given points meet it, and AngleArc on a circle by angles.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "io/EmfPlayer.h"

namespace silbrix::codec::emf {

namespace {

enum : std::uint32_t { kAngleArc = 41, kArc = 45, kChord = 46, kPie = 47, kArcTo = 55, kSetArcDirection = 57 };

float ReadFloat(ByteReader& r) {
  const std::uint32_t bits = r.U32LE();
  float f = 0;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

}  // namespace

bool Player::ArcRecord(std::uint32_t type, ByteReader& r) {
  switch (type) {
    case kSetArcDirection: st_.clockwise = r.U32LE() == 2; return true;
    case kArc: case kArcTo: case kChord: case kPie: BoxArc(type, r); return true;
    case kAngleArc: AngleArc(r); return true;
    default: return false;
  }
}

// Windows turns "clockwise" as the picture shows it; a mapping that mirrors
// the logical space turns the other way there.
bool Player::FlipsOnDevice() const {
  const cairo_matrix_t m = LogicalToSurface();
  return m.xx * m.yy - m.xy * m.yx < 0;
}

void Player::BoxArc(std::uint32_t type, ByteReader& r) {
  const double l = r.S32LE(), t = r.S32LE(), rr = r.S32LE(), b = r.S32LE();
  const double sx = r.S32LE(), sy = r.S32LE(), ex = r.S32LE(), ey = r.S32LE();
  const double cx = (l + rr) / 2, cy = (t + b) / 2;
  const double rx = std::max(std::abs(rr - l) / 2, 1e-9), ry = std::max(std::abs(b - t) / 2, 1e-9);
  // A ray through a point meets the ellipse where it meets the unit circle
  // once both are scaled by the radii.
  const double a0 = std::atan2((sy - cy) / ry, (sx - cx) / rx);
  double a1 = std::atan2((ey - cy) / ry, (ex - cx) / rx);
  Apply();
  // With y pointing down, growing angles turn clockwise on the picture.
  const bool growing = st_.clockwise != FlipsOnDevice();
  if (a1 == a0) a1 = growing ? a0 + 2 * M_PI : a0 - 2 * M_PI;  // the same ray: the whole ellipse
  if (!inPath_ && type != kArcTo) cairo_new_path(cr_);
  if (type == kArcTo) {
    if (!inPath_) cairo_new_path(cr_);
    if (!cairo_has_current_point(cr_)) cairo_move_to(cr_, cur_.first, cur_.second);
  }
  if (type == kPie) cairo_move_to(cr_, cx, cy);
  cairo_save(cr_);
  cairo_translate(cr_, cx, cy);
  cairo_scale(cr_, rx, ry);
  if (type == kArc || type == kChord) cairo_new_sub_path(cr_);
  if (growing) cairo_arc(cr_, 0, 0, 1, a0, a1);
  else cairo_arc_negative(cr_, 0, 0, 1, a0, a1);
  cairo_restore(cr_);
  if (type == kChord || type == kPie) cairo_close_path(cr_);
  if (type == kArcTo) cur_ = {cx + rx * std::cos(a1), cy + ry * std::sin(a1)};
  Draw(type == kChord || type == kPie, true);
}

void Player::AngleArc(ByteReader& r) {
  const double cx = r.S32LE(), cy = r.S32LE(), radius = r.U32LE();
  const double start = ReadFloat(r), sweep = std::clamp<double>(ReadFloat(r), -360, 360);
  if (!std::isfinite(start) || !std::isfinite(sweep)) ThrowRead(path_, "damaged arc in the Enhanced Metafile");
  // Angles count counterclockwise from the x axis as the picture shows it,
  // whatever direction the file selected for the other arcs.
  const double flip = FlipsOnDevice() ? -1 : 1;
  const double a0 = -flip * start * M_PI / 180, a1 = -flip * (start + sweep) * M_PI / 180;
  Apply();
  if (!inPath_) cairo_new_path(cr_);
  if (!cairo_has_current_point(cr_)) cairo_move_to(cr_, cur_.first, cur_.second);
  if (a1 >= a0) cairo_arc(cr_, cx, cy, radius, a0, a1);
  else cairo_arc_negative(cr_, cx, cy, radius, a0, a1);
  cur_ = {cx + radius * std::cos(a1), cy + radius * std::sin(a1)};
  Draw(false, true);
}

}  // namespace silbrix::codec::emf
