#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "filters/TonalTables.h"

namespace silbrix::tonal {
namespace {

using Tables3 = std::array<std::array<std::uint8_t, 256>, 3>;

std::array<std::uint8_t, 256> RandomTable(std::mt19937& rng) {
  std::array<std::uint8_t, 256> t{};
  for (auto& v : t) v = static_cast<std::uint8_t>(rng());
  return t;
}

// A buffer of pixels with guard bytes around the row, so a path that
// writes past either end of the row shows it.
struct GuardedRow {
  static constexpr int kGuard = 256;
  std::vector<std::uint8_t> bytes;
  int offset;  // pixels before the row
  GuardedRow(int n, int offset, std::mt19937& rng, bool gray) : bytes(3 * (n + offset) + 2 * kGuard), offset(offset) {
    for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
    if (gray)
      for (std::size_t i = kGuard; i + 3 <= bytes.size() - kGuard; i += 3) bytes[i + 1] = bytes[i + 2] = bytes[i];
  }
  TRGB* Row() { return reinterpret_cast<TRGB*>(bytes.data() + kGuard) + offset; }
};

// Every row length up to 200 pixels (all tails of the 64-pixel groups,
// three times over) at several starting bytes, with random tables.
TEST(TonalRows, ChannelTablesGiveThePlainBytesForEveryLengthAndOffset) {
  std::mt19937 rng(20);
  for (int n = 0; n <= 200; ++n)
    for (int offset : {0, 1, 2, 5}) {
      const Tables3 t = {RandomTable(rng), RandomTable(rng), RandomTable(rng)};
      GuardedRow wide(n, offset, rng, false);
      GuardedRow plain = wide;
      MapChannelsRow(wide.Row(), n, t);
      MapChannelsRowPlain(plain.Row(), n, t);
      ASSERT_EQ(wide.bytes, plain.bytes) << "n " << n << " offset " << offset;
    }
}

TEST(TonalRows, ChannelTablesMapEachChannelByItsOwnTable) {
  Tables3 t{};
  for (std::size_t i = 0; i < 256; ++i) {
    t[0][i] = static_cast<std::uint8_t>(i + 1);
    t[1][i] = static_cast<std::uint8_t>(255 - i);
    t[2][i] = static_cast<std::uint8_t>(i / 2);
  }
  std::vector<TRGB> row(150);
  for (std::size_t x = 0; x < row.size(); ++x)
    row[x] = TRGB{static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(x + 50), static_cast<std::uint8_t>(x + 100)};
  const std::vector<TRGB> before = row;
  MapChannelsRow(row.data(), static_cast<int>(row.size()), t);
  for (std::size_t x = 0; x < row.size(); ++x) {
    ASSERT_EQ(row[x].b, t[0][before[x].b]) << x;
    ASSERT_EQ(row[x].g, t[1][before[x].g]) << x;
    ASSERT_EQ(row[x].r, t[2][before[x].r]) << x;
  }
}

// Gray rows as the contrast step meets them, and colour rows, where only
// the blue byte decides.
TEST(TonalRows, GrayMapGivesThePlainBytesForEveryLengthAndOffset) {
  std::mt19937 rng(21);
  for (bool gray : {true, false})
    for (int n = 0; n <= 200; ++n)
      for (int offset : {0, 1, 3}) {
        const std::array<std::uint8_t, 256> t = RandomTable(rng);
        GuardedRow wide(n, offset, rng, gray);
        GuardedRow plain = wide;
        MapGrayRow(wide.Row(), n, t);
        MapGrayRowPlain(plain.Row(), n, t);
        ASSERT_EQ(wide.bytes, plain.bytes) << "n " << n << " offset " << offset << " gray " << gray;
      }
}

TEST(TonalRows, GrayMapSendsEveryByteThroughTheTable) {
  std::array<std::uint8_t, 256> t{};
  for (std::size_t i = 0; i < 256; ++i) t[i] = static_cast<std::uint8_t>(i * 7 + 3);
  std::vector<TRGB> row(256);
  for (std::size_t x = 0; x < row.size(); ++x) {
    const auto v = static_cast<std::uint8_t>(x);
    row[x] = TRGB{v, v, v};
  }
  MapGrayRow(row.data(), 256, t);
  for (std::size_t x = 0; x < row.size(); ++x) {
    ASSERT_EQ(row[x].b, t[x]) << x;
    ASSERT_EQ(row[x].g, t[x]) << x;
    ASSERT_EQ(row[x].r, t[x]) << x;
  }
}

}  // namespace
}  // namespace silbrix::tonal
