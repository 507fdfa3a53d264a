#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>

#include "TestSupport.h"
#include "SharpenOracle.h"
#include "filters/ShenCastan.h"

namespace silbrix {
namespace {

bool White(const TIEBitmap& e, int x, int y) { return (e.GetScanLine(y)[x >> 3] >> (7 - (x & 7))) & 1; }

std::string Picture(const TIEBitmap& e) {
  std::string s;
  for (int y = 0; y < e.Height(); ++y) {
    for (int x = 0; x < e.Width(); ++x) s += White(e, x, y) ? '.' : '#';
    s += '\n';
  }
  return s;
}

// A bright band on a dark ground: the edges lie on the dark side of each
// step, one line each, and the last row and column 0 are always white.
TEST(EdgeDetectShenCastan, BandGivesOneLineOnTheDarkSideOfEachStep) {
  const int w = 48, h = 24;
  TIEBitmap src;
  test::Fill24(src, w, h, [](int x, int) {
    const int v = (x >= 20 && x < 34) ? 200 : 40;
    return test::RGB{v, v, v};
  });
  TIEBitmap e;
  EdgeDetect_ShenCastan(src, e, 0.035, 0.9, 7, 0, true);
  ASSERT_EQ(e.PixelFormat(), ie1g);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const bool edge = y < h - 1 && (x == 19 || x == 34);
      ASSERT_EQ(!White(e, x, y), edge) << x << "," << y << "\n" << Picture(e);
    }
}

// Wrapping is periodic: a step at the image's own left border is an edge
// against the right border's pixels; column 0 itself stays white.
TEST(EdgeDetectShenCastan, BorderWrapsPeriodically) {
  const int w = 40, h = 20;
  TIEBitmap src;
  test::Fill24(src, w, h, [](int x, int) {
    const int v = x < 20 ? 200 : 40;
    return test::RGB{v, v, v};
  });
  TIEBitmap e;
  EdgeDetect_ShenCastan(src, e, 0.035, 0.9, 7, 0, true);
  EXPECT_FALSE(White(e, 20, 5)) << Picture(e);
  EXPECT_FALSE(White(e, w - 1, 5)) << Picture(e);
  EXPECT_TRUE(White(e, 0, 5));
}

// A chain that snakes through a large image is walked as one long path: no
// recursion depth to exhaust, and splitting the work over threads changes
// nothing.
TEST(EdgeDetectShenCastan, LongChainsAndThreadsGiveTheSameMap) {
  const int w = 700, h = 600;
  TIEBitmap src;
  test::Fill24(src, w, h, [](int x, int y) {
    // Serpentine stripes joined at alternate ends: one boundary of length
    // about w * h / 4.
    const int band = y / 4;
    const bool open = (band % 2 == 0) ? x > w - 8 : x < 8;
    const int v = (band % 2 == 0 || open) ? 220 : 30;
    return test::RGB{v, v / 2, 255 - v};
  });
  TIEBitmap one, three;
  EdgeDetect_ShenCastan(src, one, 0.035, 0.9, 7, 0, true, 1);
  EdgeDetect_ShenCastan(src, three, 0.035, 0.9, 7, 0, true, 3);
  EXPECT_TRUE(test::SamePixels(one, three));
  int edges = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) edges += !White(one, x, y);
  EXPECT_GT(edges, w * h / 8);
}

TEST(EdgeDetectShenCastan, ThinningAndHysteresisOnlyRemoveEdges) {
  TIEBitmap src;
  test::MakePhotoLike(src, 120, 90);
  TIEBitmap full, thin, noHyst;
  EdgeDetect_ShenCastan(src, full, 0.035, 0.9, 7, 0, true);
  EdgeDetect_ShenCastan(src, thin, 0.035, 0.9, 7, 3, true);
  EdgeDetect_ShenCastan(src, noHyst, 0.035, 0.9, 7, 0, false);
  int nFull = 0, nThin = 0, nNoHyst = 0;
  for (int y = 0; y < 90; ++y)
    for (int x = 0; x < 120; ++x) {
      const bool f = !White(full, x, y), t = !White(thin, x, y), n = !White(noHyst, x, y);
      nFull += f, nThin += t, nNoHyst += n;
      EXPECT_TRUE(f || !t) << "thinning added an edge at " << x << "," << y;
      EXPECT_TRUE(f || !n) << "a stricter low threshold added an edge at " << x << "," << y;
    }
  EXPECT_GT(nFull, 0);
  EXPECT_LT(nThin, nFull);
  EXPECT_LE(nNoHyst, nFull);
}

template <class T>
bool SameBits(const std::vector<T>& a, const std::vector<T>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0;
}

// Every stage of the detector against the reference build, bit for bit:
// the smoothed plane, the Laplacian sign, the gradient, both thresholds, the
// chain marks and the edge map, over many sizes, image kinds, settings and
// worker counts.
TEST(EdgeDetectShenCastan, EveryStageMatchesTheReference) {
  struct Setting {
    double ratio, smooth;
    int window, thin;
    bool hyst;
  };
  const Setting settings[] = {{0.035, 0.9, 7, 0, true}, {0.2, 0.5, 3, 2, false}, {0.0, 0.9, 0, 0, true},
                              {1.0, 0.99, 9, 0, true}};
  std::uint32_t seed = 1;
  for (const auto& size : oracle::kSizes)
    for (const auto kind : oracle::kKinds)
      for (const auto& st : settings) {
        TIEBitmap src;
        oracle::MakeImage(src, size.w, size.h, kind, ++seed);
        TIEBitmap want, got;
        TShenCastanTrace tw, tg;
        oracle::EdgeDetect_ShenCastan(src, want, st.ratio, st.smooth, st.window, st.thin, st.hyst, 1, &tw);
        EdgeDetect_ShenCastan(src, got, st.ratio, st.smooth, st.window, st.thin, st.hyst, 1 + static_cast<int>(seed % 3),
                              &tg);
        const std::string at = std::to_string(size.w) + "x" + std::to_string(size.h) + " kind " +
                               std::to_string(static_cast<int>(kind)) + " window " + std::to_string(st.window);
        ASSERT_EQ(tg.nr, tw.nr);
        ASSERT_EQ(tg.nc, tw.nc);
        ASSERT_TRUE(SameBits(tg.S, tw.S)) << at;
        ASSERT_TRUE(SameBits(tg.L, tw.L)) << at;
        ASSERT_TRUE(SameBits(tg.G, tw.G)) << at;
        ASSERT_EQ(std::memcmp(&tg.high, &tw.high, sizeof(double)), 0) << at << " " << tg.high << " " << tw.high;
        ASSERT_EQ(std::memcmp(&tg.low, &tw.low, sizeof(double)), 0) << at;
        ASSERT_TRUE(SameBits(tg.M, tw.M)) << at;
        ASSERT_TRUE(test::SamePixels(got, want)) << at;
      }
}

// The double-precision shortcuts against the extended computation they
// stand for: random values and values built to sit on or next to the
// rounding boundaries the proofs are about.
TEST(EdgeDetectShenCastan, ShortcutsMatchExtendedPrecision) {
  std::mt19937_64 rng(12345);
  auto unit = [&] { return std::uniform_real_distribution<double>(0, 1)(rng); };
  auto sameFloat = [](float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; };

  // Means: sums are multiples of 2^-39 below 49 * 256, counts up to 49.
  for (int n = 0; n < 300000; ++n) {
    const int count = 1 + static_cast<int>(rng() % 49);
    double sum = std::ldexp(static_cast<double>(rng() % (std::uint64_t{49} << 47)), -39);
    if (n % 3 == 0) sum = count * std::nextafter(std::floor(unit() * 256), 0.0);  // just below a whole mean
    const double want = static_cast<double>(static_cast<long double>(sum) / count);
    ASSERT_EQ(shencastan_detail::WindowMean(sum, count), sum == 0 ? 0.0 : want) << sum << " / " << count;
  }

  // Differences: random, then differences placed on a midpoint between two
  // floats and a few units of a double either side, tiny and subnormal ones.
  for (int n = 0; n < 300000; ++n) {
    const double m1 = unit() * 256;
    double m0 = unit() * 256;
    if (n % 2 == 0) {
      const float f = static_cast<float>(unit() * (n % 4 == 0 ? 1e-3 : 200));
      const double mid = (static_cast<double>(f) + static_cast<double>(std::nextafter(f, 1e9f))) / 2;
      m0 = m1 + mid;
      const int off = static_cast<int>(rng() % 41) - 20;
      for (int k = 0; k < std::abs(off); ++k) m0 = std::nextafter(m0, off > 0 ? 1e9 : -1e9);
    } else if (n % 5 == 1) {
      m0 = std::nextafter(m1, 1e9);
      for (int k = static_cast<int>(rng() % 4); k > 0; --k) m0 = std::nextafter(m0, 1e9);
    }
    const float want = static_cast<float>(static_cast<long double>(m0) - m1);
    ASSERT_TRUE(sameFloat(shencastan_detail::Difference(m0, m1), want)) << m0 << " - " << m1;
  }

  // Histogram bins: values next to every bin boundary, for spreads that give
  // an exact and an inexact scale.
  for (const double spread : {255.0, 100.0, 3.7, 1e-3}) {
    const double vmin = -spread / 3;
    const double scale = static_cast<double>(256.0L / (static_cast<long double>(spread) - vmin + vmin + 1));
    for (int k = 0; k <= 256; ++k) {
      const float edge = static_cast<float>(vmin + k / scale);
      for (float g : {edge, std::nextafter(edge, -1e9f), std::nextafter(edge, 1e9f),
                      static_cast<float>(vmin + (k + unit()) / scale)}) {
        if (g < vmin) continue;
        const long long want = std::clamp<long long>(
            static_cast<long long>((static_cast<long double>(g) - vmin) * scale), 0, 255);
        ASSERT_EQ(shencastan_detail::HistogramBin(g, vmin, scale), want) << g << " bin " << k;
      }
    }
  }
}

TEST(EdgeDetectShenCastan, RejectsOtherFormats) {
  TIEBitmap gray(8, 8, ie8g), e;
  EXPECT_THROW(EdgeDetect_ShenCastan(gray, e, 0.035, 0.9, 7, 0, true), std::invalid_argument);
}

}  // namespace
}  // namespace silbrix
