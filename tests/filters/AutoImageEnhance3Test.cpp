#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "filters/AutoImageEnhance3.h"
#include "filters/RecursiveGaussian.h"

namespace silbrix {
namespace {

using LD = long double;

// ---- an independent reference, written from the filter's definition ----

struct RefCoef {
  LD a1, a2, a3, B;
};

// Young and van Vliet's coefficients in their published b0..b3 form, whose
// constants carry six digits: they agree with the filter's to about 1e-5.
RefCoef PublishedCoefficients(LD s) {
  const LD q = s >= 3.556L ? 0.9804L * (s - 3.556L) + 2.5091L : 0.0561L * s * s + 0.5784L * s - 0.2568L;
  const LD b0 = 1.57825L + 2.44413L * q + 1.4281L * q * q + 0.422205L * q * q * q;
  const LD b1 = 2.44413L * q + 2.85619L * q * q + 1.26661L * q * q * q;
  const LD b2 = -(1.4281L * q * q + 1.26661L * q * q * q);
  const LD b3 = 0.422205L * q * q * q;
  return {b1 / b0, b2 / b0, b3 / b0, 1.0L - (b1 + b2 + b3) / b0};
}

// Forward and backward sweep over the line continued by a long run of its
// last value; the backward sweep starts in the steady state far beyond the
// end. This is what a boundary matrix has to reproduce in closed form.
std::vector<LD> RefLine(const std::vector<LD>& x, const RefCoef& c) {
  const std::size_t n = x.size(), tail = 600, total = n + tail;
  std::vector<LD> ext(x);
  ext.resize(total, x.back());
  std::vector<LD> u(total + 3), v(total + 3);
  LD u1 = x[0] / c.B, u2 = u1, u3 = u1;
  for (std::size_t i = 0; i < total; ++i) {
    u[i] = ext[i] + c.a1 * u1 + c.a2 * u2 + c.a3 * u3;
    u3 = u2;
    u2 = u1;
    u1 = u[i];
  }
  LD v1 = c.B * u[total - 1], v2 = v1, v3 = v1;
  for (std::size_t i = total; i-- > 0;) {
    v[i] = c.B * c.B * u[i] + c.a1 * v1 + c.a2 * v2 + c.a3 * v3;
    v3 = v2;
    v2 = v1;
    v1 = v[i];
  }
  v.resize(n);
  return v;
}

using Plane = std::vector<std::vector<LD>>;  // [row][column]

// The filter's own coefficients (checked against the published ones below),
// so that the reference differs from it only in how it treats the ends.
RefCoef RefCoefficients(double s) {
  const TYvVCoefficients c = YvVCoefficients(s);
  return {c.a1, c.a2, c.a3, c.B};
}

Plane RefBlur(const Plane& p, double s, LD m) {
  const RefCoef c = RefCoefficients(s);
  Plane t(p.size());
  for (std::size_t y = 0; y < p.size(); ++y) t[y] = RefLine(p[y], c);
  for (std::size_t x = 0; x < p[0].size(); ++x) {
    std::vector<LD> col(p.size());
    for (std::size_t y = 0; y < p.size(); ++y) col[y] = t[y][x];
    col = RefLine(col, c);
    for (std::size_t y = 0; y < p.size(); ++y) t[y][x] = col[y] + m;
  }
  return t;
}

LD RefOffset(const Plane& p) {
  LD s = 0;
  for (const auto& row : p)
    for (LD v : row) s += v;
  return 0.5L * s / ((p[0].size() - 1) * (p.size() - 1));
}

// The whole operation on a bitmap, in long double throughout.
void RefEnhance(TIEBitmap& bmp, double gamma, int saturation) {
  const int W = bmp.Width(), H = bmp.Height(), Wp = W + 8, Hp = H + 8;
  Plane L0(Hp, std::vector<LD>(Wp, 0.0L));
  std::vector<std::vector<int>> Y(Hp, std::vector<int>(Wp, 0));
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const auto p = test::Pixel(bmp, x, y);
      Y[y][x + 8] = static_cast<int>(0.299L * p.r + 0.587L * p.g + 0.114L * p.b);
      L0[y][x + 8] = Y[y][x + 8] / 255.0L;
    }
  Plane P = L0;
  for (double s : {3.0, 1.5}) {
    const Plane G = RefBlur(P, s, RefOffset(P));
    for (int y = 0; y < Hp; ++y)
      for (int x = 0; x < Wp; ++x) {
        const LD A = P[y][x], g = G[y][x];
        P[y][x] = A + g > 0 ? A * (1 + g) / (A + g) : 0;
      }
  }
  auto table = [](LD e) {
    std::vector<int> t(256);
    for (int i = 0; i < 256; ++i) t[i] = static_cast<int>(std::nearbyintl(255 * std::pow(i / 255.0L, e)));
    return t;
  };
  std::vector<int> t22 = table(1 / 2.2L), tg = table(1 / static_cast<LD>(gamma));
  t22[0] = 1;
  const LD k = saturation / 100.0L;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const auto p = test::Pixel(bmp, x, y);
      const LD ratio = P[y][x + 8] * 255 / t22[Y[y][x + 8]];
      auto restore = [&](int v) { return tg[std::clamp(static_cast<int>(t22[v] * ratio), 0, 255)]; };
      const LD r = restore(p.r), g = restore(p.g), b = restore(p.b);
      const LD lum = 0.3L * r + 0.59L * g + 0.11L * b;
      auto out = [&](LD c) { return static_cast<std::uint8_t>(std::clamp(std::nearbyintl((c - lum) * k + lum), 0.0L, 255.0L)); };
      bmp.Row24(y)[x] = TRGB{out(b), out(g), out(r)};
    }
}

// ---- helpers ----

struct Host {
  TPlainImageHost host;
  TImageEnProc proc{&host};
  explicit Host(const std::function<void(TIEBitmap&)>& make) { make(host.Bitmap()); }
  TIEBitmap& Image() { return host.Bitmap(); }
};

void Colourful(TIEBitmap& bmp, int w, int h) {
  test::Fill24(bmp, w, h, [&](int x, int y) {
    const int dark = (x < w / 3) ? 4 : 1;  // a shadow region on the left
    return test::RGB{(37 * x + 11 * y) % 256 / dark, (19 * x * y + 60) % 256 / dark, (90 + 7 * x - 13 * y + 512) % 256 / dark};
  });
}

// ---- tests ----

TEST(AutoImageEnhance3, InvalidGammaRaisesBeforeAnyChange) {
  for (double gamma : {0.0, -0.35, std::numeric_limits<double>::quiet_NaN()}) {
    Host run([](TIEBitmap& b) { test::MakePhotoLike(b, 12, 9); });
    TIEBitmap before;
    before.Assign(run.Image());
    run.proc.AutoUndo = true;
    try {
      run.proc.AutoImageEnhance3(gamma, 85);
      ADD_FAILURE() << "no error for gamma " << gamma;
    } catch (const EIEException& e) {
      EXPECT_STREQ(e.what(), "Invalid Gamma value");
    }
    EXPECT_TRUE(test::SamePixels(before, run.Image()));
    EXPECT_EQ(run.proc.UndoCount(), 0);
  }
}

TEST(AutoImageEnhance3, LumaTruncatesTheExtendedSum) {
  for (int v = 0; v < 256; ++v) {
    const bool below = v == 63 || v == 126 || v == 215 || v == 229 || v == 252;
    EXPECT_EQ(EnhanceLuma(v, v, v), below ? v - 1 : v) << v;
  }
  EXPECT_EQ(EnhanceLuma(255, 0, 0), 76);
  EXPECT_EQ(EnhanceLuma(0, 255, 0), 149);
  EXPECT_EQ(EnhanceLuma(0, 0, 255), 29);
}

// The row form of the luma against the extended sum for every colour, in
// rows that cross its chunks and, once per red, start and end mid-chunk.
TEST(AutoImageEnhance3, LumaRowMatchesTheExtendedSumForEveryColour) {
  std::vector<TRGB> row(65536);
  std::vector<std::uint8_t> y(row.size()), part(row.size());
  for (int r = 0; r < 256; ++r) {
    for (int i = 0; i < 65536; ++i) row[i] = TRGB{static_cast<std::uint8_t>(i & 255), static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(r)};
    EnhanceLumaRow(row.data(), y.data(), 65536);
    EnhanceLumaRow(row.data() + 1, part.data() + 1, 65533);
    for (int i = 0; i < 65536; ++i) {
      const TRGB& p = row[i];
      const std::uint8_t want = EnhanceLuma(p.r, p.g, p.b);
      ASSERT_EQ(y[i], want) << int(p.r) << "," << int(p.g) << "," << int(p.b);
      if (i >= 1 && i < 65534) {
        ASSERT_EQ(part[i], want) << "part " << i;
      }
    }
  }
}

// The line filter's samples of the luma bytes against their defining
// extended product, every byte, in rows of several lengths so that the
// vector body and its tail both see each value.
TEST(AutoImageEnhance3, LumaFloatsAreTheExtendedQuotients) {
  std::vector<std::uint8_t> y(256 + 7);
  for (std::size_t i = 0; i < y.size(); ++i) y[i] = static_cast<std::uint8_t>(i * 151 % 256);
  for (const int n : {1, 7, 64, 255, 256, 263}) {
    std::vector<float> out(static_cast<std::size_t>(n));
    for (int start = 0; start + n <= static_cast<int>(y.size()); start += n > 8 ? 7 : 1) {
      EnhanceLumaFloats(y.data() + start, out.data(), n);
      for (int i = 0; i < n; ++i) {
        const int v = y[static_cast<std::size_t>(start + i)];
        ASSERT_EQ(out[static_cast<std::size_t>(i)], static_cast<float>(v * (1.0L / 255.0L))) << v << " n=" << n;
      }
    }
  }
}

// The fast paths of the colour step against the extended expressions: for
// the saturation a share of all colours (every blue residue shows up for
// each red and green; a sixteenth for the two strengths the program uses),
// including strengths whose rational results hit exact halves often and the
// largest one the integer form takes; for the restoration index every luma
// and channel value with samples that hit integers.
TEST(AutoImageEnhance3, ColourFastPathsMatchExtendedArithmetic) {
  const std::pair<int, int> strengths[] = {{85, 16}, {80, 16}, {0, 64}, {100, 64}, {50, 64}, {137, 64}, {-40, 64}, {10000, 256}};
  for (auto [saturation, stride] : strengths) {
    const TEnhanceColour colour(0.35, saturation);
    std::vector<int> bad(2, 0);
    std::vector<std::thread> pool;
    for (int t = 0; t < 2; ++t)
      pool.emplace_back([&, t, stride = stride] {
        for (int r = t; r < 256; r += 2)
          for (int g = 0; g < 256; ++g)
            for (int b = (r + g) % stride; b < 256; b += stride)
              for (int ch = 0; ch < 3; ++ch) bad[t] += colour.Saturate(r, g, b, ch) != colour.SaturateExact(r, g, b, ch);
      });
    for (auto& th : pool) th.join();
    EXPECT_EQ(bad[0] + bad[1], 0) << saturation;
  }
  const TEnhanceColour colour(0.35, 85);
  std::vector<float> samples = {0.0f, 1.0f, 0.5f, 1e-7f};
  for (int i = 0; i < 256; ++i) samples.push_back(static_cast<float>(i * (1.0L / 255.0L)));
  std::mt19937 rng(4);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  for (int i = 0; i < 40; ++i) samples.push_back(unit(rng));
  int bad = 0;
  for (float L2 : samples)
    for (int Y = 0; Y < 256; ++Y)
      for (int v = 0; v < 256; ++v) bad += colour.Index(v, L2, Y) != colour.IndexExact(v, L2, Y);
  EXPECT_EQ(bad, 0);
  EXPECT_EQ(colour.T22()[0], 1);
  EXPECT_EQ(colour.Tg()[0], 0);
  EXPECT_EQ(colour.Tg()[255], 255);
}

// The row form of the colour step against the extended expressions, pixel
// by pixel: random colours and grays, new lumas that make the restoration
// products integral (L2 = Y / 255 on grays) or land anywhere, strengths that
// hit exact halves often, and row lengths around the chunk size.
TEST(AutoImageEnhance3, ColourRowMatchesExtendedArithmetic) {
  std::mt19937 rng(12);
  std::uniform_real_distribution<float> unit(0.0f, 1.3f);
  for (int saturation : {85, 80, 50, 100, 0, -40, 20000}) {
    const TEnhanceColour colour(0.35, saturation);
    for (int n : {1, 63, 64, 200, 4099}) {
      std::vector<TRGB> px(n);
      std::vector<float> l2(n);
      std::vector<std::uint8_t> luma(n);
      for (int i = 0; i < n; ++i) {
        const int v = static_cast<int>(rng() % 256);
        px[i] = rng() % 4 == 0 ? TRGB{std::uint8_t(v), std::uint8_t(v), std::uint8_t(v)}
                               : TRGB{std::uint8_t(rng() % 256), std::uint8_t(rng() % 256), std::uint8_t(rng() % 256)};
        const int Y = EnhanceLuma(px[i].r, px[i].g, px[i].b);
        luma[i] = static_cast<std::uint8_t>(Y);
        l2[i] = rng() % 3 == 0 ? static_cast<float>((rng() % 256) * (1.0L / 255.0L)) : rng() % 50 == 0 ? 0.0f : unit(rng);
      }
      std::vector<TRGB> got = px;
      colour.ApplyRow(got.data(), l2.data(), luma.data(), n);
      for (int i = 0; i < n; ++i) {
        const int Y = EnhanceLuma(px[i].r, px[i].g, px[i].b);
        const int r = colour.Tg()[colour.IndexExact(px[i].r, l2[i], Y)];
        const int g = colour.Tg()[colour.IndexExact(px[i].g, l2[i], Y)];
        const int b = colour.Tg()[colour.IndexExact(px[i].b, l2[i], Y)];
        const int want[3] = {colour.SaturateExact(r, g, b, 0), colour.SaturateExact(r, g, b, 1), colour.SaturateExact(r, g, b, 2)};
        ASSERT_EQ(got[i].r, want[0]) << saturation << " n " << n << " at " << i;
        ASSERT_EQ(got[i].g, want[1]) << saturation << " n " << n << " at " << i;
        ASSERT_EQ(got[i].b, want[2]) << saturation << " n " << n << " at " << i;
      }
    }
  }
}

// The row form of the colour step against the extended expressions on the
// inputs its quick decisions must tell apart, in rows whose lengths end at
// every kind of chunk tail and start off alignment: restoration products
// on an integer and a few float steps either side of one, lumas far past
// either end and black pixels (the clamps, and T22[0] = 1), and random
// colours at strengths whose sums often land on exact halves, at the
// strengths the program uses, at the ends of the float-exact range (300,
// -200), beyond it (1000) and outside the integer form (20000).
TEST(AutoImageEnhance3, ColourRowDecidesEdgeCasesLikeTheExtendedExpressions) {
  enum Kind { kNearInteger, kClamps, kRandom };
  const struct {
    const char* name;
    int saturation;
    Kind kind;
  } cases[] = {
      {"near-integer products", 85, kNearInteger}, {"near-integer, no saturation", 0, kNearInteger},
      {"clamps", 85, kClamps},                     {"clamps, strong", 300, kClamps},
      {"random 80", 80, kRandom},                  {"random 85", 85, kRandom},
      {"random 100", 100, kRandom},                {"random 0", 0, kRandom},
      {"halves 50", 50, kRandom},                  {"halves 137", 137, kRandom},
      {"negative -200", -200, kRandom},            {"strong 300", 300, kRandom},
      {"beyond float 1000", 1000, kRandom},        {"not integer 20000", 20000, kRandom},
  };
  const float extremes[] = {0.0f, -0.0f, 1e-40f, -1e-30f, -0.25f, 1.0f, 1.3f, 7.0f, 1e30f, std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity()};
  std::mt19937 rng(20);
  auto byte = [&rng] { return static_cast<std::uint8_t>(rng() % 256); };
  for (const auto& c : cases) {
    const TEnhanceColour colour(0.35, c.saturation);
    const auto& t22 = colour.T22();
    int nearInteger = 0, total = 0;
    for (int n : {1, 2, 21, 22, 42, 43, 63, 64, 65, 130, 1001}) {
      std::vector<TRGB> px(n + 1);
      std::vector<float> l2(n + 1);
      std::vector<std::uint8_t> luma(n + 1);
      for (int i = 1; i <= n; ++i) {
        px[i] = TRGB{byte(), byte(), byte()};
        luma[i] = EnhanceLuma(px[i].r, px[i].g, px[i].b);
        l2[i] = static_cast<float>(std::uniform_real_distribution<double>(0.0, 1.2)(rng));
        if (c.kind == kNearInteger) {
          // L2 that makes T22[red] x ratio an integer k, moved by up to
          // four float steps.
          const int k = 1 + static_cast<int>(rng() % 256);
          float l = static_cast<float>(static_cast<double>(k) * t22[luma[i]] / (255.0 * t22[px[i].r]));
          for (int step = static_cast<int>(rng() % 9) - 4; step != 0; step += step > 0 ? -1 : 1)
            l = std::nextafter(l, step > 0 ? 2.0f : 0.0f);
          l2[i] = l;
          const double p = t22[px[i].r] * (static_cast<double>(l) * 255.0 / t22[luma[i]]);
          nearInteger += std::abs(p - std::nearbyint(p)) < 0x1p-14 && p > 0.5 && p < 256.5;
        } else if (c.kind == kClamps) {
          if (rng() % 3 == 0) px[i] = rng() % 2 ? TRGB{0, 0, 0} : TRGB{0, 0, byte()};
          luma[i] = EnhanceLuma(px[i].r, px[i].g, px[i].b);
          l2[i] = extremes[rng() % std::size(extremes)];
        }
      }
      std::vector<TRGB> got = px;
      colour.ApplyRow(got.data() + 1, l2.data() + 1, luma.data() + 1, n);
      for (int i = 1; i <= n; ++i) {
        const int Y = luma[i];
        const int r = colour.Tg()[colour.IndexExact(px[i].r, l2[i], Y)];
        const int g = colour.Tg()[colour.IndexExact(px[i].g, l2[i], Y)];
        const int b = colour.Tg()[colour.IndexExact(px[i].b, l2[i], Y)];
        const int want[3] = {colour.SaturateExact(r, g, b, 0), colour.SaturateExact(r, g, b, 1), colour.SaturateExact(r, g, b, 2)};
        const int have[3] = {got[i].r, got[i].g, got[i].b};
        for (int ch = 0; ch < 3; ++ch) {
          ASSERT_EQ(have[ch], want[ch]) << c.name << ", n " << n << " at " << i << " channel " << ch << ": " << int(px[i].r) << ","
                                        << int(px[i].g) << "," << int(px[i].b) << " Y " << Y << " L2 " << l2[i];
        }
      }
      total += n;
    }
    if (c.kind == kNearInteger) {
      EXPECT_GT(nearInteger, total / 2) << c.name << ": the samples miss the integers";
    }
  }
}

// The row combine against the per-sample extended one, bit for bit, on
// samples as the filter meets them and on arbitrary floats of either sign.
TEST(AutoImageEnhance3, CombineRowMatchesTheExtendedSample) {
  std::mt19937 rng(8);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  for (int kind = 0; kind < 3; ++kind) {
    const int n = 200003;
    std::vector<float> a(n), g(n);
    for (int i = 0; i < n; ++i) {
      if (kind == 0) {  // luma-like A, blurred g plus an offset
        a[i] = static_cast<float>((rng() % 256) * (1.0L / 255.0L));
        g[i] = unit(rng) * 1.2f + 0.05f;
      } else if (kind == 1) {  // zeros, ones, tiny and negative offsets
        const float pick[] = {0.0f, -0.0f, 1.0f, 1e-30f, -1e-30f, std::numeric_limits<float>::denorm_min(), -1.0f};
        a[i] = rng() % 3 == 0 ? pick[rng() % 7] : unit(rng);
        g[i] = rng() % 3 == 0 ? pick[rng() % 7] : unit(rng) * 2.0f - 1.0f;
      } else {  // any magnitude
        a[i] = std::ldexp(unit(rng), static_cast<int>(rng() % 200) - 130) * (rng() % 5 == 0 ? -1.0f : 1.0f);
        g[i] = std::ldexp(unit(rng), static_cast<int>(rng() % 200) - 130) * (rng() % 3 == 0 ? -1.0f : 1.0f);
      }
    }
    std::vector<float> got = g;
    EnhanceCombineRow(a.data(), got.data(), n);
    for (int i = 0; i < n; ++i) {
      const float want = EnhanceCombine(a[i], g[i]);
      ASSERT_EQ(std::memcmp(&want, &got[i], sizeof want), 0) << kind << ": A " << a[i] << " g " << g[i] << " want " << want << " got " << got[i];
    }
  }
}

TEST(AutoImageEnhance3, CombineKeepsWhiteAndBlack) {
  for (float g : {-0.5f, 1e-7f, 0.01f, 0.2f, 0.5f, 1.0f, 3.0f, 1e6f}) EXPECT_EQ(EnhanceCombine(1.0f, g), 1.0f) << g;
  EXPECT_EQ(EnhanceCombine(0.0f, 0.0f), 0.0f);
  EXPECT_EQ(EnhanceCombine(0.2f, -0.3f), 0.0f);
  EXPECT_EQ(EnhanceCombine(0.0f, 0.4f), 0.0f);
}

// The closed-form end of line against a long constant continuation, and the
// impulse response against the Gaussian it approximates.
TEST(RecursiveGaussian, MatchesLongContinuationAndGaussianMoments) {
  for (double s : {3.0, 1.5}) {
    const TYvVCoefficients c = YvVCoefficients(s);
    const RefCoef pub = PublishedCoefficients(s);
    EXPECT_NEAR(c.a1, pub.a1, 1e-5);
    EXPECT_NEAR(c.a2, pub.a2, 1e-5);
    EXPECT_NEAR(c.a3, pub.a3, 1e-5);
    EXPECT_NEAR(c.B, pub.B, 1e-5);
    const RefCoef r = RefCoefficients(s);
    // A ramp that ends high, so the end of each line matters.
    const int w = 29, h = 17;
    std::vector<float> src(w * h), dst(w * h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) src[y * w + x] = ((x * 7 + y * 3) % 11) / 10.0f + (x > 24 ? 0.8f : 0.0f);
    const TFloatPlane in{src.data(), static_cast<std::size_t>(w), w, h}, out{dst.data(), static_cast<std::size_t>(w), w, h};
    YvVRows(c, in, out, 0, h);
    for (int y = 0; y < h; ++y) {
      std::vector<LD> line(src.begin() + y * w, src.begin() + (y + 1) * w);
      const auto ref = RefLine(line, r);
      for (int x = 0; x < w; ++x) ASSERT_NEAR(dst[y * w + x], ref[x], 2e-6) << "row " << y << " x " << x;
    }
    // Columns: the same filter down each column, plus the offset.
    std::vector<float> cols = src;
    const TFloatPlane cp{cols.data(), static_cast<std::size_t>(w), w, h};
    YvVColumns(c, cp, 0, w, 0.25);
    for (int x = 0; x < w; ++x) {
      std::vector<LD> line(h);
      for (int y = 0; y < h; ++y) line[y] = src[y * w + x];
      const auto ref = RefLine(line, r);
      for (int y = 0; y < h; ++y) ASSERT_NEAR(cols[y * w + x], ref[y] + 0.25L, 2e-6) << "col " << x << " y " << y;
    }
    // Impulse response: unit sum, and a width near s (this third-order
    // approximation is known to run about 10 % wide at small scales).
    std::vector<LD> delta(201, 0.0L);
    delta[100] = 1;
    const auto resp = RefLine(delta, r);
    LD sum = 0, var = 0;
    for (int i = 0; i < 201; ++i) {
      sum += resp[i];
      var += resp[i] * (i - 100) * (i - 100);
    }
    EXPECT_NEAR(sum, 1.0L, 1e-9);
    EXPECT_NEAR(std::sqrt(var), 1.1 * s, 0.05 * s);
  }
}

TEST(AutoImageEnhance3, MatchesReferenceOnSmallFixtures) {
  struct Case {
    int w, h;
    double gamma;
    int saturation;
  };
  const Case cases[] = {{23, 17, 0.35, 85}, {23, 17, 0.35, 80}, {5, 31, 0.8, 120}, {1, 1, 0.35, 85}, {2, 3, 1.0, 100}};
  for (const Case& c : cases) {
    Host run([&](TIEBitmap& b) { Colourful(b, c.w, c.h); });
    TIEBitmap expected;
    expected.Assign(run.Image());
    RefEnhance(expected, c.gamma, c.saturation);
    run.proc.AutoImageEnhance3(c.gamma, c.saturation);
    int off = 0;
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) {
        const auto a = test::Pixel(run.Image(), x, y), e = test::Pixel(expected, x, y);
        const std::pair<int, int> channels[] = {{a.r, e.r}, {a.g, e.g}, {a.b, e.b}};
        for (auto [got, want] : channels) {
          ASSERT_LE(std::abs(got - want), 1) << c.w << "x" << c.h << " at " << x << "," << y;
          off += got != want;
        }
      }
    EXPECT_LE(off, c.w * c.h * 3 / 50) << c.w << "x" << c.h;
  }
}

TEST(AutoImageEnhance3, BlackStaysBlackAndGrayStaysGray) {
  Host black([](TIEBitmap& b) { test::Fill24(b, 14, 6, [](int, int) { return test::RGB{0, 0, 0}; }); });
  black.proc.AutoImageEnhance3(0.35, 85);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 14; ++x) {
      const auto p = test::Pixel(black.Image(), x, y);
      ASSERT_EQ(p.r + p.g + p.b, 0);
    }
  Host gray([](TIEBitmap& b) { test::Fill24(b, 40, 30, [](int x, int y) { const int v = (x * 13 + y * 7) % 256; return test::RGB{v, v, v}; }); });
  gray.proc.AutoImageEnhance3(0.35, 80);
  int changed = 0;
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) {
      const auto p = test::Pixel(gray.Image(), x, y);
      ASSERT_EQ(p.r, p.g);
      ASSERT_EQ(p.g, p.b);
      changed += p.r != (x * 13 + y * 7) % 256;
    }
  EXPECT_GT(changed, 0);
}

// Saturation 100 is the identity on the restored colours and 0 turns each
// into its rounded luma, so the two runs pin each other down.
TEST(AutoImageEnhance3, SaturationFullAndNone) {
  Host full([](TIEBitmap& b) { test::MakePhotoLike(b, 31, 19, 3); });
  Host none([](TIEBitmap& b) { test::MakePhotoLike(b, 31, 19, 3); });
  full.proc.AutoImageEnhance3(0.35, 100);
  none.proc.AutoImageEnhance3(0.35, 0);
  for (int y = 0; y < 19; ++y)
    for (int x = 0; x < 31; ++x) {
      const auto f = test::Pixel(full.Image(), x, y), n = test::Pixel(none.Image(), x, y);
      const int lum = static_cast<int>(std::nearbyint(0.3 * f.r + 0.59 * f.g + 0.11 * f.b));
      ASSERT_EQ(n.r, lum);
      ASSERT_EQ(n.g, lum);
      ASSERT_EQ(n.b, lum);
    }
}

TEST(AutoImageEnhance3, SelectionIsProcessedOnItsOwn) {
  Host run([](TIEBitmap& b) { test::MakePhotoLike(b, 40, 30, 5); });
  TIEBitmap before;
  before.Assign(run.Image());
  run.host.Select(7, 4, 25, 20);
  run.proc.AutoImageEnhance3(0.35, 85);
  Host alone([&](TIEBitmap& b) {
    b.Allocate(19, 17, ie24RGB);
    b.CopyRectFrom(before, 7, 4, 0, 0, 19, 17);
  });
  alone.proc.AutoImageEnhance3(0.35, 85);
  int inside = 0;
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) {
      const bool in = x >= 7 && x <= 25 && y >= 4 && y <= 20;
      const auto got = test::Pixel(run.Image(), x, y);
      const auto want = in ? test::Pixel(alone.Image(), x - 7, y - 4) : test::Pixel(before, x, y);
      ASSERT_EQ(got.r, want.r) << x << "," << y;
      ASSERT_EQ(got.g, want.g) << x << "," << y;
      ASSERT_EQ(got.b, want.b) << x << "," << y;
      if (in) inside += got.r != test::Pixel(before, x, y).r;
    }
  EXPECT_GT(inside, 0);
}

// Every thread count gives the pixels of one thread. The wide image's bands
// are wide and tall enough to be split: with more threads than cores, some
// finish their band while others still have hundreds of rows left and take
// over the right half of those (several times over).
TEST(AutoImageEnhance3, ThreadCountDoesNotChangeTheResult) {
  struct Case {
    int w, h, seed;
    std::vector<int> threads;
  };
  for (const Case& c : {Case{157, 93, 9, {2, 3, 7}}, Case{3720, 260, 5, {2, 7}}}) {
    Host one([&](TIEBitmap& b) { test::MakePhotoLike(b, c.w, c.h, c.seed); });
    one.proc.Threads = 1;
    one.proc.AutoImageEnhance3(0.35, 85);
    for (int threads : c.threads) {
      Host run([&](TIEBitmap& b) { test::MakePhotoLike(b, c.w, c.h, c.seed); });
      run.proc.Threads = threads;
      run.proc.AutoImageEnhance3(0.35, 85);
      EXPECT_TRUE(test::SamePixels(one.Image(), run.Image())) << c.w << "x" << c.h << ", " << threads << " threads";
    }
  }
}

// Eleven sweeps of H + 8 rows each, eight points a sweep, falling within the
// backward half of each vertical pass, then 100 from the finish.
TEST(AutoImageEnhance3, ProgressClimbsByEightPerSweep) {
  Host run([](TIEBitmap& b) { test::MakePhotoLike(b, 6, 4); });
  std::vector<int> seen;
  run.proc.OnProgress = [&](TImageEnProc&, int p) { seen.push_back(p); };
  run.proc.AutoImageEnhance3(0.35, 85);
  const int rows = 12;
  ASSERT_EQ(seen.size(), 11u * rows + 1);
  for (int sweep = 0; sweep < 11; ++sweep) {
    const bool backward = sweep == 3 || sweep == 7;
    const int first = seen[sweep * rows], last = seen[sweep * rows + rows - 1];
    EXPECT_EQ(backward ? last : first, 8 * sweep) << sweep;
    EXPECT_EQ(backward ? first : last, 8 * sweep + 8) << sweep;
  }
  EXPECT_EQ(seen.back(), 100);
}

// Whole-operation fingerprints taken from the first, plain long double build
// of the filter: every later fast path must leave each output bit as it was.
// The rough image mixes saturated colours, noise, pure black runs wider than
// the blur and hard edges; the photo-like one is the benchmark's kind.
std::uint64_t Fingerprint(const TIEBitmap& bmp) {
  std::uint64_t h = 1469598103934665603ull;
  for (int y = 0; y < bmp.Height(); ++y) {
    const TRGB* row = bmp.Row24(y);
    for (int x = 0; x < bmp.Width(); ++x)
      for (std::uint8_t v : {row[x].b, row[x].g, row[x].r}) h = (h ^ v) * 1099511628211ull;
  }
  return h;
}

void Rough(TIEBitmap& bmp, int w, int h) {
  std::mt19937 rng(11);
  test::Fill24(bmp, w, h, [&](int x, int y) {
    if ((x / 97 + y / 61) % 3 == 0) return test::RGB{0, 0, 0};
    if ((x + 2 * y) % 53 < 3) return test::RGB{255, 255, 255};
    const int v = static_cast<int>(rng() % 256);
    return test::RGB{v, static_cast<int>(rng() % 256) * (x % 7 != 0), (v * 3 + y) % 256};
  });
}

TEST(AutoImageEnhance3, OutputBitsAreFrozen) {
  struct Case {
    bool rough;
    int w, h;
    double gamma;
    int saturation;
    std::uint64_t hash;
  };
  const Case cases[] = {
      {false, 600, 400, 0.35, 85, 6635617673398866176ull},
      {true, 600, 400, 0.35, 80, 7552538214137072461ull},
      {true, 331, 57, 0.6, 130, 1144796956451997792ull},
      {false, 1, 1, 0.35, 85, 8871867307836457690ull},
  };
  // One thread and three take different routes through the passes.
  for (int threads : {1, 3})
    for (const Case& c : cases) {
      Host run([&](TIEBitmap& b) {
        if (c.rough)
          Rough(b, c.w, c.h);
        else
          test::MakePhotoLike(b, c.w, c.h, 21);
      });
      run.proc.Threads = threads;
      run.proc.AutoImageEnhance3(c.gamma, c.saturation);
      EXPECT_EQ(Fingerprint(run.Image()), c.hash) << c.w << "x" << c.h << (c.rough ? " rough" : " photo") << ", " << threads << " threads";
    }
}

}  // namespace
}  // namespace silbrix
