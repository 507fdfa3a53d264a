#pragma once
// The Enhanced Metafile player behind ReadEMF: the header with the picture
// it frames (EmfHeader.cpp), the records played onto a cairo context
// (EmfPlayer.cpp, the mapping in EmfMapping.cpp, clipping in EmfClip.cpp,
// arcs in EmfArcs.cpp) and the bitmap records (EmfBitmap.cpp).
#include <cairo.h>

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "io/CodecUtil.h"

namespace silbrix::codec::emf {

// What the header says: where the records lie and how large the reference
// device's pixels are.
struct Header {
  std::uint32_t size = 0;                   // bytes before the first record
  double bounds[4] = {0, 0, 0, 0};          // left, top, right, bottom; device units, inclusive
  double frame[4] = {0, 0, 0, 0};           // the same in 0.01 mm
  double devPerMmX = 1, devPerMmY = 1;      // reference device pixels per millimetre
};

// A rectangle in reference-device units.
struct Rect {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  double Width() const { return x1 - x0; }
  double Height() const { return y1 - y0; }
  bool Empty() const { return !(x1 > x0) || !(y1 > y0); }
};

// The picture to draw: which part of the device space, and at what pixel
// size (96 dpi) before the pixel limit.
struct Picture {
  Rect device;
  double widthPx = 0, heightPx = 0;
};

// Reads and checks the header; throws naming the file.
Header ReadHeader(const std::vector<std::uint8_t>& data, const std::string& path);

// The picture for a file whose records draw `ink` (device units, empty when
// nothing is drawn).
Picture ChoosePicture(const Header& h, const Rect& ink);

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

// One step of the clipping region: the inside of these quadrilaterals
// (reference-device units, four corners each) kept, or cut away.
struct ClipStep {
  std::vector<std::array<double, 8>> quads;
  bool exclude = false;
};

// Everything SaveDC keeps.
struct State {
  int mapMode = 1;
  double winOrgX = 0, winOrgY = 0, winExtX = 1, winExtY = 1;
  double vpOrgX = 0, vpOrgY = 0, vpExtX = 1, vpExtY = 1;
  cairo_matrix_t world{1, 0, 0, 1, 0, 0};
  Pen pen{false, 0, 0};
  Brush brush{false, 0xFFFFFF};
  bool winding = false;
  bool halftone = false;
  bool clockwise = false;  // the direction Arc, Chord, Pie and ArcTo take
  std::vector<ClipStep> clip;  // applied in order; empty: no clipping
};

// Plays the records of one file onto a cairo context. The file's bytes and
// name must outlive the player.
class Player {
 public:
  Player(const std::vector<std::uint8_t>& data, const std::string& path, const Header& header)
      : data_(data), path_(path), header_(header) {}

  // Draws every record up to the end record onto cr, with `device` taking
  // reference-device units to cr's own space.
  void Play(cairo_t* cr, const cairo_matrix_t& device);

 private:
  using Points = std::vector<std::pair<double, double>>;

  [[noreturn]] void Unsupported(std::uint32_t type) const;
  void Record(std::uint32_t type, ByteReader& r);

  // Mapping (EmfMapping.cpp): window, viewport, world transform, states.
  bool MappingRecord(std::uint32_t type, ByteReader& r);
  void WorldTransform(std::uint32_t type, ByteReader& r);
  void RestoreState(std::int32_t n);
  cairo_matrix_t LogicalToPage() const;
  cairo_matrix_t LogicalToSurface() const;
  void Apply();

  // Clipping (EmfClip.cpp).
  bool ClipRecord(std::uint32_t type, ByteReader& r);
  void ClipRegion(ByteReader& r);
  void ApplyClip();

  // Pens, brushes and their selection.
  bool ObjectRecord(std::uint32_t type, ByteReader& r);
  void SelectObject(std::uint32_t id);

  // Shapes and paths.
  bool DrawingRecord(std::uint32_t type, ByteReader& r);
  void PolyRecord(std::uint32_t type, ByteReader& r);
  void PolyPolyRecord(std::uint32_t type, ByteReader& r);
  void BoxRecord(std::uint32_t type, ByteReader& r);
  void RoundedBox(double l, double t, double r, double b, double cw, double ch);
  void LineTo(ByteReader& r);
  Points ReadPoints(ByteReader& r, std::uint32_t count, bool small) const;
  void Shape(const Points& pts, bool bezier, bool closed, bool continues);
  void Draw(bool fill, bool stroke);
  void FillAndStroke(bool fill, bool stroke);

  // Arcs, chords and pies (EmfArcs.cpp).
  bool ArcRecord(std::uint32_t type, ByteReader& r);
  void BoxArc(std::uint32_t type, ByteReader& r);
  void AngleArc(ByteReader& r);
  bool FlipsOnDevice() const;

  // Bitmap records (EmfBitmap.cpp).
  void Bitmap(ByteReader& r, bool stretch);
  void Blt(ByteReader& r, bool stretch);
  void FillDest(double x, double y, double w, double h, std::uint32_t colour);

  const std::vector<std::uint8_t>& data_;
  const std::string& path_;
  const Header& header_;
  cairo_t* cr_ = nullptr;
  cairo_matrix_t device_{1, 0, 0, 1, 0, 0};
  State st_;
  std::vector<State> saved_;
  std::map<std::uint32_t, Object> objects_;
  std::pair<double, double> cur_{0, 0};
  bool inPath_ = false;
};

}  // namespace silbrix::codec::emf
