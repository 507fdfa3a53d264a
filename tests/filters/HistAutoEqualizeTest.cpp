#include <gtest/gtest.h>

#include <random>

#include "TonalFixture.h"
#include "filters/TonalTables.h"

namespace silbrix {
namespace {

using test::RGB;

// The operation written out plainly: a full output image and each
// neighbourhood summed from its nine clamped positions.
void ReferenceEqualize(TIEBitmap& bmp) {
  const int W = bmp.Width(), H = bmp.Height();
  std::array<std::uint32_t, 256> hist{};
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const RGB p = test::Pixel(bmp, x, y);
      ++hist[static_cast<std::size_t>((21 * p.r + 71 * p.g + 8 * p.b) / 100)];
    }
  const auto L = tonal::EqualizeLevelTables(hist, static_cast<std::int64_t>(W) * H);
  TIEBitmap out(W, H, ie24RGB);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      int s[3] = {0, 0, 0};
      for (int yy : {std::max(y - 1, 0), y, std::min(y + 1, H - 1)})
        for (int xx : {std::max(x - 1, 0), x, std::min(x + 1, W - 1)}) {
          const RGB q = test::Pixel(bmp, xx, yy);
          s[0] += q.r, s[1] += q.g, s[2] += q.b;
        }
      const int mr = s[0] / 9, mgr = s[1] / 9, mb = s[2] / 9;
      const int mg = (21 * mr + 71 * mgr + 8 * mb) / 100;
      const RGB p = test::Pixel(bmp, x, y);
      const auto g = static_cast<std::size_t>((21 * p.r + 71 * p.g + 8 * p.b) / 100);
      RGB o;
      if (L.lo[g] == L.hi[g])
        o = {L.lo[p.r], L.lo[p.g], L.lo[p.b]};
      else if (mg > L.hi[g])
        o = {L.hi[p.r], L.hi[p.g], L.hi[p.b]};
      else if (mg < L.lo[g])
        o = {L.lo[p.r], L.lo[p.g], L.lo[p.b]};
      else
        o = {mr, mgr, mb};
      out.Row24(y)[x] = TRGB{static_cast<std::uint8_t>(o.b), static_cast<std::uint8_t>(o.g), static_cast<std::uint8_t>(o.r)};
    }
  bmp.Assign(out);
}

TEST(HistAutoEqualize, LevelTables) {
  for (const std::uint32_t k : {1u, 3u}) {
    std::array<std::uint32_t, 256> hist;
    hist.fill(k);
    // The accumulator meets the quota exactly and stays on its level until
    // the next bin is added.
    const auto L = tonal::EqualizeLevelTables(hist, 256 * k);
    EXPECT_EQ(L.lo[0], 0);
    EXPECT_EQ(L.hi[0], 0);
    for (int i = 1; i < 256; ++i) {
      EXPECT_EQ(L.lo[static_cast<std::size_t>(i)], i - 1) << k << " " << i;
      EXPECT_EQ(L.hi[static_cast<std::size_t>(i)], i) << k << " " << i;
    }
  }
  // One occupied level spans everything; empty levels take the current j.
  std::array<std::uint32_t, 256> one{};
  one[90] = 1000;
  const auto L = tonal::EqualizeLevelTables(one, 1000);
  EXPECT_EQ(L.lo[90], 0);
  EXPECT_EQ(L.hi[90], 255);
  EXPECT_EQ(L.lo[89], 0);
  EXPECT_EQ(L.hi[89], 0);
  EXPECT_EQ(L.lo[91], 255);
  EXPECT_EQ(L.hi[255], 255);
}

TEST(HistAutoEqualize, HandWorkedImages) {
  struct Case {
    const char* name;
    int w, h;
    std::vector<RGB> in, out;
  };
  const Case cases[] = {
      {"single colour", 3, 2, std::vector<RGB>(6, RGB{200, 30, 90}), std::vector<RGB>(6, RGB{200, 30, 90})},
      {"black", 2, 2, std::vector<RGB>(4, RGB{0, 0, 0}), std::vector<RGB>(4, RGB{0, 0, 0})},
      {"white", 1, 1, {{255, 255, 255}}, {{255, 255, 255}}},
      // Red (gray 53) spans levels 127..255, black 0..127. The red pixel's
      // mean (170, 0, 0) has gray 35 < 127: its own channels go through the
      // lower table. Black's mean (85, 0, 0) lies inside its span: the mean.
      {"red beside black", 2, 1, {{255, 0, 0}, {0, 0, 0}}, {{255, 0, 0}, {85, 0, 0}}},
  };
  for (const auto& c : cases) {
    TPlainImageHost host;
    test::Fill24(host.Bitmap(), c.w, c.h, [&](int x, int y) { return c.in[static_cast<std::size_t>(y * c.w + x)]; });
    test::RunOn(host, [](TImageEnProc& p) { p.HistAutoEqualize(); });
    for (int i = 0; i < c.w * c.h; ++i) {
      const RGB p = test::Pixel(host.Bitmap(), i % c.w, i / c.w);
      const RGB& e = c.out[static_cast<std::size_t>(i)];
      EXPECT_EQ((std::vector<int>{p.r, p.g, p.b}), (std::vector<int>{e.r, e.g, e.b})) << c.name << " pixel " << i;
    }
  }
}

// The row-buffered pass against the plain algorithm, on sizes where every
// pixel is a border pixel and on textured images where all four rules fire.
TEST(HistAutoEqualize, MatchesThePlainAlgorithm) {
  struct Case {
    int w, h;
    bool noise;
  };
  const Case cases[] = {{1, 1, false}, {1, 7, true}, {7, 1, true}, {2, 2, true}, {37, 23, false}, {64, 48, true}};
  for (const auto& c : cases) {
    TPlainImageHost host;
    if (c.noise) {
      std::mt19937 rng(static_cast<std::uint32_t>(c.w * 100 + c.h));
      std::uniform_int_distribution<int> d(0, 255);
      test::Fill24(host.Bitmap(), c.w, c.h, [&](int, int) { return RGB{d(rng), d(rng), d(rng)}; });
    } else {
      test::MakePhotoLike(host.Bitmap(), c.w, c.h);
    }
    TIEBitmap want;
    want.Assign(host.Bitmap());
    ReferenceEqualize(want);
    test::RunOn(host, [](TImageEnProc& p) { p.HistAutoEqualize(); });
    EXPECT_TRUE(test::SamePixels(want, host.Bitmap())) << c.w << "x" << c.h;
  }
}

TEST(HistAutoEqualize, ProgressAndNoUndo) {
  struct Case {
    int h;
    std::vector<int> expected;
  };
  // 100 * rows done / (rows - 1 + 0.5): the last row reports above 100.
  const Case cases[] = {{1, {200, 100}}, {3, {40, 80, 120, 100}}, {4, {28, 57, 85, 114, 100}}};
  for (const auto& c : cases) {
    TPlainImageHost host;
    test::MakePhotoLike(host.Bitmap(), 3, c.h);
    const auto run = test::RunOn(host, [](TImageEnProc& p) {
      p.AutoUndo = true;
      p.HistAutoEqualize();
      EXPECT_EQ(p.UndoCount(), 0);
    });
    EXPECT_EQ(run.progress, c.expected) << c.h;
  }
}

}  // namespace
}  // namespace silbrix
