// Clipping of an Enhanced Metafile: rectangles kept or cut away in logical
// units, and regions given as device rectangles. The region is kept as the
// list of steps that made it, so a restored state brings its own back.
#include "io/EmfPlayer.h"

namespace silbrix::codec::emf {

namespace {

enum : std::uint32_t { kExcludeClipRect = 29, kIntersectClipRect = 30, kExtSelectClipRgn = 75 };
enum : std::uint32_t { kRgnAnd = 1, kRgnDiff = 4, kRgnCopy = 5 };

// Beyond any surface cairo draws (32767 pixels a side), within the range of
// its fixed-point coordinates.
constexpr double kEverywhere = 1e6;

std::array<double, 8> Quad(const cairo_matrix_t& m, double l, double t, double r, double b) {
  std::array<double, 8> q = {l, t, r, t, r, b, l, b};
  for (std::size_t i = 0; i < 8; i += 2) cairo_matrix_transform_point(&m, &q[i], &q[i + 1]);
  return q;
}

}  // namespace

bool Player::ClipRecord(std::uint32_t type, ByteReader& r) {
  if (type == kExtSelectClipRgn) {
    ClipRegion(r);
    return true;
  }
  if (type != kIntersectClipRect && type != kExcludeClipRect) return false;
  const double l = r.S32LE(), t = r.S32LE(), rr = r.S32LE(), b = r.S32LE();
  // Kept in device units as they stand now: later mapping changes do not
  // move a clipping region.
  st_.clip.push_back(ClipStep{{Quad(LogicalToPage(), l, t, rr, b)}, type == kExcludeClipRect});
  ApplyClip();
  return true;
}

// A region record: its rectangles (device units) replace, narrow or cut
// into the clipping region; without any, a replace removes the clipping.
void Player::ClipRegion(ByteReader& r) {
  const std::uint32_t bytes = r.U32LE(), mode = r.U32LE();
  if (mode != kRgnCopy && mode != kRgnAnd && mode != kRgnDiff)
    ThrowRead(path_, "the Enhanced Metafile combines clipping regions in mode " + std::to_string(mode) +
                         ", which is not supported");
  ClipStep step;
  step.exclude = mode == kRgnDiff;
  if (bytes > 0) {
    r.Skip(8);  // header size, type
    const std::uint32_t count = r.U32LE();
    r.Skip(4 + 16);  // buffer size, bounds
    if (count > r.Left() / 16) r.Truncated();
    const cairo_matrix_t identity{1, 0, 0, 1, 0, 0};
    for (std::uint32_t i = 0; i < count; ++i) {
      const double l = r.S32LE(), t = r.S32LE(), rr = r.S32LE(), b = r.S32LE();
      step.quads.push_back(Quad(identity, l, t, rr, b));
    }
  }
  if (mode == kRgnCopy) st_.clip.clear();
  if (bytes > 0 || mode != kRgnCopy) st_.clip.push_back(std::move(step));
  ApplyClip();
}

void Player::ApplyClip() {
  // A path being collected survives: clipping records may come inside the
  // path bracket.
  cairo_matrix_t user;
  cairo_get_matrix(cr_, &user);
  cairo_path_t* kept = cairo_copy_path(cr_);
  cairo_reset_clip(cr_);
  for (const ClipStep& step : st_.clip) {
    cairo_new_path(cr_);
    if (step.exclude) {  // everything, in surface pixels, less the rectangles
      cairo_identity_matrix(cr_);
      cairo_rectangle(cr_, -kEverywhere, -kEverywhere, 2 * kEverywhere, 2 * kEverywhere);
    }
    cairo_set_matrix(cr_, &device_);
    for (const auto& q : step.quads) {
      cairo_move_to(cr_, q[0], q[1]);
      for (std::size_t i = 2; i < 8; i += 2) cairo_line_to(cr_, q[i], q[i + 1]);
      cairo_close_path(cr_);
    }
    // Region rectangles never overlap, so the even-odd rule cuts exactly
    // them out of the whole; kept rectangles are joined by winding.
    cairo_set_fill_rule(cr_, step.exclude ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
    // Windows clips to whole pixels: no edge of a clipping region is blended.
    cairo_set_antialias(cr_, CAIRO_ANTIALIAS_NONE);
    cairo_clip(cr_);
    cairo_set_antialias(cr_, CAIRO_ANTIALIAS_DEFAULT);
  }
  cairo_set_matrix(cr_, &user);
  cairo_new_path(cr_);
  cairo_append_path(cr_, kept);
  cairo_path_destroy(kept);
}

}  // namespace silbrix::codec::emf
