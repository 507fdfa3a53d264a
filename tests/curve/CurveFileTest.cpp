/*
 * Tests TIEColorCurve's curve files: the exact bytes written for default and edited curves, round
 * trips of random curves, tolerance of stray high bytes, a wrong curve count and trailing data,
 * and the errors for malformed or missing files. The helpers build file images as big-endian
 * 16-bit fields. Each image holds a version and a curve count, then for each curve a point count
 * followed by (output, input) pairs, in the order master, red, green, blue and a fifth curve.
 * Failing loads are checked with AllDefault, which shows that a failed load resets every channel
 * instead of keeping what Edit left.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "curve/TIEColorCurve.h"

namespace silbrix {
namespace {

// Each value keeps only its low eight bits when pushed as a char.
std::string Bytes(std::initializer_list<int> v) {
  std::string s;
  for (int b : v) s.push_back(static_cast<char>(b));
  return s;
}

// Big-endian fields from values.
std::string Fields(const std::vector<int>& v) {
  std::string s;
  // Each value becomes two bytes, high first: 0x07A0 gives 0x07 then 0xA0, and bits above 0xFFFF
  // are lost.
  for (int f : v) {
    s.push_back(static_cast<char>((f >> 8) & 0xFF));
    s.push_back(static_cast<char>(f & 0xFF));
  }
  return s;
}

// A two-point curve from (0,0) to (255,255), written as a count followed by (output, input) pairs.
const std::vector<int> kIdentityCurve = {2, 0, 0, 255, 255};

std::vector<int> Concat(std::initializer_list<std::vector<int>> parts) {
  std::vector<int> r;
  for (const auto& p : parts) r.insert(r.end(), p.begin(), p.end());
  return r;
}

// Checks each channel's point count, its last point and its whole table; the first point is not
// checked.
bool AllDefault(const TIEColorCurve& c) {
  for (auto ch : {ieccRGB, ieccRed, ieccGreen, ieccBlue}) {
    if (c.GetCurvePointCount(ch) != 2 || c.GetCurvePoint(ch, 1) != TPoint{255, 255}) return false;
    for (int i = 0; i < 256; ++i)
      if (c.Lut(ch)[i] != i) return false;
  }
  return true;
}

// Leaves a green point at (90,30) and switches back to the master channel, so a later reset of all
// curves shows up in AllDefault.
void Edit(TIEColorCurve& c) {
  c.SetChannel(ieccGreen);
  c.AddCurvePoint({90, 30});
  c.SetChannel(ieccRGB);
}

TEST(CurveFile, DefaultAndRedCurvesAreWrittenByteForByte) {
  test::TempDir dir;
  TIEColorCurve c;
  c.SaveCurveToFile(dir.File("default.acv"));
  // Version 4 and five curves, then five identity curves of 10 bytes each: 4 + 5 × 10 = 54 bytes.
  std::string expected = Bytes({0, 4, 0, 5});
  for (int i = 0; i < 5; ++i) expected += Bytes({0, 2, 0, 0, 0, 0, 0, 0xFF, 0, 0xFF});
  EXPECT_EQ(test::ReadFile(dir.File("default.acv")), expected);
  EXPECT_EQ(expected.size(), 54u);

  c.SetChannel(ieccRed);
  c.AddCurvePoint({128, 160});
  c.SaveCurveToFile(dir.File("red.acv"));
  const std::string id = Bytes({0, 2, 0, 0, 0, 0, 0, 0xFF, 0, 0xFF});
  // The red curve gains one point, stored as output 0xA0 = 160 then input 0x80 = 128, so the file
  // grows by four bytes to 58.
  const std::string red = Bytes({0, 3, 0, 0, 0, 0, 0, 0xA0, 0, 0x80, 0, 0xFF, 0, 0xFF});
  EXPECT_EQ(test::ReadFile(dir.File("red.acv")), Bytes({0, 4, 0, 5}) + id + red + id + id + id);
  EXPECT_EQ(test::ReadFile(dir.File("red.acv")).size(), 58u);

  // An empty path writes nothing and raises no error.
  c.SaveCurveToFile("");  // nothing happens
}

TEST(CurveFile, WrittenCurvesLoadBackWithTheirTables) {
  test::TempDir dir;
  std::mt19937 rng(11);
  for (int round = 0; round < 20; ++round) {
    TIEColorCurve a;
    for (auto ch : {ieccRGB, ieccRed, ieccGreen, ieccBlue}) {
      a.SetChannel(ch);
      // Up to 30 extra points per channel; an add at an existing X moves that point instead, so no
      // channel passes 32 points and no add is refused.
      const int extra = static_cast<int>(rng() % 31);
      for (int i = 0; i < extra; ++i) a.AddCurvePoint({static_cast<int>(rng() % 256), static_cast<int>(rng() % 256)});
    }
    // Saving from the red channel and loading into a curve set to blue shows that the selected
    // channel changes nothing in the file.
    a.SetChannel(ieccRed);
    a.SaveCurveToFile(dir.File("c.acv"));
    TIEColorCurve b;
    b.SetChannel(ieccBlue);
    b.LoadCurveFromFile(dir.File("c.acv"));
    for (auto ch : {ieccRGB, ieccRed, ieccGreen, ieccBlue}) {
      ASSERT_EQ(a.GetCurvePointCount(ch), b.GetCurvePointCount(ch));
      for (int i = 0; i < a.GetCurvePointCount(ch); ++i) ASSERT_EQ(a.GetCurvePoint(ch, i), b.GetCurvePoint(ch, i));
      ASSERT_EQ(a.Lut(ch), b.Lut(ch)) << "round " << round << " channel " << ch;
    }
  }
}

TEST(CurveFile, HighBytesAndTheCurveCountAreIgnored) {
  test::TempDir dir;
  // Version 0x0104, curve count 3, counts and levels with high bytes set,
  // four curves present and an odd trailing byte.
  const std::string data =
      Fields(Concat({{0x0104, 3},
                     kIdentityCurve,
                     {0x0103, 0x0100, 0x0200, 0x07A0, 0x0180, 0x00FF, 0x00FF},
                     kIdentityCurve,
                     {3, 0, 0, 20, 40, 255, 255}})) +
      Bytes({7});
  // Only low bytes count: 0x0104 reads as version 4, 0x0103 as three points, and 0x07A0 and 0x0180
  // as output 160 at input 128. The curve count of 3 is ignored, a fourth (blue) curve is still
  // read, and the odd last byte is skipped.
  test::WriteFile(dir.File("odd.acv"), data);
  TIEColorCurve c;
  c.LoadCurveFromFile(dir.File("odd.acv"));
  EXPECT_EQ(c.GetCurvePoint(ieccRed, 1), (TPoint{128, 160}));
  EXPECT_EQ(c.Lut(ieccRed)[128], 160);
  // Blue's pair (20, 40) is stored output first, so it becomes the point X 40, Y 20.
  EXPECT_EQ(c.GetCurvePoint(ieccBlue, 1), (TPoint{40, 20}));
  EXPECT_EQ(c.Lut(ieccBlue)[40], 20);
  EXPECT_EQ(c.GetCurvePointCount(ieccGreen), 2);
}

TEST(CurveFile, MalformedFilesFailCleanlyAndLeaveDefaults) {
  struct Case {
    const char* what;
    std::string data;
    const char* message;  // expected part of the error; nullptr: loads
  };
  const std::vector<int> head = {4, 5};
  const std::vector<int> three = {3, 0, 0, 160, 128, 255, 255};  // (output, input) pairs
  std::string longer = Fields(Concat({head, kIdentityCurve, three, kIdentityCurve, kIdentityCurve, kIdentityCurve}));
  // 2000 bytes of padding after five curves; this case is expected to load.
  longer += std::string(2000, '\x5A');
  // A case with a message must throw a runtime_error containing that text; nullptr cases must load
  // and show red's point (128,160). The equal-levels case repeats input 0, and the falling case
  // has inputs 0, 200, 100.
  const Case cases[] = {
      {"empty", "", "Unsupported file format"},
      {"one byte", Bytes({4}), "Unsupported file format"},
      {"version 1", Fields(Concat({{1, 5}, kIdentityCurve, three, kIdentityCurve, kIdentityCurve})),
       "Unsupported file format"},
      {"version only", Fields({4}), "ends before the master curve"},
      {"count 0", Fields(Concat({head, {0}, kIdentityCurve, kIdentityCurve, kIdentityCurve})), "0 points"},
      {"count 1", Fields(Concat({head, {1, 0, 0}, kIdentityCurve, kIdentityCurve, kIdentityCurve})), "1 points"},
      {"count 33", Fields(Concat({head, kIdentityCurve, {33}, std::vector<int>(66, 1)})), "red curve has 33 points"},
      {"count 255", Fields(Concat({head, kIdentityCurve, kIdentityCurve, {255}})), "green curve has 255 points"},
      {"equal levels", Fields(Concat({head, {3, 0, 0, 9, 0, 255, 255}, kIdentityCurve, kIdentityCurve, kIdentityCurve})),
       "master curve do not increase"},
      {"falling levels",
       Fields(Concat({head, kIdentityCurve, kIdentityCurve, kIdentityCurve, {3, 0, 0, 9, 200, 0, 100}})),
       "blue curve do not increase"},
      {"ends inside a curve", Fields(Concat({head, kIdentityCurve, {3, 0, 0, 160}})), "ends inside the red curve"},
      {"ends before blue", Fields(Concat({head, kIdentityCurve, kIdentityCurve, kIdentityCurve})),
       "ends before the blue curve"},
      {"count says 32, file short", Fields(Concat({head, {32, 0, 0, 255, 255}})), "ends inside the master curve"},
      {"longer than 534 bytes", longer, nullptr},
      {"no fifth curve", Fields(Concat({head, kIdentityCurve, three, kIdentityCurve, kIdentityCurve})), nullptr},
  };
  test::TempDir dir;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    test::WriteFile(dir.File("bad.acv"), k.data);
    TIEColorCurve c;
    // Because every case starts from an edit, AllDefault proves that a failed load resets all
    // channels.
    Edit(c);
    if (k.message) {
      try {
        c.LoadCurveFromFile(dir.File("bad.acv"));
        // Reached only when the load returns without throwing.
        ADD_FAILURE() << "no error";
      } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find(k.message), std::string::npos) << e.what();
      }
      EXPECT_TRUE(AllDefault(c));
    } else {
      c.LoadCurveFromFile(dir.File("bad.acv"));
      EXPECT_EQ(c.GetCurvePoint(ieccRed, 1), (TPoint{128, 160}));
    }
  }
}

TEST(CurveFile, MissingFileNamesItAndKeepsDefaults) {
  test::TempDir dir;
  TIEColorCurve c;
  Edit(c);
  try {
    c.LoadCurveFromFile(dir.File("missing.acv"));
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    // The error text contains the missing file's name.
    EXPECT_NE(std::string(e.what()).find("missing.acv"), std::string::npos);
  }
  EXPECT_TRUE(AllDefault(c));
  // A save into a folder that does not exist throws.
  EXPECT_THROW(c.SaveCurveToFile(dir.File("no/such/folder.acv")), std::runtime_error);
}

TEST(CurveFile, LoadingRefreshesThePreview) {
  test::TempDir dir;
  TIEColorCurve writer;
  // The last master point moves to (255,90), giving a darkening straight line.
  writer.AddCurvePoint({255, 90});
  writer.SaveCurveToFile(dir.File("dark.acv"));

  TIEBitmap src;
  test::MakePhotoLike(src, 20, 20);
  TPlainImageHost view;
  view.Bitmap().Assign(src);
  TIEColorCurve c;
  c.SetPreviewFullSize(true);
  c.AssignSource(src);
  c.SetPreviewImageEnView(&view);
  // With a full-size preview, a source and a view attached, loading redraws the view; its pixels
  // must equal the source run through the writer's curve.
  c.LoadCurveFromFile(dir.File("dark.acv"));
  TIEBitmap expected;
  expected.Assign(src);
  writer.ApplyCurve(expected);
  EXPECT_TRUE(test::SamePixels(*view.CurrentBitmap(), expected));
}

}  // namespace
}  // namespace silbrix
