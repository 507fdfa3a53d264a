#include "filters/AutoImageEnhance3.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "core/Parallel.h"
#include "core/TImageEnProc.h"
#include "filters/FilterRow.h"
#include "filters/RecursiveGaussian.h"

namespace silbrix {

namespace {

// Width of the black border on the left and height of the one at the bottom.
constexpr int kBorder = 8;

#if SILBRIX_VECTOR_TYPES
#pragma GCC diagnostic ignored "-Wpsabi"  // the vector helpers are all inlined
constexpr int kLanes = 8;  // two AVX2 vectors, or one AVX-512 vector
typedef double V8 __attribute__((vector_size(8 * kLanes)));
typedef float F8 __attribute__((vector_size(4 * kLanes)));
typedef std::int64_t M8 __attribute__((vector_size(8 * kLanes)));
typedef std::int32_t I8 __attribute__((vector_size(4 * kLanes)));
typedef std::uint32_t U8 __attribute__((vector_size(4 * kLanes)));
#endif

struct LumaTables {
  // The extended products, exactly as the per-pixel sum forms them.
  std::array<long double, 256> r{}, g{}, b{};
  // The same products rounded to double, for the fast path.
  std::array<double, 256> rd{}, gd{}, bd{};
  LumaTables() {
    for (int i = 0; i < 256; ++i) {
      r[i] = 0.299L * i;
      g[i] = 0.587L * i;
      b[i] = 0.114L * i;
      rd[i] = static_cast<double>(r[i]);
      gd[i] = static_cast<double>(g[i]);
      bd[i] = static_cast<double>(b[i]);
    }
  }
  int Exact(int R, int G, int B) const {
    const long double y = r[R] + g[G] + b[B];
    return static_cast<int>(std::clamp(y, 0.0L, 255.0L));
  }
  // The double sum is within 1e-12 of the extended one; only where it lies
  // near an integer can the truncations differ, and there the extended sum
  // decides. Gray pixels always land there.
  int operator()(int R, int G, int B) const {
    const double y = rd[R] + gd[G] + bd[B];
    const int i = static_cast<int>(y);  // y >= 0
    const double f = y - i;
    if (f > 1e-7 && f < 1.0 - 1e-7 && i < 255) return i;
    return Exact(R, G, B);
  }
};

const LumaTables& Luma() {
  static const LumaTables t;
  return t;
}

// Adds a stored float to a double sum as the extended unit does: the exact
// sum rounded to 64 bits, then to 53. When the float is no smaller than
// 2^-38 times the sum, the exact sum fits in 64 bits and a plain double
// addition rounds identically; otherwise take the extended route.
inline void AddStored(double& S, float v) {
  if (v == 0.0f) return;
  const double dv = v;
  if (std::fabs(dv) >= std::fabs(S) * 0x1p-38)
    S += dv;
  else
    S = static_cast<double>(static_cast<long double>(S) + dv);
}

double SumPlane(const TFloatPlane& p) {
  double S = 0.0;
  for (int y = 0; y < p.height; ++y) {
    const float* row = p.Row(y);
    for (int x = 0; x < p.width; ++x) AddStored(S, row[x]);
  }
  return S;
}

// m = 0.5 x S / ((W' - 1) x (H' - 1)). Though described as half the mean,
// the divisor is (W' - 1)(H' - 1), not W' H'; that is the offset the filter
// has always used, so it stays.
double Offset(double S, const TFloatPlane& p) {
  const long double cells = static_cast<long double>(static_cast<std::int64_t>(p.width - 1) * (p.height - 1));
  return static_cast<double>(0.5L * S / cells);
}

struct Planes {
  std::unique_ptr<float[]> mem;
  TFloatPlane plane;
  Planes(int w, int h) : mem(new float[static_cast<std::size_t>(w) * static_cast<std::size_t>(h)]) {
    plane = TFloatPlane{mem.get(), static_cast<std::size_t>(w), w, h};
  }
};

// Progress: eight points per finished sweep plus Trunc(row / (rows - 1) *
// 0.09 * 100) within it (row / rows in the last sweep), 0.09 a double, sent
// for every row even when it repeats. Rows of a sweep run in parallel bands,
// so each sweep's reports go out in row order once the sweep has finished.
// The progress of the whole operation: eleven sweeps over the padded rows,
// each sending one value per row (without the change test): the luma, then
// per scale the rows, the forward and the backward column sweep and the
// combine, then the colour step, whose second sweep ends on the full count.
// The passes move the sweeps on as their pieces finish, so the values go out
// while the work runs, always in this order and from the calling thread.
class SweepProgress {
 public:
  static constexpr int kSweeps = 11;
  SweepProgress(TImageEnProc& proc, int rows) : proc_(proc), rows_(rows) {}
  // Sends every value up to `rows` rows into sweep `sweep` (rows beyond the
  // sweep's end carry into the following sweeps).
  void To(int sweep, long long rows) {
    const long long end = std::min(static_cast<long long>(sweep) * rows_ + rows, static_cast<long long>(kSweeps) * rows_);
    if (!proc_.OnProgress) {
      sent_ = std::max(sent_, end);
      return;
    }
    for (; sent_ < end; ++sent_) {
      const int s = static_cast<int>(sent_ / rows_), i = static_cast<int>(sent_ % rows_);
      const bool backward = s == 3 || s == 7, last = s == kSweeps - 1;
      const long double div = last ? rows_ : rows_ - 1;
      const int row = backward ? rows_ - 1 - i : i;
      proc_.DoProgress(8 * s + static_cast<int>(row / div * 0.09 * 100));
    }
  }
  // Sends the rest of the sweeps before `sweep`.
  void Through(int sweep) { To(sweep, 0); }

 private:
  TImageEnProc& proc_;
  int rows_;
  long long sent_ = 0;
};

std::array<std::uint8_t, 256> PowerTable(long double exponent) {
  std::array<std::uint8_t, 256> t{};
  for (int i = 0; i < 256; ++i) {
    const long double v = std::nearbyintl(255.0L * std::pow(static_cast<long double>(i) / 255.0L, exponent));
    t[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(std::clamp(v, 0.0L, 255.0L));
  }
  return t;
}

}  // namespace

TEnhanceColour::TEnhanceColour(double Gamma, int Saturation)
    : t22_(PowerTable(1.0L / 2.2L)),
      tg_(PowerTable(1.0L / static_cast<long double>(Gamma))),
      k_(static_cast<double>(static_cast<long double>(Saturation) / 100.0L)),
      integer_(Saturation >= -10000 && Saturation <= 10000),
      saturation_(Saturation) {
  t22_[0] = 1;  // the divisor of the ratio is never 0
  for (std::size_t i = 0; i < 256; ++i) t22d_[i] = t22_[i];
  // 10000 (d k + Y) with k = S / 100, per channel and source channel:
  // red d = 0.7 R - 0.59 G - 0.11 B, green d = -0.3 R + 0.41 G - 0.11 B,
  // blue d = -0.3 R - 0.59 G + 0.89 B, and Y = 0.3 R + 0.59 G + 0.11 B.
  const std::int32_t S = integer_ ? Saturation : 0;
  const std::int32_t coef[3][3] = {{70 * S + 3000, 5900 - 59 * S, 1100 - 11 * S},
                                   {3000 - 30 * S, 41 * S + 5900, 1100 - 11 * S},
                                   {3000 - 30 * S, 5900 - 59 * S, 89 * S + 1100}};
  for (int i = 0; i < 256; ++i) {
    const std::size_t j = static_cast<std::size_t>(i);
    x_[0][j] = 0.3L * i;
    x_[1][j] = 0.59L * i;
    x_[2][j] = 0.11L * i;
    x_[3][j] = 0.7L * i;
    x_[4][j] = 0.41L * i;
    x_[5][j] = 0.89L * i;
    for (std::size_t ch = 0; ch < 3; ++ch)
      for (std::size_t src = 0; src < 3; ++src) {
        n_[ch][src][j] = coef[ch][src] * i;
        ng_[ch][src][j] = coef[ch][src] * tg_[j];
      }
  }
}

// ratio = (L2 x 255) / T22[Y] is formed in extended precision and stored as
// a double; the double division gives the same double. L2 x 255 is exact in
// either precision (24 + 8 bits), so the question is only whether rounding
// the exact quotient q first to 64 bits and then to 53 can differ from
// rounding it to 53 bits at once. That needs the 64-bit rounding to land on
// a midpoint m between adjacent doubles that q itself is not on. Scaled so
// that m = j 2^-F with j an odd 54-bit integer, q - m is a nonzero multiple
// of 2^-F / T22[Y], at least 2^-54 / 255 > 2^-62 relative to m: farther than
// the 2^-64 the 64-bit rounding can move q. So it never lands on m.
//
// T22[v] x ratio is exact in extended precision (8 + 53 bits); in double it
// rounds. Rounding is monotonic and integers are doubles, so when the double
// product p lies strictly between the integers n and n + 1, the exact one
// lies in [n, n + 1) and truncates to n. Only an integral p needs the
// extended product.
inline int TEnhanceColour::IndexFrom(int v, double ratio, float L2, int Y) const {
  const double p = t22_[static_cast<std::size_t>(v)] * ratio;
  // Below 0 the index clamps to 0; from 256 on (and an infinite ratio) to
  // 255. In between, p < 256 truncates like the exact product unless p is
  // an integer.
  const double c = p < 256.0 ? p : 255.5;
  const int n = static_cast<int>(c);
  if (__builtin_expect(n == c, 0) && p >= 0) return IndexExact(v, L2, Y);
  return n < 0 ? 0 : n;
}

int TEnhanceColour::IndexExact(int v, float L2, int Y) const {
  // ratio = (L2 x 255) / T22[Y], stored as a double; the product with
  // T22[v] is exact in extended precision.
  const double ratio = static_cast<double>(static_cast<long double>(L2) * 255.0L / t22_[static_cast<std::size_t>(Y)]);
  const long double idx = std::trunc(static_cast<long double>(t22_[static_cast<std::size_t>(v)]) * ratio);
  return static_cast<int>(std::clamp(idx, 0.0L, 255.0L));
}

int TEnhanceColour::Index(int v, float L2, int Y) const {
  return IndexFrom(v, static_cast<double>(L2) * 255.0 / t22_[static_cast<std::size_t>(Y)], L2, Y);
}

// The extended evaluation of d k + Y lies within (1 + |S| / 100) 2^-43 of
// the rational n / 10000 (the coefficients' and k's representation errors,
// the roundings to double of d and Y, the final sum), under 2^-36 for
// |S| <= 10000. Unless n / 10000 is itself a half, it lies at least 10^-4
// from every half, so both round to the same integer. Exact halves go to
// the extended expression, which decides them by its own rounding errors.
inline std::uint8_t TEnhanceColour::SaturateFrom(std::int32_t n, int R, int G, int B, int ch) const {
  // Shifted to be positive: |n| < 4.7e8 for |S| <= 10000.
  const std::uint32_t m = static_cast<std::uint32_t>(n + 5000 + 500000000);
  if (__builtin_expect(m % 10000 == 0, 0)) return SaturateExact(R, G, B, ch);
  const int r = static_cast<int>(m / 10000) - 50000;
  return static_cast<std::uint8_t>(r < 0 ? 0 : (r > 255 ? 255 : r));
}

std::uint8_t TEnhanceColour::Saturate(int R, int G, int B, int ch) const {
  if (!integer_) return SaturateExact(R, G, B, ch);
  const auto& t = n_[static_cast<std::size_t>(ch)];
  return SaturateFrom(t[0][static_cast<std::size_t>(R)] + t[1][static_cast<std::size_t>(G)] + t[2][static_cast<std::size_t>(B)], R, G, B, ch);
}

std::uint8_t TEnhanceColour::SaturateExact(int R, int G, int B, int ch) const {
  const long double Y = x_[0][R] + x_[1][G] + x_[2][B];
  long double d;
  if (ch == 0)
    d = x_[3][R] - x_[1][G] - x_[2][B];
  else if (ch == 1)
    d = -x_[0][R] + x_[4][G] - x_[2][B];
  else
    d = -x_[0][R] - x_[1][G] + x_[5][B];
  const double Yd = static_cast<double>(Y), dd = static_cast<double>(d);
  const long double rz = std::nearbyintl(static_cast<long double>(dd) * k_ + Yd);
  return static_cast<std::uint8_t>(std::clamp(rz, 0.0L, 255.0L));
}

inline void TEnhanceColour::ApplyOne(TRGB& px, float L2, int Y) const {
  const double ratio = static_cast<double>(L2) * 255.0 / t22_[static_cast<std::size_t>(Y)];
  const std::size_t ir = static_cast<std::size_t>(IndexFrom(px.r, ratio, L2, Y));
  const std::size_t ig = static_cast<std::size_t>(IndexFrom(px.g, ratio, L2, Y));
  const std::size_t ib = static_cast<std::size_t>(IndexFrom(px.b, ratio, L2, Y));
  const int r = tg_[ir], g = tg_[ig], b = tg_[ib];
  if (!integer_) {
    px.r = SaturateExact(r, g, b, 0);
    px.g = SaturateExact(r, g, b, 1);
    px.b = SaturateExact(r, g, b, 2);
    return;
  }
  px.r = SaturateFrom(ng_[0][0][ir] + ng_[0][1][ig] + ng_[0][2][ib], r, g, b, 0);
  px.g = SaturateFrom(ng_[1][0][ir] + ng_[1][1][ig] + ng_[1][2][ib], r, g, b, 1);
  px.b = SaturateFrom(ng_[2][0][ir] + ng_[2][1][ig] + ng_[2][2][ib], r, g, b, 2);
}

void TEnhanceColour::Apply(TRGB& px, float L2, int Y) const { ApplyOne(px, L2, Y); }

namespace {
#if SILBRIX_VECTOR_TYPES
// The restoration indices of n pixels (n a multiple of 4) from T22[Y] and
// T22 of each channel (t[0..2]): idx = Trunc(T22[v] ratio) clamped, as in
// IndexFrom, with a flag where the double product is integral in range.
// Four lanes: the comparisons of doubles stay single AVX2 instructions.
typedef double V4 __attribute__((vector_size(32)));
typedef std::int64_t M4 __attribute__((vector_size(32)));
typedef std::int32_t I4 __attribute__((vector_size(16)));
typedef float F4 __attribute__((vector_size(16)));
SILBRIX_SIMD_CLONES
void IndexVector(const float* L2, const double* tY, const double* const* t, std::int32_t* const* idx, std::int32_t* flag, int n) {
  for (int x = 0; x < n; x += 4) {
    F4 l2;
    std::memcpy(&l2, L2 + x, sizeof l2);
    V4 ty;
    std::memcpy(&ty, tY + x, sizeof ty);
    const V4 ratio = __builtin_convertvector(l2, V4) * 255.0 / ty;
    I4 f = {};
    for (int ch = 0; ch < 3; ++ch) {
      V4 tv;
      std::memcpy(&tv, t[ch] + x, sizeof tv);
      const V4 p = tv * ratio;
      V4 c = p < 256.0 ? p : 255.5;
      c = c > -1.0 ? c : -1.0;
      const I4 ni = __builtin_convertvector(c, I4);
      const V4 back = __builtin_convertvector(ni, V4);
      f |= __builtin_convertvector((back == c) & (p >= 0), I4);
      const I4 zero = {};
      const I4 out = ni < zero ? zero : ni;
      std::memcpy(idx[ch] + x, &out, sizeof out);
    }
    std::memcpy(flag + x, &f, sizeof f);
  }
}

// 10000 x (d k + Y) of each channel is (100 - S)(30 r + 59 g + 11 b) + 100 S c
// (d = c - Y in hundredths); its rounding to an integer, clamped, for n
// pixels (n a multiple of kLanes), with a flag on exact halves.
SILBRIX_SIMD_CLONES
void SaturateVector(std::int32_t S, std::int32_t* const* rgb, std::int32_t* flag, int n) {
  const std::int32_t K = 100 - S, S100 = 100 * S;
  for (int x = 0; x < n; x += kLanes) {
    I8 c[3];
    for (int ch = 0; ch < 3; ++ch) std::memcpy(&c[ch], rgb[ch] + x, sizeof c[ch]);
    const I8 ky = K * (30 * c[0] + 59 * c[1] + 11 * c[2]);
    I8 f = {};
    for (int ch = 0; ch < 3; ++ch) {
      // Shifted to be positive: |n| < 5.2e8 for |S| <= 10000.
      const U8 m = reinterpret_cast<U8>(ky + S100 * c[ch] + (5000 + 600000000));
      const U8 q = m / 10000u;
      f |= reinterpret_cast<I8>(q * 10000u == m);
      I8 r = reinterpret_cast<I8>(q) - 60000;
      r = r < 0 ? 0 : r;
      r = r > 255 ? 255 : r;
      std::memcpy(rgb[ch] + x, &r, sizeof r);
    }
    std::memcpy(flag + x, &f, sizeof f);
  }
}
#endif
}  // namespace

void TEnhanceColour::ApplyRow(TRGB* px, const float* L2, const std::uint8_t* Y8, int n) const {
#if SILBRIX_VECTOR_TYPES
  if (integer_) {
    constexpr int kChunk = 64;
    alignas(32) double tY[kChunk], t[3][kChunk];
    alignas(32) std::int32_t idx[3][kChunk], flag[kChunk], Y[kChunk];
    const double* tp[3] = {t[0], t[1], t[2]};
    std::int32_t* ip[3] = {idx[0], idx[1], idx[2]};
    for (int x0 = 0; x0 + kChunk <= n; x0 += kChunk) {
      TRGB* p = px + x0;
      const float* l2 = L2 + x0;
      for (int i = 0; i < kChunk; ++i) Y[i] = Y8[x0 + i];
      for (int i = 0; i < kChunk; ++i) {
        tY[i] = t22d_[static_cast<std::size_t>(Y[i])];
        t[0][i] = t22d_[p[i].r];
        t[1][i] = t22d_[p[i].g];
        t[2][i] = t22d_[p[i].b];
      }
      IndexVector(l2, tY, tp, ip, flag, kChunk);
      for (int i = 0; i < kChunk; ++i)
        if (__builtin_expect(flag[i] != 0, 0)) {
          idx[0][i] = IndexExact(p[i].r, l2[i], Y[i]);
          idx[1][i] = IndexExact(p[i].g, l2[i], Y[i]);
          idx[2][i] = IndexExact(p[i].b, l2[i], Y[i]);
        }
      for (int ch = 0; ch < 3; ++ch)
        for (int i = 0; i < kChunk; ++i) idx[ch][i] = tg_[static_cast<std::size_t>(idx[ch][i])];
      SaturateVector(saturation_, ip, flag, kChunk);
      for (int i = 0; i < kChunk; ++i) {
        if (__builtin_expect(flag[i] != 0, 0)) {
          // Recomputed from the restored channels, kept in px until now.
          TRGB q = p[i];
          ApplyOne(q, l2[i], Y[i]);
          p[i] = q;
          continue;
        }
        p[i].r = static_cast<std::uint8_t>(idx[0][i]);
        p[i].g = static_cast<std::uint8_t>(idx[1][i]);
        p[i].b = static_cast<std::uint8_t>(idx[2][i]);
      }
    }
    const int done = n - n % kChunk;
    px += done;
    L2 += done;
    Y8 += done;
    n -= done;
  }
#endif
  for (int x = 0; x < n; ++x) ApplyOne(px[x], L2[x], Y8[x]);
}

std::uint8_t EnhanceLuma(std::uint8_t R, std::uint8_t G, std::uint8_t B) {
  return static_cast<std::uint8_t>(Luma().Exact(R, G, B));
}

float EnhanceCombine(float A, float g) {
  const long double s = static_cast<long double>(A) + g;
  if (s > 0) return static_cast<float>((1.0L + g) * A / s);
  return 0.0f;
}

namespace {

#if SILBRIX_VECTOR_TYPES
// The combine of n samples (n a multiple of kLanes) into g, in double. A + g is
// positive in double exactly when it is in extended (both keep the sign of
// the exact sum). The quotient takes four roundings in either precision
// (1 + g, the product, A + g, the division), each relative, so the double
// result q is within 4.01 x 2^-53 |q| of the extended one. When q - 2^-48 |q|
// and q + 2^-48 |q| round to the same float, so does the extended quotient
// (rounding is monotonic; a nonzero q keeps both ends on its side of zero,
// and a zero q is an exact zero of the same sign in both precisions).
// Unsettled samples keep g and are flagged; returns whether any is.
SILBRIX_SIMD_CLONES
bool CombineVector(const float* a, float* g, std::int32_t* flag, int n) {
  I8 bad = {};
  const F8 zero = {};
  const M8 absMask = M8{} + INT64_MAX;
  for (int x = 0; x < n; x += kLanes) {
    F8 af, gf;
    std::memcpy(&af, a + x, sizeof af);
    std::memcpy(&gf, g + x, sizeof gf);
    const V8 A = __builtin_convertvector(af, V8), G = __builtin_convertvector(gf, V8);
    const V8 s = A + G;
    const V8 q = ((1.0 + G) * A) / s;
    const V8 t = reinterpret_cast<V8>(reinterpret_cast<M8>(q) & absMask) * 0x1p-48;
    const F8 lo = __builtin_convertvector(q - t, F8), hi = __builtin_convertvector(q + t, F8);
    const I8 pos = (af + gf) > 0;  // a float sum has the sign of the exact one
    const F8 out = pos ? lo : zero;
    const I8 f = pos & (lo != hi);
    const F8 keep = f ? gf : out;
    std::memcpy(g + x, &keep, sizeof keep);
    std::memcpy(flag + x, &f, sizeof f);
    bad |= f;
  }
  std::int32_t any = 0;
  for (int i = 0; i < kLanes; ++i) any |= bad[i];
  return any != 0;
}
#endif

}  // namespace

void EnhanceCombineRow(const float* A, float* g, int n) {
  constexpr int kChunk = 256;
  std::int32_t flag[kChunk];
  for (int x0 = 0; x0 < n; x0 += kChunk) {
    const int w = std::min(kChunk, n - x0);
    const float* a = A + x0;
    float* gg = g + x0;
    int vec = 0;
    bool flagged = false;
#if SILBRIX_VECTOR_TYPES
    vec = w - w % kLanes;
    flagged = CombineVector(a, gg, flag, vec);
#endif
    for (int x = flagged ? 0 : vec; x < w; ++x)
      if (x >= vec || flag[x]) gg[x] = EnhanceCombine(a[x], gg[x]);
  }
}


void TImageEnProc::AutoImageEnhance3(double Gamma, int Saturation) {
  // Checked before the frame opens, so an invalid call leaves no undo
  // snapshot and no format conversion behind.
  if (!(Gamma > 0)) throw EIEException("Invalid Gamma value");
  int x1, y1, x2, y2;
  TIEBitmap* bmp = nullptr;
  const TIEMask* mask = nullptr;
  if (!BeginImageProcessing(TIEPixelFormats{ie24RGB}, x1, y1, x2, y2, "AutoImageEnhance3", bmp, mask, 12, true)) return;

  // A 24-bit TIEBitmap carries no alpha channel, so there is nothing to set
  // aside and restore.
  const int W = bmp->Width(), H = bmp->Height();
  const int Wp = W + kBorder, Hp = H + kBorder;
  const int threads = WorkerCount();
  SweepProgress progress(*this, Hp);
  const LumaTables& luma = Luma();

  // The border is never materialised: padded column x' >= 8 of a row y < H
  // is pixel x' - 8, everything else is black. Black contributes luma 0,
  // and the border's results are cropped away, so the output is written
  // straight back into the processing bitmap.
  std::array<float, 256> l0of{};
  for (int i = 0; i < 256; ++i) l0of[static_cast<std::size_t>(i)] = static_cast<float>(i * (1.0L / 255.0L));
  // The luma is also kept as bytes for the colour step, so that the plane
  // of the first scale's input can take the second scale's output.
  Planes L0(Wp, Hp);
  std::unique_ptr<std::uint8_t[]> luma8(new std::uint8_t[static_cast<std::size_t>(W) * static_cast<std::size_t>(H)]);
  ParallelFor(0, Hp, threads, [&](int b, int e) {
    for (int y = b; y < e; ++y) {
      float* out = L0.plane.Row(y);
      std::fill(out, out + (y < H ? kBorder : Wp), 0.0f);
      if (y >= H) continue;
      const TRGB* px = bmp->Row24(y);
      std::uint8_t* y8 = luma8.get() + static_cast<std::size_t>(y) * static_cast<std::size_t>(W);
      for (int x = 0; x < W; ++x) {
        y8[x] = static_cast<std::uint8_t>(luma(px[x].r, px[x].g, px[x].b));
        out[kBorder + x] = l0of[y8[x]];
      }
    }
  }, [&](int rows) { progress.To(0, rows); });
  progress.Through(1);

  // On one thread each scale makes two passes over its planes instead of
  // four: down, the row filter and the forward column sweep, eight rows at a
  // time; up, the backward column sweep and the combine, row by row; each row
  // is handed on while it is in the cache. The sum behind the offset, one
  // serial chain of roundings over P in row order, is taken in the pass down
  // as the rows go by. With more threads the rows are split into bands and
  // the columns into bands (the combine following each band's backward
  // sweep), and the sum runs on a thread of its own beside the row filter,
  // which does not need it. Sweep `first` of the progress is the scale's row
  // filter; the three after it are its column sweeps and combine.
  constexpr int kGroup = 8;  // rows filtered side by side
  auto scale = [&](double s, const TFloatPlane& P, const TFloatPlane& G, int first) {
    const TYvVCoefficients c = YvVCoefficients(s);
    double S = 0;
    if (threads == 1) {
      TYvVColumnPass columns(c, Wp);
      for (int y = 0; y < Hp; y += kGroup) {
        const int e = std::min(Hp, y + kGroup);
        YvVRows(c, P, G, y, e);
        for (int r = y; r < e; ++r) {
          const float* p = P.Row(r);
          for (int x = 0; x < Wp; ++x) AddStored(S, p[x]);
          columns.Forward(G.Row(r), r == 0, r == Hp - 1);
        }
        progress.To(first, 2LL * e);  // the row filter and the forward sweep
      }
      const double m = Offset(S, P);
      columns.Boundary(G.Row(Hp - 1), m);
      EnhanceCombineRow(P.Row(Hp - 1), G.Row(Hp - 1), Wp);
      for (int y = Hp - 2; y >= 0; --y) {
        columns.Backward(G.Row(y), m);
        EnhanceCombineRow(P.Row(y), G.Row(y), Wp);
        progress.To(first + 2, 2LL * (Hp - y));  // the backward sweep and the combine
      }
    } else {
      // Pieces of whole groups of rows, and of columns wide enough for the
      // column sweep's vectors and strips.
      const int rowChunk = ((Hp + 63) / 64 + kGroup - 1) / kGroup * kGroup;
      const int colChunk = std::max(256, ((Wp + 63) / 64 + 15) / 16 * 16);
      ParallelBeside([&] { S = SumPlane(P); },
                     [&] {
                       ParallelChunks(
                           0, Hp, threads, rowChunk, [&](int b, int e, int) { YvVRows(c, P, G, b, e); },
                           [&](int rows) { progress.To(first, rows); });
                     });
      progress.Through(first + 1);
      const double m = Offset(S, P);
      ParallelChunks(
          0, Wp, threads, colChunk,
          [&](int b, int e, int) {
            YvVColumns(c, G, b, e, m,
                       [&](int y, int x, int n) { EnhanceCombineRow(P.Row(y) + x, G.Row(y) + x, n); });
          },
          [&](int cols) { progress.To(first + 1, 3LL * cols * Hp / Wp); });
    }
    progress.Through(first + 4);
  };
  // Two planes suffice: the blur and the combine of a scale work in place
  // in the plane that ends up holding the scale's output.
  Planes L1(Wp, Hp);
  scale(3.0, L0.plane, L1.plane, 1);
  // The second scale's output L2 goes where L0 was: from here on the luma
  // bytes stand in for L0. (The offset its output would give is not needed.)
  scale(1.5, L1.plane, L0.plane, 5);
  L1.mem.reset();

  const TEnhanceColour colour(Gamma, Saturation);
  ParallelFor(0, H, threads, [&](int b, int e) {
    for (int y = b; y < e; ++y)
      colour.ApplyRow(bmp->Row24(y), L0.plane.Row(y) + kBorder, luma8.get() + static_cast<std::size_t>(y) * static_cast<std::size_t>(W), W);
  }, [&](int rows) { progress.To(9, 2LL * rows * Hp / H); });  // the colour step's two sweeps
  progress.Through(SweepProgress::kSweeps);

  EndImageProcessing(bmp, mask);
  DoFinishWork();
}

namespace {
struct TEnhanceParams {
  double Gamma;
  int Saturation;
};

// The depth correction and the open chain's enhancement differ only in the
// saturation kept. Gamma is an exponent's divisor: only positive values mean
// anything.
TFilterInfo EnhanceRow(TFilterHead head, int saturation) {
  return MakeFilterRow<TEnhanceParams>(
      std::move(head),
      {{&TEnhanceParams::Gamma, "gamma", 0.35, 0, 1e9, "G  output gamma", true},
       {&TEnhanceParams::Saturation, "saturation", saturation, 0, 100, "S  colour saturation kept, in percent"}},
      [](TImageEnProc& proc, const TEnhanceParams& p) { proc.AutoImageEnhance3(p.Gamma, p.Saturation); });
}
}  // namespace

const TFilterInfo& DepthFilterRow() {
  static const TFilterInfo row = EnhanceRow(
      {"depth", TFilterType::Tiefen, "Tiefen Korrektur", "Tiefen Korrektur", "Depth correction (adaptive shadow lift)"},
      80);
  return row;
}

const TFilterInfo& AutoEnhanceFilterRow() {
  static const TFilterInfo row = EnhanceRow(
      {"auto-enhance", TFilterType::AutoImageEnhance3, "", "", "Automatic enhancement as the open chain runs it"}, 85);
  return row;
}

}  // namespace silbrix
