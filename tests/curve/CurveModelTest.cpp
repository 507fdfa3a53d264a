/*
 * Tests TIEColorCurve's model and mouse handling: default identity curves, and how added, moved
 * and deleted points rebuild each channel's 256-entry table. It also covers the 32-point limit,
 * the error reports that the limit and deletion raise, and ApplyCurve running a channel's table
 * before the master one. Mouse tests rely on CurvePositionToLevel, which maps control pixels to
 * levels with Y flipped. They drive MouseDown, MouseMove and MouseUp with pixels from PixelFor, so
 * each one lands on an exact level. SetPoints rebuilds a channel from scratch through the same
 * edits a user makes.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "curve/TIEColorCurve.h"

namespace silbrix {
namespace {

// Builds a channel's curve from points through the editing operations.
void SetPoints(TIEColorCurve& c, TIECurveChannel ch, const std::vector<TPoint>& pts) {
  // AddCurvePoint acts on the current channel, so the channel is selected first.
  c.SetChannel(ch);
  c.ResetChannelCurve(ch);
  // A refused add returns -1 and stops the test here.
  for (const TPoint& p : pts) ASSERT_GE(c.AddCurvePoint(p), 0);
  // Move the end points last: adding at an existing X moves that point.
}

bool IsIdentity(const TCurveLut& lut) {
  for (int i = 0; i < 256; ++i)
    if (lut[i] != i) return false;
  return true;
}

// A control pixel that maps to the wanted levels in a 400 x 400 control
// with margin 8.
TPoint PixelFor(TPoint level) {
  // Taking 9 pixels from each side of 400 leaves 382 pixels for 255 steps. Level X 0 sits at pixel
  // 9 and 255 at 391. Y grows downward, so level Y 255 maps to pixel 9.
  const double span = (400.0 - 18.0) / 255.0;
  TPoint px{static_cast<int>(9 + level.X * span + 0.5), static_cast<int>(9 + (255 - level.Y) * span + 0.5)};
  const TPoint back = CurvePositionToLevel(px.X, px.Y, 400, 400, 8);
  // Each pixel must map back to the same level, or the mouse tests would act on a neighbouring
  // level.
  EXPECT_EQ(back, level);
  return px;
}

TEST(CurveModel, DefaultCurvesAreTheIdentity) {
  TIEColorCurve c;
  for (auto ch : {ieccRGB, ieccRed, ieccGreen, ieccBlue}) {
    EXPECT_EQ(c.GetCurvePointCount(ch), 2);
    EXPECT_EQ(c.GetCurvePoint(ch, 0), (TPoint{0, 0}));
    EXPECT_EQ(c.GetCurvePoint(ch, 1), (TPoint{255, 255}));
    EXPECT_TRUE(IsIdentity(c.Lut(ch)));
  }
  TIEBitmap img, ref;
  test::MakePhotoLike(img, 53, 31);
  ref.Assign(img);
  c.ApplyCurve(img);
  EXPECT_TRUE(test::SamePixels(img, ref));
  // Index 2 is past the two points, and channel 4 is past the four channels.
  EXPECT_THROW(c.GetCurvePoint(ieccRGB, 2), std::out_of_range);
  EXPECT_THROW(c.SetChannel(static_cast<TIECurveChannel>(4)), std::out_of_range);
}

TEST(CurveModel, MasterStraightLineActsOnAllChannels) {
  TIEColorCurve c;
  // X 255 already holds the last point, so that point moves and keeps index 1.
  EXPECT_EQ(c.AddCurvePoint({255, 128}), 1);  // moves the last point
  EXPECT_EQ(c.GetCurvePointCount(ieccRGB), 2);
  // Integer division truncates: x = 2 gives 256 / 255 = 1, and x = 255 gives 128.
  for (int x = 0; x < 256; ++x) ASSERT_EQ(c.Lut(ieccRGB)[x], x * 128 / 255) << x;
  TIEBitmap img;
  test::Fill24(img, 256, 1, [](int x, int) { return test::RGB{x, 255 - x, (x * 7) % 256}; });
  c.ApplyCurve(img);
  for (int x = 0; x < 256; ++x) {
    const auto p = test::Pixel(img, x, 0);
    ASSERT_EQ(p.r, x * 128 / 255);
    ASSERT_EQ(p.g, (255 - x) * 128 / 255);
    ASSERT_EQ(p.b, ((x * 7) % 256) * 128 / 255);
  }
}

TEST(CurveModel, RedInnerPointChangesOnlyRed) {
  TIEColorCurve c;
  SetPoints(c, ieccRed, {{128, 160}});
  const TCurveLut& red = c.Lut(ieccRed);
  EXPECT_EQ(red[128], 160);
  EXPECT_EQ(red[0], 0);
  EXPECT_EQ(red[255], 255);
  for (int x = 1; x < 255; ++x) EXPECT_GE(red[x], x) << x;  // a lift everywhere inside
  EXPECT_GT(red[64], 64);
  // The spline's stored second derivative at the inner point, worked by hand:
  // R1 = 6 (95/127 - 160/128), D1 = 2 * 255, P1 = R1 / D1 (each a float).
  const float r1 = static_cast<float>(6.0L * (95.0L / 127.0L - 160.0L / 128.0L));
  // 95/127 is the slope from (128,160) to (255,255), 160/128 the slope from (0,0), and 510 is 2 ×
  // (255 − 0).
  EXPECT_EQ(c.PointP(ieccRed, 1), static_cast<float>(static_cast<long double>(r1) / 510.0L));
  // The interval widths on either side of the inner point: 128 − 0 and 255 − 128.
  EXPECT_EQ(c.PointU(ieccRed, 0), 128.0f);
  EXPECT_EQ(c.PointU(ieccRed, 1), 127.0f);

  TIEBitmap img, ref;
  test::MakePhotoLike(img, 40, 30);
  ref.Assign(img);
  c.ApplyCurve(img);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) {
      const auto a = test::Pixel(img, x, y), b = test::Pixel(ref, x, y);
      // Red goes through red's table; green and blue stay unchanged, because no master curve is
      // set.
      ASSERT_EQ(a.r, red[b.r]);
      ASSERT_EQ(a.g, b.g);
      ASSERT_EQ(a.b, b.b);
    }
}

TEST(CurveModel, ChannelCurveActsBeforeMaster) {
  TIEColorCurve c;
  SetPoints(c, ieccRed, {{128, 200}});
  SetPoints(c, ieccGreen, {{60, 20}});
  SetPoints(c, ieccRGB, {{100, 40}, {255, 220}});
  TIEBitmap img;
  test::Fill24(img, 256, 1, [](int x, int) { return test::RGB{x, x, x}; });
  c.ApplyCurve(img);
  const auto& m = c.Lut(ieccRGB);
  for (int v = 0; v < 256; ++v) {
    const auto p = test::Pixel(img, v, 0);
    ASSERT_EQ(p.r, m[c.Lut(ieccRed)[v]]) << v;
    ASSERT_EQ(p.g, m[c.Lut(ieccGreen)[v]]) << v;
    // Blue has no curve of its own, so only the master table acts on it.
    ASSERT_EQ(p.b, m[v]) << v;
  }
  // The order matters for these curves: red-then-master differs from
  // master-then-red somewhere.
  int differ = 0;
  // Counts the levels where applying the two tables in the other order gives another value.
  for (int v = 0; v < 256; ++v) differ += m[c.Lut(ieccRed)[v]] != c.Lut(ieccRed)[m[v]];
  EXPECT_GT(differ, 0);
}

TEST(CurveModel, OvershootIsClampedAndSecondAddMovesThePoint) {
  TIEColorCurve c;
  // Points stay ordered by X: (40,5), added after (60,250), lands at index 1.
  SetPoints(c, ieccGreen, {{60, 250}, {40, 5}});
  EXPECT_EQ(c.GetCurvePointCount(ieccGreen), 4);
  EXPECT_EQ(c.AddCurvePoint({40, 0}), 1);  // same X: moved, not added
  EXPECT_EQ(c.GetCurvePointCount(ieccGreen), 4);
  EXPECT_EQ(c.GetCurvePoint(ieccGreen, 1), (TPoint{40, 0}));
  const TCurvePoints pts{TPoint{0, 0}, {40, 0}, {60, 250}, {255, 255}};
  bool above = false, below = false;
  for (int x = 0; x < 256; ++x) {
    // Picks the spline segment that holds x among the three intervals between the four points.
    const int k = x <= 40 ? 0 : (x <= 60 ? 1 : 2);
    TCurveFloats u{}, p{};
    ComputeSpline(pts, 4, u, p);
    const float v = EvalSpline(pts, u, p, k, static_cast<float>(x));
    // Spline values of 256 or more clamp to 255, and values of -1 or less clamp to 0.
    if (v >= 256) {
      above = true;
      EXPECT_EQ(c.Lut(ieccGreen)[x], 255) << x;
    }
    if (v <= -1) {
      below = true;
      EXPECT_EQ(c.Lut(ieccGreen)[x], 0) << x;
    }
  }
  // Both clamps must occur, which proves these points overshoot on both sides.
  EXPECT_TRUE(above);
  EXPECT_TRUE(below);
}

struct ErrorLog {
  std::vector<std::pair<TIEErrorAction, std::string>> calls;
  void Attach(TIEColorCurve& c) {
    // Records every report with its action and message, in call order.
    c.OnReportError = [this](TIEErrorAction a, const std::string& m) { calls.emplace_back(a, m); };
  }
};

TEST(CurveModel, ThirtyThirdPointIsRefused) {
  for (TIEErrorAction action : {ieeaBeep, ieeaVerbose, ieeaSilent}) {
    TIEColorCurve c;
    ErrorLog log;
    log.Attach(c);
    c.ErrorAction = action;
    // Thirty points at X 8 to 240 plus the two ends make 32.
    for (int x = 1; x <= 30; ++x) c.AddCurvePoint({x * 8, x * 8});
    ASSERT_EQ(c.GetCurvePointCount(ieccRGB), 32);
    const TCurveLut before = c.Lut(ieccRGB);
    EXPECT_EQ(c.AddCurvePoint({250, 10}), -1);
    // Once the channel is full, even an add at an existing X, which would only move a point, is
    // refused.
    EXPECT_EQ(c.AddCurvePoint({8, 100}), -1);  // even a move of an existing X
    EXPECT_EQ(c.GetCurvePointCount(ieccRGB), 32);
    EXPECT_EQ(c.GetCurvePoint(ieccRGB, 1), (TPoint{8, 8}));
    EXPECT_EQ(c.Lut(ieccRGB), before);
    if (action == ieeaSilent) {
      EXPECT_TRUE(log.calls.empty());
    } else {
      // One report per refused add, carrying the chosen action.
      ASSERT_EQ(log.calls.size(), 2u);
      EXPECT_EQ(log.calls[0].first, action);
      EXPECT_EQ(log.calls[0].second, "You cannot add more than 32 points");
    }
  }
}

TEST(CurveModel, EndPointsAndTwoPointCurvesCannotLoseAPoint) {
  TIEColorCurve c;
  ErrorLog log;
  log.Attach(c);
  // ErrorAction is left unset here, and the reports below carry ieeaBeep.
  c.DeleteCurvePoint(1);  // two points only
  SetPoints(c, ieccRGB, {{100, 30}, {180, 200}});
  // The two ends and the out-of-range -1, 4 and 99 are each refused with a report; with the
  // two-point delete above, that makes six.
  for (int idx : {0, 3, -1, 4, 99}) c.DeleteCurvePoint(idx);
  EXPECT_EQ(c.GetCurvePointCount(ieccRGB), 4);
  ASSERT_EQ(log.calls.size(), 6u);
  for (const auto& call : log.calls) {
    EXPECT_EQ(call.first, ieeaBeep);
    EXPECT_EQ(call.second, "You cannot delete the first and last points.");
  }
  // Deleting index 1 twice removes both inner points.
  c.DeleteCurvePoint(1);
  c.DeleteCurvePoint(1);
  EXPECT_EQ(c.GetCurvePointCount(ieccRGB), 2);
  EXPECT_TRUE(IsIdentity(c.Lut(ieccRGB)));  // the straight line between the ends
}

TEST(CurveModel, TableAfterDeleteEqualsFreshBuild) {
  std::mt19937 rng(5);
  for (int round = 0; round < 200; ++round) {
    std::vector<int> xs;
    // X values from 1 to 254 come out ascending and distinct, so each becomes a new point in
    // order.
    for (int x = 1; x < 255; ++x)
      if (rng() % 12 == 0) xs.push_back(x);
    // More than 30 inner points plus the two ends would pass the 32-point limit.
    if (xs.size() < 2) continue;
    if (xs.size() > 30) xs.resize(30);
    std::vector<TPoint> pts;
    for (int x : xs) pts.push_back({x, static_cast<int>(rng() % 256)});
    TIEColorCurve edited;
    SetPoints(edited, ieccBlue, pts);
    // A point index from 1 to the number of inner points, never an end; pts holds inner points
    // only, hence the minus one.
    const int victim = 1 + static_cast<int>(rng() % pts.size());
    edited.DeleteCurvePoint(victim);
    pts.erase(pts.begin() + (victim - 1));
    TIEColorCurve fresh;
    SetPoints(fresh, ieccBlue, pts);
    ASSERT_EQ(edited.Lut(ieccBlue), fresh.Lut(ieccBlue)) << "round " << round;
  }
}

TEST(CurveModel, ResetsAndChangedFlag) {
  TIEColorCurve c;
  int changes = 0;
  c.OnChange = [&] { ++changes; };
  SetPoints(c, ieccGreen, {{50, 90}});
  SetPoints(c, ieccRed, {{50, 20}});
  EXPECT_TRUE(c.CurveChanged());
  EXPECT_GT(changes, 0);
  // Resets green only; red keeps its three points.
  c.ResetChannelCurve(ieccGreen);
  EXPECT_TRUE(IsIdentity(c.Lut(ieccGreen)));
  EXPECT_EQ(c.GetCurvePointCount(ieccRed), 3);
  EXPECT_FALSE(IsIdentity(c.Lut(ieccRed)));
  c.ResetAllCurves();
  for (auto ch : {ieccRGB, ieccRed, ieccGreen, ieccBlue}) {
    EXPECT_EQ(c.GetCurvePointCount(ch), 2);
    EXPECT_TRUE(IsIdentity(c.Lut(ch)));
  }
  TIEBitmap src;
  test::MakePhotoLike(src, 8, 8);
  // Assigning a source clears the changed flag.
  c.AssignSource(src);
  EXPECT_FALSE(c.CurveChanged());
}

TEST(CurveMouse, PositionMapsToLevelsWithHalvesToEven) {
  struct Case {
    int px, py, w, h, margin;
    TPoint level;
  };
  // A 528-pixel control with margin 8 has two pixels per level, so odd
  // offsets fall on halves.
  const Case cases[] = {
      {9, 9, 528, 528, 8, {0, 255}},       {10, 10, 528, 528, 8, {0, 255}},   // 0.5 -> 0
      {12, 12, 528, 528, 8, {2, 253}},     // 1.5 -> 2
      {519, 519, 528, 528, 8, {255, 0}},   {0, 0, 528, 528, 8, {0, 255}},     // clamped
      {2000, -50, 528, 528, 8, {255, 255}}, {209, 209, 400, 400, 8, {134, 121}},
      {5, 5, 18, 18, 8, {0, 255}},         // no plotting area: no division by zero
  };
  // A 528-pixel control leaves 510 pixels, two per level. Pixel 10 is level 0.5 and rounds to even
  // 0; pixel 12 is 1.5 and rounds to 2. At 400 pixels, (209 − 9) × 255 / 382 ≈ 133.5 rounds to
  // 134, and Y gives 255 − 134 = 121. Pixels outside the area clamp.
  for (const Case& k : cases)
    EXPECT_EQ(CurvePositionToLevel(k.px, k.py, k.w, k.h, k.margin), k.level) << k.px << "," << k.py;
}

TEST(CurveMouse, DraggedEndPointsLeaveFlatRuns) {
  TIEColorCurve c;
  c.Resize(400, 400);
  const TPoint from = PixelFor({255, 255}), to = PixelFor({200, 230});
  // Pressing on the last point selects it instead of adding a new one.
  c.MouseDown(mbLeft, from.X, from.Y);
  EXPECT_EQ(c.SelectedPoint(), 1);
  c.MouseMove(true, to.X, to.Y);
  EXPECT_FALSE(c.CurveValid());  // the next paint rebuilds
  c.MouseUp(mbLeft, to.X, to.Y);
  EXPECT_EQ(c.GetCurvePoint(ieccRGB, 1), (TPoint{200, 230}));
  // Beyond the moved last point, the table stays flat at that point's Y.
  for (int x = 200; x < 256; ++x) EXPECT_EQ(c.Lut(ieccRGB)[x], 230) << x;

  const TPoint first = PixelFor({0, 0}), drop = PixelFor({40, 10});
  c.MouseDown(mbLeft, first.X, first.Y);
  EXPECT_EQ(c.SelectedPoint(), 0);
  c.MouseMove(true, drop.X, drop.Y);
  // EnsureCurve rebuilds the stale table without a paint.
  c.EnsureCurve();
  EXPECT_TRUE(c.CurveValid());
  // Before a moved first point, the table holds its Y; dragging an end adds no point.
  for (int x = 0; x <= 40; ++x) EXPECT_EQ(c.Lut(ieccRGB)[x], 10) << x;
  EXPECT_EQ(c.GetCurvePointCount(ieccRGB), 2);
}

TEST(CurveMouse, DragStaysBetweenNeighboursAndHonoursOptions) {
  TIEColorCurve c;
  c.Resize(400, 400);
  SetPoints(c, ieccRGB, {{100, 100}, {150, 150}});
  // Dragging point 1 past its right neighbour keeps its X, takes the Y.
  const TPoint p1 = PixelFor({100, 100});
  c.MouseDown(mbLeft, p1.X, p1.Y);
  ASSERT_EQ(c.SelectedPoint(), 1);
  const TPoint past = PixelFor({150, 60});
  // X 150 is the right neighbour's X, so the point keeps X 100 and takes only the new Y.
  c.MouseMove(true, past.X, past.Y);
  EXPECT_EQ(c.GetCurvePoint(ieccRGB, 1), (TPoint{100, 60}));
  const TPoint inside = PixelFor({120, 70});
  c.EditingOptions = cePointMovement;  // X only
  c.MouseMove(true, inside.X, inside.Y);
  EXPECT_EQ(c.GetCurvePoint(ieccRGB, 1), (TPoint{120, 60}));
  c.EditingOptions = cePointAdjustment;  // Y only
  const TPoint other = PixelFor({110, 90});
  c.MouseMove(true, other.X, other.Y);
  EXPECT_EQ(c.GetCurvePoint(ieccRGB, 1), (TPoint{120, 90}));
  // false means the button is up.
  c.MouseMove(false, inside.X, inside.Y);  // button up: nothing
  EXPECT_EQ(c.GetCurvePoint(ieccRGB, 1), (TPoint{120, 90}));
  c.MouseUp(mbLeft, 0, 0);

  // Right click on a point removes it; left click on empty space adds one.
  c.EditingOptions = kAllCurveEditing;
  const TPoint hit = PixelFor({122, 93});  // within the tolerance of 5 levels
  // The click lands within five levels of (120,90), removes that point and clears the selection.
  c.MouseDown(mbRight, hit.X, hit.Y);
  EXPECT_EQ(c.GetCurvePointCount(ieccRGB), 3);
  EXPECT_EQ(c.SelectedPoint(), -1);
  const TPoint empty = PixelFor({60, 200});
  // A left click away from any point adds one there and selects it; at X 60 it sorts to index 1.
  c.MouseDown(mbLeft, empty.X, empty.Y);
  EXPECT_EQ(c.SelectedPoint(), 1);
  EXPECT_EQ(c.GetCurvePoint(ieccRGB, 1), (TPoint{60, 200}));
  c.EditingOptions = cePointRemoval;
  const TPoint elsewhere = PixelFor({200, 20});
  // With only removal permitted, a left click adds nothing.
  c.MouseDown(mbLeft, elsewhere.X, elsewhere.Y);  // addition not permitted
  EXPECT_EQ(c.GetCurvePointCount(ieccRGB), 4);
}

}  // namespace
}  // namespace silbrix
