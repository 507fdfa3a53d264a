// Arcs, chords and pies of hand-made Enhanced Metafiles, in both arc
// directions, checked at pixels on and off the curves they should draw.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "CodecTestSupport.h"
#include "MetafileFixtures.h"
#include "TestSupport.h"

namespace silbrix::test {
namespace {

// Records are built from 32-bit words, so an angle goes in as the float's own bit pattern; memcpy
// copies those bytes into the word unchanged.
std::uint32_t FloatBits(float f) {
  std::uint32_t u = 0;
  std::memcpy(&u, &f, sizeof u);
  return u;
}

// The circle every case draws on: centre (50,50), radius 40.
constexpr std::uint32_t kBox[] = {10, 10, 90, 90};
// The circle's points at 0 and 90 degrees; y grows downward, so north (50,10) is the top of the
// picture and a counterclockwise arc from east to north covers the top-right quarter.
constexpr std::uint32_t kEast[] = {90, 50}, kNorth[] = {50, 10};

// The colour class a probe pixel must fall in: dark pen ink, red brush fill or white background.
enum class Want { Ink, Red, Paper };

struct Probe {
  int x, y;
  Want want;
};

struct Case {
  const char* name;
  void (*records)(EmfMaker&);
  std::vector<Probe> probes;
};

// Writes a box-bounded record: the bounding box, then the start and end points, whose rays from
// the box centre fix where the curve begins and ends.
void BoxArc(EmfMaker& e, std::uint32_t type, const std::uint32_t* from, const std::uint32_t* to) {
  e.Rec(type, {kBox[0], kBox[1], kBox[2], kBox[3], from[0], from[1], to[0], to[1]});
}

// Moves to (10,90), draws the centred arc of radius 40 and then lines on to (10,10); the line to
// the arc's start at (90,50) passes (50,70), and with a sweep of -90 the arc ends at (50,90), so
// the closing line crosses y=50 at x=30.
void AngleArc(EmfMaker& e, float start, float sweep) {
  e.Rec(27, {10, 90});  // current position
  e.Rec(41, {50, 50, 40, FloatBits(start), FloatBits(sweep)});
  e.Rec(54, {10, 10});  // a line on from where the arc ends
}

// The direction word the case names treat as clockwise; with no such record the arc turns
// counterclockwise.
constexpr std::uint32_t kClockwise = 2;

TEST(EmfArcs, DrawWhereTheirPointsAndDirectionSay) {
  // Points at 45 degrees on the circle, as the picture shows them.
  const int ne[] = {78, 22}, nw[] = {22, 22}, sw[] = {22, 78}, se[] = {78, 78};
  // Chord probe (70,30) lies on the string from (90,50) to (50,10), where x - y = 40, so it is
  // ink, while (74,26) lies between the string and the arc and must be red; the pie's (50,30) and
  // (70,50) lie on its two radii.
  const Case cases[] = {
      {"arc turns counterclockwise by default", [](EmfMaker& e) { BoxArc(e, 45, kEast, kNorth); },
       {{ne[0], ne[1], Want::Ink}, {sw[0], sw[1], Want::Paper}, {nw[0], nw[1], Want::Paper}, {50, 50, Want::Paper}}},
      {"arc turns clockwise when the file says so",
       [](EmfMaker& e) {
         e.Rec(57, {kClockwise});
         BoxArc(e, 45, kEast, kNorth);
       },
       {{ne[0], ne[1], Want::Paper}, {sw[0], sw[1], Want::Ink}, {nw[0], nw[1], Want::Ink}, {se[0], se[1], Want::Ink}}},
      {"arc from a ray to itself is the whole ellipse", [](EmfMaker& e) { BoxArc(e, 45, kEast, kEast); },
       {{ne[0], ne[1], Want::Ink}, {sw[0], sw[1], Want::Ink}, {50, 50, Want::Paper}}},
      {"points off the ellipse give the rays' crossings",
       [](EmfMaker& e) {
         // The ray through (200,50) meets the circle at (90,50) and the ray through (50,45) meets
         // it at (50,10), so this must draw the same quarter as the first case.
         const std::uint32_t farEast[] = {200, 50}, nearNorth[] = {50, 45};
         BoxArc(e, 45, farEast, nearNorth);
       },
       {{ne[0], ne[1], Want::Ink}, {sw[0], sw[1], Want::Paper}}},
      {"chord fills between the arc and its string", [](EmfMaker& e) { BoxArc(e, 46, kEast, kNorth); },
       {{ne[0], ne[1], Want::Ink}, {74, 26, Want::Red}, {70, 30, Want::Ink}, {50, 50, Want::Paper},
        {sw[0], sw[1], Want::Paper}}},
      {"pie fills its sector", [](EmfMaker& e) { BoxArc(e, 47, kEast, kNorth); },
       {{62, 38, Want::Red}, {50, 30, Want::Ink}, {70, 50, Want::Ink}, {38, 62, Want::Paper}}},
      {"clockwise pie fills the other three quarters",
       [](EmfMaker& e) {
         e.Rec(57, {kClockwise});
         BoxArc(e, 47, kEast, kNorth);
       },
       {{62, 38, Want::Paper}, {38, 62, Want::Red}, {38, 38, Want::Red}}},
      {"arcto draws a line to the arc and moves on from its end",
       [](EmfMaker& e) {
         e.Rec(27, {10, 90});
         BoxArc(e, 55, kEast, kNorth);
         e.Rec(54, {10, 10});
       },
       {{50, 70, Want::Ink}, {ne[0], ne[1], Want::Ink}, {30, 10, Want::Ink}, {sw[0], sw[1], Want::Paper}}},
      {"anglearc turns counterclockwise for a positive sweep", [](EmfMaker& e) { AngleArc(e, 0, 90); },
       {{50, 70, Want::Ink}, {ne[0], ne[1], Want::Ink}, {30, 10, Want::Ink}, {se[0], se[1], Want::Paper}}},
      {"anglearc ignores the selected direction",
       [](EmfMaker& e) {
         e.Rec(57, {kClockwise});
         AngleArc(e, 0, 90);
       },
       {{ne[0], ne[1], Want::Ink}, {se[0], se[1], Want::Paper}}},
      {"anglearc turns clockwise for a negative sweep", [](EmfMaker& e) { AngleArc(e, 0, -90); },
       {{se[0], se[1], Want::Ink}, {ne[0], ne[1], Want::Paper}, {30, 50, Want::Ink}}},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EmfMaker e;
    // Pen 1 and brush 2 are created and each one selected before the case's records, so the curves
    // are drawn in black and closed shapes are filled red.
    e.Rec(38, {1, 0, 3, 0, 0x000000});  // black pen, 3 wide
    e.Rec(37, {1});
    e.Rec(39, {2, 0, 0x0000FF});  // red brush
    e.Rec(37, {2});
    c.records(e);
    // The test expects a 100x100 picture, so the probes use the records' own coordinates.
    const TIEBitmap got = ReadEmfBytes(dir, "arc.emf", e.Bytes(100, 100));
    ASSERT_EQ(got.Width(), 100);
    ASSERT_EQ(got.Height(), 100);
    for (const Probe& p : c.probes) {
      const RGB px = Pixel(got, p.x, p.y);
      // The classes leave gaps between them, so a blended pixel meets no Want and fails the probe.
      const bool ink = px.r < 128 && px.g < 128 && px.b < 128;
      const bool red = px.r > 200 && px.g < 60 && px.b < 60;
      const bool paper = px.r > 230 && px.g > 230 && px.b > 230;
      const bool ok = p.want == Want::Ink ? ink : p.want == Want::Red ? red : paper;
      EXPECT_TRUE(ok) << "at " << p.x << "," << p.y << ": " << px.r << " " << px.g << " " << px.b;
    }
  }
}

}  // namespace
}  // namespace silbrix::test
