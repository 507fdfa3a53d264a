/*
 * Checks the JPEG quality estimate that is worked out from quantization tables. Hand-built streams
 * use Dqt and the standard's reference tables, scaled as Scaled does, to pin down how
 * ReadJpegTableQualities scans a stream and what it returns for each table. Files written through
 * the library at every quality then test EstimateJpegQuality end to end, including its averaging,
 * its -1 results and its error. The last test checks that reading a file leaves the quality in
 * Params alone, and how qualities outside 1 to 100 are written.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <sstream>

#include "IoFixtures.h"
#include "io/IOError.h"

namespace silbrix {
namespace {

// K.1 and K.2 in zigzag order, as a DQT segment stores them.
constexpr std::array<int, 64> kK1 = {16, 11, 12, 14, 12, 10, 16, 14, 13, 14, 18, 17, 16, 19, 24, 40,
                                     26, 24, 22, 22, 24, 49, 35, 37, 29, 40, 58, 51, 61, 60, 57, 51,
                                     56, 55, 64, 72, 92, 78, 64, 68, 87, 69, 55, 56, 80, 109, 81, 87,
                                     95, 98, 103, 104, 103, 62, 77, 113, 121, 112, 100, 120, 92, 101, 103, 99};
constexpr std::array<int, 64> kK2 = {17, 18, 18, 24, 21, 24, 47, 26, 26, 47, 99, 66, 56, 66, 99, 99,
                                     99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                                     99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                                     99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

// A reference table scaled for a quality the way encoders do, in integers.
std::array<int, 64> Scaled(const std::array<int, 64>& ref, int q) {
  // Scale in percent: quality 75 gives 200 - 150 = 50, and quality 40 gives 5000 / 40 = 125; q
  // must be at least 1.
  const int s = q < 50 ? 5000 / q : 200 - 2 * q;
  std::array<int, 64> t{};
  // Rounds to nearest and keeps each entry at least 1: entry 16 at quality 75 becomes (800 + 50) /
  // 100 = 8, and quality 100 (scale 0) makes every entry 1.
  for (std::size_t k = 0; k < 64; ++k) t[k] = std::max(1, (ref[k] * s + 50) / 100);
  return t;
}

// One table of a DQT segment; the high nibble of header selects 16-bit entries and the low nibble
// selects the destination.
struct Table {
  int header;  // Pq << 4 | Tq
  std::array<int, 64> q;
};

std::string Dqt(const std::vector<Table>& tables) {
  std::string body;
  for (const auto& t : tables) {
    body += static_cast<char>(t.header);
    for (int v : t.q) {
      // Entries are big-endian, two bytes each when the precision nibble is set.
      if (t.header >> 4) body += static_cast<char>(v >> 8);
      body += static_cast<char>(v & 0xFF);
    }
  }
  // The length field counts itself: one 8-bit table gives 1 + 64 + 2 = 67, and one 16-bit table
  // gives 1 + 128 + 2 = 131.
  const std::size_t len = body.size() + 2;
  return std::string("\xFF\xDB", 2) + static_cast<char>(len >> 8) + static_cast<char>(len & 0xFF) + body;
}

std::vector<int> Qualities(const std::string& bytes) {
  std::istringstream in(bytes);
  return ReadJpegTableQualities(in);
}

const std::string kSoi("\xFF\xD8", 2), kEoi("\xFF\xD9", 2);
const std::string kApp0 = std::string("\xFF\xE0\x00\x10JFIF\0\x01\x01\0\0\x01\0\x01\0\0", 18);

// Tripling K.1 pushes entries past 255, hence the 16-bit entries, and a scale of 300 % maps back
// to 5000 / 300, rounded to 17. Destination 0 is matched against K.1 and destination 1 against
// K.2, while destination 2 yields nothing. Scanning stops at the end-of-image marker and at a cut
// table.
TEST(ReadJpegTableQualities, FirstQuantizationSegmentOnly) {
  std::array<int, 64> ones;
  ones.fill(1);
  std::array<int, 64> k1x3;
  for (std::size_t k = 0; k < 64; ++k) k1x3[k] = kK1[k] * 3;
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<int> expected;
  } const cases[] = {
      {"K.1 itself", kSoi + Dqt({{0x00, kK1}}) + kEoi, {50}},
      {"K.1 for quality 75", kSoi + kApp0 + Dqt({{0x00, Scaled(kK1, 75)}}) + kEoi, {75}},
      {"all ones", kSoi + Dqt({{0x00, ones}}) + kEoi, {100}},
      {"scale above 100 %: 5000 / a (16-bit entries)", kSoi + Dqt({{0x10, k1x3}}) + kEoi, {17}},
      {"16-bit entries", kSoi + Dqt({{0x10, Scaled(kK1, 60)}}) + kEoi, {60}},
      {"both tables in one segment", kSoi + Dqt({{0x00, Scaled(kK1, 80)}, {0x01, Scaled(kK2, 40)}}) + kEoi, {80, 40}},
      {"separate segments: the first one only",
       kSoi + Dqt({{0x00, Scaled(kK1, 90)}}) + Dqt({{0x01, Scaled(kK2, 30)}}) + kEoi, {90}},
      {"tables without a reference are passed over", kSoi + Dqt({{0x02, kK1}, {0x01, kK2}}) + kEoi, {50}},
      {"end of image before any table", kSoi + kEoi + Dqt({{0x00, kK1}}), {}},
      {"no table at all", kSoi + kApp0 + kEoi, {}},
      {"stuffed bytes and restart markers are passed over",
       std::string("\x12\xFF\x00\xFF\xD3\xFF\xFF", 7) + Dqt({{0x00, kK1}}), {50}},
      {"a table cut off by the end of the stream", kSoi + Dqt({{0x00, kK1}}).substr(0, 40), {}},
      {"empty", "", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(Qualities(c.bytes), c.expected) << c.what;
  // A segment cannot hold more than 15 estimates worth reading.
  std::vector<Table> many(20, Table{0x00, kK1});
  // Twenty 8-bit tables make a 1302-byte segment that fits its length field, yet only 15 estimates
  // come back; this stream has no end marker.
  EXPECT_EQ(Qualities(kSoi + Dqt(many)).size(), 15u);
  // A segment skipped by its length hides a DQT marker inside it.
  const std::string app1 = std::string("\xFF\xE1\x00\x06\xFF\xDB\x00\x00", 8);
  // Stepping over APP1 by its length lands on the real table and gives 70; a byte-by-byte search
  // would meet the hidden marker first.
  EXPECT_EQ(Qualities(kSoi + app1 + Dqt({{0x00, Scaled(kK1, 70)}})), std::vector<int>{70});
}

class EstimateJpegQualityTest : public ::testing::Test {
 protected:
  test::TempDir dir;
};

// Each quality from 1 to 100 is written through the library's own JPEG writer and read back by the
// estimate.
TEST_F(EstimateJpegQualityTest, FilesWrittenByLibjpegAtEveryQuality) {
  TIEBitmap img;
  test::MakePhotoLike(img, 16, 16);
  // Below 25 the scaled entries reach libjpeg's baseline limit of 255 and
  // the estimate follows the clamped table; 99 rounds two entries of K.1 to
  // the same value as 98 does.
  const std::map<int, int> off = {{1, 7},   {2, 7},   {3, 7},   {4, 8},   {5, 9},   {6, 10},  {7, 10},
                                  {8, 11},  {9, 12},  {10, 12}, {11, 13}, {12, 14}, {13, 15}, {14, 15},
                                  {15, 16}, {16, 17}, {17, 18}, {18, 19}, {19, 19}, {99, 98}};
  for (int q = 1; q <= 100; ++q) {
    const std::string path = dir.File("q" + std::to_string(q) + ".jpg");
    test::Save(img, path, q);
    // Qualities absent from off must come back exactly; quality 10, for example, is expected to
    // read as 12.
    const int expected = off.count(q) ? off.at(q) : q;
    EXPECT_EQ(EstimateJpegQuality(path), expected) << "quality " << q;
  }
}

TEST_F(EstimateJpegQualityTest, MeanOfOneSegmentMinusOneWithoutTablesErrorWhenMissing) {
  test::WriteFile(dir.File("two.jpg"), kSoi + Dqt({{0x00, Scaled(kK1, 75)}, {0x01, Scaled(kK2, 50)}}) + kEoi);
  EXPECT_EQ(EstimateJpegQuality(dir.File("two.jpg")), 62);  // (75 + 50) / 2, truncated
  test::WriteFile(dir.File("none.jpg"), kSoi + kApp0 + kEoi);
  EXPECT_EQ(EstimateJpegQuality(dir.File("none.jpg")), -1);
  TIEBitmap img;
  test::MakePhotoLike(img, 8, 8);
  test::Save(img, dir.File("png.jpg"), 90, 8);  // a PNG named .jpg
  // A file that is not JPEG at all also gives -1; a file that cannot be opened throws TIOError
  // instead.
  EXPECT_EQ(EstimateJpegQuality(dir.File("png.jpg")), -1);
  EXPECT_THROW(EstimateJpegQuality(dir.File("missing.jpg")), TIOError);
}

TEST_F(EstimateJpegQualityTest, ReadingKeepsTheQualityAndMinusOneWritesAsOne) {
  TIEBitmap img;
  test::MakePhotoLike(img, 16, 16);
  test::Save(img, dir.File("q40.jpg"), 40);
  test::Doc d;
  d.io.Params.JPEG_Quality = 77;
  ASSERT_TRUE(d.io.LoadFromFileAuto(dir.File("q40.jpg")));
  // Loading a file leaves the quality in Params as it was set, not the 40 the file was written
  // with.
  EXPECT_EQ(d.io.Params.JPEG_Quality, 77);
  d.io.Params.JPEG_Quality = -1;
  d.io.SaveToFile(dir.File("q1.jpg"));
  test::Save(img, dir.File("ref1.jpg"), 1);
  // Quality -1 is written with the same tables as quality 1, compared through their estimates.
  EXPECT_EQ(EstimateJpegQuality(dir.File("q1.jpg")), EstimateJpegQuality(dir.File("ref1.jpg")));
  d.io.Params.JPEG_Quality = 1000;
  d.io.SaveToFile(dir.File("q100.jpg"));
  // Quality 1000 is written as 100.
  EXPECT_EQ(EstimateJpegQuality(dir.File("q100.jpg")), 100);
}

}  // namespace
}  // namespace silbrix
