#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "TestSupport.h"
#include "core/BWConvert.h"
#include "core/BWConvertPaths.h"

namespace silbrix {
namespace {

struct ColourCase {
  int r, g, b, gray;
};

TEST(ConvertToBW, ColoursBecomeTheirLinearLightGray) {
  const ColourCase cases[] = {
      {255, 0, 0, 149},   {0, 255, 0, 201},   {0, 0, 255, 95},   {255, 255, 0, 242}, {0, 255, 255, 218},
      {255, 0, 255, 172}, {200, 100, 50, 137}, {255, 255, 255, 255}, {0, 0, 0, 0},  {0, 1, 0, 1},
      {1, 0, 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LinearLuminance(c.r, c.g, c.b), c.gray) << c.r << "," << c.g << "," << c.b;
    TIEBitmap bmp;
    test::Fill24(bmp, 1, 1, [&](int, int) { return test::RGB{c.r, c.g, c.b}; });
    ConvertToBW(bmp);
    const auto p = test::Pixel(bmp, 0, 0);
    EXPECT_EQ(p.r, c.gray);
    EXPECT_EQ(p.g, c.gray);
    EXPECT_EQ(p.b, c.gray);
  }
}

TEST(ConvertToBW, GrayStaysAndSecondRunChangesNothing) {
  for (int v = 0; v < 256; ++v) EXPECT_EQ(LinearLuminance(v, v, v), v);
  TIEBitmap a, b;
  test::MakePhotoLike(a, 97, 41);
  ConvertToBW(a);
  b.Assign(a);
  ConvertToBW(b);
  EXPECT_TRUE(test::SamePixels(a, b));
}

// A 4096 x 4096 image holding each of the 2^24 colours once.
void EveryColour(TIEBitmap& bmp) {
  bmp.Allocate(4096, 4096, ie24RGB);
  for (int y = 0; y < 4096; ++y) {
    TRGB* row = bmp.Row24(y);
    for (int x = 0; x < 4096; ++x) {
      const int c = y * 4096 + x;
      row[x] = TRGB{static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(c >> 8), static_cast<std::uint8_t>(c >> 16)};
    }
  }
}

// The fast path (tables and thresholds) against the direct formula for
// every one of the 2^24 colours, split over the machine's cores.
TEST(ConvertToBW, TablePathMatchesFormulaForEveryColour) {
  TIEBitmap bmp;
  EveryColour(bmp);
  ConvertToBW(bmp, {}, 2);
  const int threads = 2;
  std::vector<int> bad(threads, 0);
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&, t] {
      for (int y = t; y < 4096; y += threads) {
        const TRGB* row = bmp.Row24(y);
        for (int x = 0; x < 4096; ++x) {
          const int c = y * 4096 + x;
          if (row[x].r != LinearLuminance(static_cast<std::uint8_t>(c >> 16), static_cast<std::uint8_t>(c >> 8),
                                          static_cast<std::uint8_t>(c)))
            ++bad[static_cast<std::size_t>(t)];
        }
      }
    });
  for (auto& th : pool) th.join();
  EXPECT_EQ(bad[0] + bad[1], 0);
}

TBWChannelTables RandomTables(std::mt19937& rng) {
  TBWChannelTables t{};
  for (auto& c : t)
    for (auto& v : c) v = static_cast<std::uint8_t>(rng());
  return t;
}

// The conversion the program runs (the widest path this processor has, on
// two threads) against the plain path: same pixels, same counts.
void ExpectSameAsPlain(const TIEBitmap& src, const TBWChannelTables& tables, const std::string& what) {
  TIEBitmap fast, plain;
  fast.Assign(src);
  plain.Assign(src);
  std::array<std::int32_t, 256> fastCounts{}, plainCounts{};
  ConvertToBWMapped(fast, tables, fastCounts, {}, 2);
  ConvertToBWMappedPlain(plain, tables, plainCounts);
  EXPECT_TRUE(test::SamePixels(fast, plain)) << what;
  EXPECT_EQ(fastCounts, plainCounts) << what;
}

// Every colour once, so every fine bucket the sums reach is met, those
// too close to a step to decide included, through tables that are not the
// identity.
TEST(ConvertToBWMapped, VectorPathMatchesPlainForEveryColour) {
  TIEBitmap bmp;
  EveryColour(bmp);
  std::mt19937 rng(7);
  ExpectSameAsPlain(bmp, RandomTables(rng), "every colour");
}

// Every row length up to past the first group of 64 (the tails), random
// pixels and tables, and rows where each channel runs through all bytes.
TEST(ConvertToBWMapped, VectorPathMatchesPlainForEveryRowLength) {
  std::mt19937 rng(11);
  for (int w = 1; w <= 70; ++w) {
    TIEBitmap bmp;
    test::Fill24(bmp, w, 3, [&](int, int) {
      return test::RGB{static_cast<int>(rng() & 255), static_cast<int>(rng() & 255), static_cast<int>(rng() & 255)};
    });
    ExpectSameAsPlain(bmp, RandomTables(rng), "width " + std::to_string(w));
  }
  TIEBitmap ramps;
  test::Fill24(ramps, 256, 97, [](int x, int y) { return test::RGB{x, (7 * x + y) & 255, (13 * x + 3 * y) & 255}; });
  ExpectSameAsPlain(ramps, RandomTables(rng), "ramps");
}

TEST(ConvertToBW, ProgressAndFormats) {
  struct Case {
    int w, h;
    std::vector<int> expected;
  };
  const Case cases[] = {{1, 1, {200}}, {3, 2, {66, 133}}, {0, 2, {66, 133}}, {2, 0, {}}};
  for (const auto& c : cases) {
    TIEBitmap bmp(c.w, c.h, ie24RGB);
    std::vector<int> seen;
    ConvertToBW(bmp, [&](int p) { seen.push_back(p); });
    EXPECT_EQ(seen, c.expected) << c.w << "x" << c.h;
  }
  TIEBitmap gray(4, 4, ie8g);
  gray.GetScanLine(0)[0] = 77;
  int calls = 0;
  ConvertToBW(gray, [&](int) { ++calls; });
  EXPECT_EQ(gray.PixelFormat(), ie8g);
  EXPECT_EQ(gray.GetScanLine(0)[0], 77);
  EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace silbrix
