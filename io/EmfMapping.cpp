// How an Enhanced Metafile's logical coordinates reach the page: mapping
// modes, window and viewport, world transforms and the saved states that
// hold them.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "io/EmfPlayer.h"

namespace silbrix::codec::emf {

namespace {

enum : std::uint32_t {
  kSetWindowExt = 9, kSetWindowOrg = 10, kSetViewportExt = 11, kSetViewportOrg = 12, kSetMapMode = 17,
  kSaveDC = 33, kRestoreDC = 34, kSetWorldTransform = 35, kModifyWorldTransform = 36,
};

// Windows keeps far fewer; a file saving millions is made to exhaust memory.
constexpr std::size_t kMostSavedStates = 4096;

}  // namespace

bool Player::MappingRecord(std::uint32_t type, ByteReader& r) {
  switch (type) {
    case kSetMapMode: {
      const std::uint32_t m = r.U32LE();
      if (m < 1 || m > 8) ThrowRead(path_, "unknown mapping mode " + std::to_string(m) + " in the Enhanced Metafile");
      st_.mapMode = static_cast<int>(m);
      return true;
    }
    case kSetWindowExt: st_.winExtX = r.S32LE(), st_.winExtY = r.S32LE(); return true;
    case kSetWindowOrg: st_.winOrgX = r.S32LE(), st_.winOrgY = r.S32LE(); return true;
    case kSetViewportExt: st_.vpExtX = r.S32LE(), st_.vpExtY = r.S32LE(); return true;
    case kSetViewportOrg: st_.vpOrgX = r.S32LE(), st_.vpOrgY = r.S32LE(); return true;
    case kSetWorldTransform:
    case kModifyWorldTransform: WorldTransform(type, r); return true;
    case kSaveDC:
      if (saved_.size() >= kMostSavedStates) ThrowRead(path_, "the Enhanced Metafile saves its state too often");
      saved_.push_back(st_);
      return true;
    case kRestoreDC: RestoreState(r.S32LE()); return true;
    default: return false;
  }
}

void Player::WorldTransform(std::uint32_t type, ByteReader& r) {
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
    case 2: cairo_matrix_multiply(&res, &m, &st_.world), st_.world = res; break;  // left multiply
    case 3: cairo_matrix_multiply(&res, &st_.world, &m), st_.world = res; break;  // right multiply
    case 4: st_.world = m; break;
    default: ThrowRead(path_, "damaged world transform in the Enhanced Metafile");
  }
}

void Player::RestoreState(std::int32_t n) {
  // Negative: relative to the current state; positive: an absolute one.
  const std::int64_t keep = n < 0 ? static_cast<std::int64_t>(saved_.size()) + n : n - 1;
  if (keep < 0 || keep >= static_cast<std::int64_t>(saved_.size())) return;
  st_ = saved_[static_cast<std::size_t>(keep)];
  saved_.resize(static_cast<std::size_t>(keep));
  ApplyClip();
}

// Logical to reference-device units: world transform, then window to
// viewport.
cairo_matrix_t Player::LogicalToPage() const {
  double sx = 1, sy = 1;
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
      sx = u * header_.devPerMmX, sy = -u * header_.devPerMmY;
    }
  }
  const double ox = st_.vpOrgX - st_.winOrgX * sx;
  const double oy = st_.vpOrgY - st_.winOrgY * sy;
  cairo_matrix_t page{sx, 0, 0, sy, ox, oy}, m;
  cairo_matrix_multiply(&m, &st_.world, &page);
  return m;
}

cairo_matrix_t Player::LogicalToSurface() const {
  const cairo_matrix_t page = LogicalToPage();
  cairo_matrix_t out;
  cairo_matrix_multiply(&out, &page, &device_);
  return out;
}

void Player::Apply() {
  const cairo_matrix_t m = LogicalToSurface();
  // A singular transform cannot be drawn with; cairo would fail for good.
  const double det = m.xx * m.yy - m.xy * m.yx;
  if (!std::isfinite(det) || std::abs(det) < 1e-12)
    ThrowRead(path_, "the Enhanced Metafile's coordinate mapping is degenerate");
  cairo_set_matrix(cr_, &m);
}

}  // namespace silbrix::codec::emf
