// The Enhanced Metafile header and the picture it frames.
#include <algorithm>
#include <cmath>

#include "io/EmfPlayer.h"

namespace silbrix::codec::emf {

namespace {

constexpr double kDpi = 96;
constexpr std::uint32_t kHeaderRecord = 1, kSignature = 0x464D4520;

double Area(const Rect& r) { return r.Empty() ? 0 : r.Width() * r.Height(); }

Rect Intersection(const Rect& a, const Rect& b) {
  return Rect{std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
}

}  // namespace

Header ReadHeader(const std::vector<std::uint8_t>& data, const std::string& path) {
  ByteReader r(data, path);
  if (r.U32LE() != kHeaderRecord) ThrowRead(path, "not an Enhanced Metafile");
  Header h;
  h.size = r.U32LE();
  for (double& v : h.bounds) v = r.S32LE();
  for (double& v : h.frame) v = r.S32LE();
  if (r.U32LE() != kSignature) ThrowRead(path, "not an Enhanced Metafile");
  r.Skip(4);  // version
  const std::uint32_t bytes = r.U32LE();
  r.Skip(4 + 4 + 4 + 4 + 4);  // records, handles, reserved, description, palette entries
  const std::int32_t dev[2] = {r.S32LE(), r.S32LE()};
  const std::int32_t mm[2] = {r.S32LE(), r.S32LE()};
  if (bytes > data.size()) ThrowRead(path, "file is truncated");
  if (h.size < 88 || h.size > bytes) ThrowRead(path, "damaged Enhanced Metafile header");
  h.devPerMmX = mm[0] > 0 && dev[0] > 0 ? static_cast<double>(dev[0]) / mm[0] : kDpi / 25.4;
  h.devPerMmY = mm[1] > 0 && dev[1] > 0 ? static_cast<double>(dev[1]) / mm[1] : kDpi / 25.4;
  return h;
}

// The frame says where on the reference device the picture lies and how
// large it is on paper; the bounds say the same in device pixels. Both are
// meant to surround what the records draw. Some writers fill them in with
// the drawing's logical coordinates instead, before the window-to-viewport
// mapping the records then set up: the frame and the drawing never meet and
// the frame alone shows white paper. So where most of the ink lies outside
// the frame, the header does not describe this drawing, and the picture is
// the drawn area itself (what the bounds should have held), sized on paper
// through the reference device like a frame would be.
Picture ChoosePicture(const Header& h, const Rect& ink) {
  Picture p;
  const double* f = h.frame;
  p.device = Rect{f[0] / 100.0 * h.devPerMmX, f[1] / 100.0 * h.devPerMmY, f[2] / 100.0 * h.devPerMmX,
                  f[3] / 100.0 * h.devPerMmY};
  p.widthPx = (f[2] - f[0]) / 2540.0 * kDpi;
  p.heightPx = (f[3] - f[1]) / 2540.0 * kDpi;
  if (p.device.Empty()) {  // no frame: the bounds, one pixel a device unit
    const double* b = h.bounds;
    p.device = Rect{b[0], b[1], b[2] + 1, b[3] + 1};
    p.widthPx = p.device.Width();
    p.heightPx = p.device.Height();
  }
  const bool inkOutside = !ink.Empty() && (p.device.Empty() || Area(Intersection(ink, p.device)) < Area(ink) / 2);
  if (inkOutside) {
    p.device = ink;
    p.widthPx = ink.Width() / h.devPerMmX / 25.4 * kDpi;
    p.heightPx = ink.Height() / h.devPerMmY / 25.4 * kDpi;
  }
  return p;
}

}  // namespace silbrix::codec::emf
