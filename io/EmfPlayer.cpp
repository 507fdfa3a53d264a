// The Enhanced Metafile's record loop: each record to its handler, pens and
// brushes kept by their handles, and every record nothing here draws either
// passed over (state only text or raster operations use) or refused by name.
#include <map>
#include <memory>

#include "io/EmfPlayer.h"

namespace silbrix::codec::emf {

namespace {

// Record types that are handled, passed over or refused here; mapping, object, shape, arc and
// clipping records are claimed by their own handlers before this list is consulted.
enum : std::uint32_t {
  kEof = 14, kSetBrushOrg = 13, kSetMapperFlags = 16, kSetBkMode = 18, kSetPolyFillMode = 19, kSetRop2 = 20,
  kSetStretchBltMode = 21, kSetTextAlign = 22, kSetTextColor = 24, kSetBkColor = 25, kSelectObject = 37,
  kCreatePen = 38, kCreateBrush = 39, kDeleteObject = 40, kSetMiterLimit = 58, kComment = 70,
  kBitBlt = 76, kStretchBlt = 77, kSetDIBitsToDevice = 80, kStretchDIBits = 81, kExtCreatePen = 95, kSetIcmMode = 98, kSetLayout = 115,
};

// Gives a readable name only for record types listed as refused; for any other type it returns an
// empty string, and the error message then carries just the number.
const char* RecordName(std::uint32_t type) {
  static const std::map<std::uint32_t, const char*> names = {
      {15, "SETPIXELV"}, {26, "SETCOLORADJUSTMENT"}, {28, "OFFSETCLIPRGN"}, {29, "EXCLUDECLIPRECT"},
      {30, "INTERSECTCLIPRECT"}, {31, "SCALEVIEWPORTEXTEX"}, {32, "SCALEWINDOWEXTEX"},
      {48, "SELECTPALETTE"}, {49, "CREATEPALETTE"}, {53, "EXTFLOODFILL"},
      {56, "POLYDRAW"}, {65, "FLATTENPATH"}, {66, "WIDENPATH"}, {67, "SELECTCLIPPATH"},
      {68, "ABORTPATH"}, {71, "FILLRGN"}, {72, "FRAMERGN"}, {73, "INVERTRGN"}, {74, "PAINTRGN"},
      {75, "EXTSELECTCLIPRGN"}, {76, "BITBLT"}, {77, "STRETCHBLT"}, {78, "MASKBLT"}, {79, "PLGBLT"},
      {82, "EXTCREATEFONTINDIRECTW"}, {83, "EXTTEXTOUTA"}, {84, "EXTTEXTOUTW"}, {92, "POLYDRAW16"},
      {93, "CREATEMONOBRUSH"}, {94, "CREATEDIBPATTERNBRUSHPT"}, {96, "POLYTEXTOUTA"}, {97, "POLYTEXTOUTW"},
      {108, "SMALLTEXTOUT"}, {114, "ALPHABLEND"}, {116, "TRANSPARENTBLT"}, {118, "GRADIENTFILL"}};
  const auto it = names.find(type);
  return it == names.end() ? "" : it->second;
}

}  // namespace

// Records begin header_.size bytes in, each headed by a type and a size that counts those 8 bytes.
// The loop stops only at the end record, and running out of bytes first throws. cairo errors
// persist on the context, so one status check after the loop catches any drawing failure.
void Player::Play(cairo_t* cr, const cairo_matrix_t& device) {
  cr_ = cr;
  device_ = device;
  ByteReader r(data_, path_);
  r.Seek(header_.size);
  for (;;) {
    const std::size_t at = r.Pos();
    if (r.Left() < 8) ThrowRead(path_, "file is truncated (no end record)");
    const std::uint32_t type = r.U32LE(), size = r.U32LE();
    // After the 8-byte head, Left() counts only what follows it, so the +8 lets a record end
    // exactly at the data's end: with 100 bytes left, a size of 108 passes and 112 throws.
    if (size < 8 || size % 4 || size > r.Left() + 8) ThrowRead(path_, "damaged record at byte " + std::to_string(at));
    if (type == kEof) break;
    // Offsets inside a record count from its start; the body reader sees
    // only the record, so nothing reads into the next one.
    const std::vector<std::uint8_t> body(data_.begin() + static_cast<std::ptrdiff_t>(r.Pos()),
                                         data_.begin() + static_cast<std::ptrdiff_t>(at + size));
    ByteReader br(body, path_);
    Record(type, br);
    // Seeking to the record's end, rather than trusting the handler, keeps the loop aligned even
    // when a handler reads only part of the body.
    r.Seek(at + size);
  }
  if (cairo_status(cr_) != CAIRO_STATUS_SUCCESS) ThrowRead(path_, cairo_status_to_string(cairo_status(cr_)));
}

// For example, type 15 gives "the Enhanced Metafile uses record 15 (SETPIXELV), which is not
// supported".
void Player::Unsupported(std::uint32_t type) const {
  const std::string name = RecordName(type);
  ThrowRead(path_, "the Enhanced Metafile uses record " + std::to_string(type) + (name.empty() ? "" : " (" + name + ")") +
                       ", which is not supported");
}

// Each handler group returns false for types it does not own, so a type is claimed by the first
// group that knows it. Only the leftovers reach the switch.
void Player::Record(std::uint32_t type, ByteReader& r) {
  if (MappingRecord(type, r) || ObjectRecord(type, r) || DrawingRecord(type, r) || ArcRecord(type, r) ||
      ClipRecord(type, r))
    return;
  switch (type) {
    case kStretchDIBits:
    case kSetDIBitsToDevice:
      // The bitmap is placed in logical units, so the current mapping must be on the context
      // before it draws.
      Apply();
      Bitmap(r, type == kStretchDIBits);
      break;
    case kBitBlt:
    case kStretchBlt:
      Apply();
      Blt(r, type == kStretchBlt);
      break;
    // Mode 2 selects winding; any other value selects even-odd, which FillAndStroke then uses.
    case kSetPolyFillMode: st_.winding = r.U32LE() == 2; break;
    case kSetStretchBltMode: st_.halftone = r.U32LE() == 4; break;
    // State that nothing drawn here depends on.
    case kSetBrushOrg: case kSetMapperFlags: case kSetBkMode: case kSetRop2:
    case kSetTextAlign: case kSetTextColor: case kSetBkColor: case kSetMiterLimit: case kComment:
    case kSetIcmMode: case kSetLayout:
      break;
    // Unsupported never returns: any type claimed by no handler and not listed above stops the
    // whole file.
    default: Unsupported(type);
  }
}

// Objects are kept by handle in objects_; creating one under a handle already in use replaces the
// old entry.
bool Player::ObjectRecord(std::uint32_t type, ByteReader& r) {
  switch (type) {
    case kCreatePen: {
      const std::uint32_t id = r.U32LE(), style = r.U32LE();
      const std::int32_t width = r.S32LE();
      r.Skip(4);
      Object o;
      o.isPen = true;
      // A style whose low four bits are 5 makes a pen that draws nothing; the colour is read last.
      o.pen = Pen{(style & 0xF) == 5, static_cast<double>(width), r.U32LE()};
      objects_[id] = o;
      return true;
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
      return true;
    }
    case kCreateBrush: {
      const std::uint32_t id = r.U32LE(), style = r.U32LE(), colour = r.U32LE();
      // Only styles 0 and 1 are accepted, and style 1 becomes a brush that fills nothing.
      if (style != 0 && style != 1)
        ThrowRead(path_, "the Enhanced Metafile uses a hatched or pattern brush, which is not supported");
      Object o;
      o.brush = Brush{style == 1, colour};
      objects_[id] = o;
      return true;
    }
    case kSelectObject: SelectObject(r.U32LE()); return true;
    // The selected pen or brush is a copy in st_, so deleting its object leaves the selection in
    // effect.
    case kDeleteObject: objects_.erase(r.U32LE()); return true;
    default: return false;
  }
}

void Player::SelectObject(std::uint32_t id) {
  // The high bit marks a stock object. Indices 0 to 4 are brushes from white to black, 5 is the
  // empty brush, 6 and 7 are white and black one-pixel pens, and 8 is the empty pen. Other indices
  // change nothing.
  if (id & 0x80000000u) {
    const std::uint32_t stock = id & 0x7FFFFFFFu;
    static const std::uint32_t grays[] = {0xFFFFFF, 0xC0C0C0, 0x808080, 0x404040, 0x000000};
    if (stock <= 4) st_.brush = Brush{false, grays[stock]};
    else if (stock == 5) st_.brush = Brush{true, 0};
    else if (stock == 6) st_.pen = Pen{false, 0, 0xFFFFFF};
    else if (stock == 7) st_.pen = Pen{false, 0, 0};
    else if (stock == 8) st_.pen = Pen{true, 0, 0};
    return;  // fonts and palettes: nothing drawn here uses them
  }
  const auto it = objects_.find(id);
  if (it == objects_.end()) return;  // as Windows does: the selection fails
  if (it->second.isPen) st_.pen = it->second.pen;
  else st_.brush = it->second.brush;
}

}  // namespace silbrix::codec::emf
