// Two-pass kernel resampling: along the rows into an intermediate image of
// bytes, then along the columns. Weights are integers, so every result is
// exact and the same on any number of threads.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>

#include "core/Numeric.h"
#include "core/Parallel.h"
#include "core/ResampleImpl.h"
#include "core/Simd.h"

namespace silbrix {

namespace {

constexpr double kPi = 3.14159265358979323846;

double Sinc(double t) {
  if (t == 0) return 1;
  const double a = kPi * t;
  return std::sin(a) / a;
}

int Mirror(long long j, int N) {
  if (j < 0)
    j = -j;
  else if (j >= N)
    j = 2LL * N - 1 - j;
  return static_cast<int>(std::clamp<long long>(j, 0, N - 1));
}

// The taps of one axis, laid out for the row pass: target i reads the
// padded source run ext[off[i] .. off[i] + len[i]) with weights w16 from
// woff[i], zero weights standing in for the ones left out (they add
// nothing to either sum). len is a multiple of 8.
struct Axis {
  int N = 0, N2 = 0;
  int extStart = 0;  // source position of ext[0]
  int extLen = 0;
  std::vector<int> off, len, woff;
  std::vector<std::int16_t> w16;
  std::vector<int> divisor;  // weight sum, 256 when the weights cancel out
  bool fastFinish = true;    // see Finish below
};

Axis BuildAxis(int N, int N2, TResampleFilter filter) {
  Axis ax;
  ax.N = N;
  ax.N2 = N2;
  const long double scale = (N == 1 || N2 == 1) ? static_cast<long double>(N2) / N
                                                : static_cast<long double>(N2 - 1) / (N - 1);
  const long double s = ResampleKernelSupport(filter);
  const bool reduce = scale < 1;
  // On reduction the kernel is stretched to cover 1 / scale source pixels
  // per target pixel and its weights scaled down to match.
  const long double width = reduce ? s / scale : s;
  const long double f = reduce ? 1 / scale : 1;
  std::vector<long long> lo(static_cast<std::size_t>(N2));
  std::vector<std::vector<int>> w(static_cast<std::size_t>(N2));
  long long minLo = 0;
  for (int i = 0; i < N2; ++i) {
    const long double center = i / scale;
    const long long jlo = static_cast<long long>(std::floor(center - width));
    const long long jhi = static_cast<long long>(std::ceil(center + width));
    auto& wi = w[static_cast<std::size_t>(i)];
    std::vector<long double> kvs;
    bool anyWeight = false;
    for (long long j = jlo; j <= jhi; ++j) {
      // The kernels take a double; the weight is formed in extended.
      const double arg = static_cast<double>((center - j) / f);
      const long double kv = ResampleKernelValue(filter, arg);
      const int weight = static_cast<int>(RoundI(kv * 256 / f));
      kvs.push_back(kv);
      wi.push_back(weight);
      anyWeight = anyWeight || weight != 0;
    }
    // Beyond a reduction of about 512 times every weight rounds to 0, and
    // the rule for a zero sum would turn the picture black; the positions
    // under the kernel's positive part then count equally instead.
    if (!anyWeight)
      for (std::size_t k = 0; k < wi.size(); ++k) wi[k] = kvs[k] > 0 ? 1 : 0;
    long long sum = 0, absSum = 0;
    for (int weight : wi) {
      sum += weight;
      absSum += weight < 0 ? -weight : weight;
    }
    lo[static_cast<std::size_t>(i)] = jlo;
    minLo = i == 0 ? jlo : std::min(minLo, jlo);
    ax.divisor.push_back(sum == 0 ? 256 : static_cast<int>(sum));
    // The float finish is exact for sums below 2^24 and divisors 1..65536.
    if (sum < 0 || sum > 65536 || absSum * 255 >= (1LL << 24)) ax.fastFinish = false;
  }
  ax.extStart = static_cast<int>(minLo);
  for (int i = 0; i < N2; ++i) {
    const auto& wi = w[static_cast<std::size_t>(i)];
    const int n = static_cast<int>(wi.size());
    const int padded = (n + 7) / 8 * 8;
    ax.off.push_back(static_cast<int>(lo[static_cast<std::size_t>(i)] - minLo));
    ax.len.push_back(padded);
    ax.woff.push_back(static_cast<int>(ax.w16.size()));
    for (int k = 0; k < padded; ++k) ax.w16.push_back(static_cast<std::int16_t>(k < n ? wi[static_cast<std::size_t>(k)] : 0));
    ax.extLen = std::max(ax.extLen, ax.off.back() + padded);
  }
  return ax;
}

// Sums to bytes: (sum div divisor) clamped to 0..255. In float when that is
// exact: a non-positive sum gives 0, a sum of 256 x divisor or more gives
// 255, and between them the quotient stays below 256 where a float has 16
// fraction bits, more than the 1 / divisor that separates a fraction from
// the next integer.
inline std::uint8_t FinishExact(std::int32_t s, int d) { return ClampByte(s / d); }

template <bool Const>
void FinishFast(const std::int32_t* s, const float* dv, std::uint8_t* out, int n) {
  int k = 0;
#if SILBRIX_SSE2
  const __m128 zero = _mm_setzero_ps();
  for (; k + 16 <= n; k += 16) {
    __m128i q[4];
    for (int m = 0; m < 4; ++m) {
      const __m128 d = Const ? _mm_set1_ps(dv[0]) : _mm_loadu_ps(dv + k + 4 * m);
      const __m128 lim = _mm_sub_ps(_mm_mul_ps(d, _mm_set1_ps(256.0f)), _mm_set1_ps(1.0f));
      __m128 v = _mm_cvtepi32_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + k + 4 * m)));
      v = _mm_min_ps(_mm_max_ps(v, zero), lim);
      q[m] = _mm_cvttps_epi32(_mm_div_ps(v, d));
    }
    const __m128i lo = _mm_packs_epi32(q[0], q[1]), hi = _mm_packs_epi32(q[2], q[3]);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), _mm_packus_epi16(lo, hi));
  }
#endif
  for (; k < n; ++k) {
    const float d = Const ? dv[0] : dv[k];
    float v = static_cast<float>(s[k]);
    v = v < 0 ? 0 : v;
    v = std::min(v, d * 256.0f - 1.0f);
    out[k] = static_cast<std::uint8_t>(static_cast<int>(v / d));
  }
}

#if SILBRIX_SSE2
inline std::int32_t HSum(__m128i a) {
  a = _mm_add_epi32(a, _mm_shuffle_epi32(a, 0x4E));
  a = _mm_add_epi32(a, _mm_shuffle_epi32(a, 0xB1));
  return _mm_cvtsi128_si32(a);
}
#endif

// Weighted sums of one row for every target column, C channels.
template <int C>
void RowSums(const std::int16_t* const* ext, const Axis& ax, std::int32_t* sums) {
  for (int i = 0; i < ax.N2; ++i) {
    const std::int16_t* w = ax.w16.data() + ax.woff[static_cast<std::size_t>(i)];
    const int off = ax.off[static_cast<std::size_t>(i)], n = ax.len[static_cast<std::size_t>(i)];
#if SILBRIX_SSE2
    __m128i acc[C];
    for (int c = 0; c < C; ++c) acc[c] = _mm_setzero_si128();
    for (int k = 0; k < n; k += 8) {
      const __m128i wv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + k));
      for (int c = 0; c < C; ++c)
        acc[c] = _mm_add_epi32(acc[c], _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(ext[c] + off + k)), wv));
    }
    for (int c = 0; c < C; ++c) sums[i * C + c] = HSum(acc[c]);
#else
    for (int c = 0; c < C; ++c) {
      std::int32_t a = 0;
      for (int k = 0; k < n; ++k) a += static_cast<std::int32_t>(w[k]) * ext[c][off + k];
      sums[i * C + c] = a;
    }
#endif
  }
}

// Weighted sum of the intermediate rows of one target row, byte by byte.
void ColumnSums(const std::uint8_t* inter, std::size_t stride, const std::vector<ResampleTap>& taps,
                std::int32_t* acc, int n) {
  std::fill(acc, acc + n, 0);
  for (std::size_t t = 0; t < taps.size(); t += 2) {
    const std::uint8_t* r0 = inter + static_cast<std::size_t>(taps[t].pos) * stride;
    const bool pair = t + 1 < taps.size();
    const std::uint8_t* r1 = pair ? inter + static_cast<std::size_t>(taps[t + 1].pos) * stride : r0;
    const int w0 = taps[t].weight, w1 = pair ? taps[t + 1].weight : 0;
    int b = 0;
#if SILBRIX_SSE2
    const __m128i wp = _mm_unpacklo_epi16(_mm_set1_epi16(static_cast<short>(w0)), _mm_set1_epi16(static_cast<short>(w1)));
    const __m128i z = _mm_setzero_si128();
    for (; b + 16 <= n; b += 16) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r0 + b));
      const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r1 + b));
      const __m128i alo = _mm_unpacklo_epi8(a, z), ahi = _mm_unpackhi_epi8(a, z);
      const __m128i clo = _mm_unpacklo_epi8(c, z), chi = _mm_unpackhi_epi8(c, z);
      const __m128i p[4] = {_mm_unpacklo_epi16(alo, clo), _mm_unpackhi_epi16(alo, clo), _mm_unpacklo_epi16(ahi, chi),
                            _mm_unpackhi_epi16(ahi, chi)};
      for (int m = 0; m < 4; ++m) {
        __m128i* dst = reinterpret_cast<__m128i*>(acc + b + 4 * m);
        _mm_storeu_si128(dst, _mm_add_epi32(_mm_loadu_si128(dst), _mm_madd_epi16(p[m], wp)));
      }
    }
#endif
    for (; b < n; ++b) acc[b] += w0 * r0[b] + w1 * r1[b];
  }
}

// The first channel of a 24-bit row at the extended positions into out;
// whether every pixel there is gray.
bool GrayExtended(const std::uint8_t* row, const std::vector<int>& extIdx, std::int16_t* out) {
  unsigned differ = 0;
  for (std::size_t k = 0; k < extIdx.size(); ++k) {
    const std::uint8_t* p = row + static_cast<std::size_t>(extIdx[k]) * 3;
    out[k] = p[0];
    differ |= static_cast<unsigned>(p[0] ^ p[1]) | static_cast<unsigned>(p[0] ^ p[2]);
  }
  return differ == 0;
}

template <int C>
void Run(const TIEBitmap& src, TIEBitmap& dst, TResampleFilter filter, const ResampleOptions& options,
         const ResampleProgress& progress) {
  const int W = src.Width(), H = src.Height(), W2 = dst.Width(), H2 = dst.Height();
  const Axis ax = BuildAxis(W, W2, filter);
  const auto rowsY = KernelContributions(H, H2, filter);
  const std::size_t stride = static_cast<std::size_t>(W2) * C;
  std::vector<std::uint8_t> inter(stride * static_cast<std::size_t>(H));
  std::vector<int> extIdx(static_cast<std::size_t>(ax.extLen));
  for (int k = 0; k < ax.extLen; ++k) extIdx[static_cast<std::size_t>(k)] = Mirror(static_cast<long long>(ax.extStart) + k, W);
  std::vector<float> divX(stride);
  for (int i = 0; i < W2; ++i)
    for (int c = 0; c < C; ++c) divX[static_cast<std::size_t>(i) * C + c] = static_cast<float>(ax.divisor[static_cast<std::size_t>(i)]);

  const long long total = static_cast<long long>(H) + H2;
  auto report = [&](long long done) {
    if (progress) progress(static_cast<int>(done * 100 / total));
  };

  const int threads = ResampleThreads(options, static_cast<long long>(W) * H);
  const int band = options.bandRows > 0 ? options.bandRows : std::max(4, (H + threads * 8 - 1) / (threads * 8));
  const int bands = (H + band - 1) / band;

  auto rowBand = [&](int b) {
    std::vector<std::int16_t> extBuf(static_cast<std::size_t>(ax.extLen) * C);
    const std::int16_t* ext[C];
    for (int c = 0; c < C; ++c) ext[c] = extBuf.data() + static_cast<std::size_t>(c) * ax.extLen;
    std::vector<std::int32_t> sums(stride), graySums(C == 3 ? static_cast<std::size_t>(W2) : 0);
    const int y0 = b * band, y1 = std::min(H, y0 + band);
    for (int y = y0; y < y1; ++y) {
      const std::uint8_t* row = src.GetScanLine(y);
      // A row of gray pixels (a black-and-white picture) has the same sums
      // in its three channels: its first channel is taken and summed once.
      if (C == 3 && GrayExtended(row, extIdx, extBuf.data())) {
        RowSums<1>(ext, ax, graySums.data());
        for (int i = 0; i < W2; ++i)
          for (int c = 0; c < C; ++c) sums[static_cast<std::size_t>(i) * C + c] = graySums[static_cast<std::size_t>(i)];
      } else {
        for (int k = 0; k < ax.extLen; ++k) {
          const std::uint8_t* p = row + static_cast<std::size_t>(extIdx[static_cast<std::size_t>(k)]) * C;
          for (int c = 0; c < C; ++c) extBuf[static_cast<std::size_t>(c) * ax.extLen + k] = p[c];
        }
        RowSums<C>(ext, ax, sums.data());
      }
      std::uint8_t* out = inter.data() + static_cast<std::size_t>(y) * stride;
      if (ax.fastFinish)
        FinishFast<false>(sums.data(), divX.data(), out, static_cast<int>(stride));
      else
        for (std::size_t k = 0; k < stride; ++k) out[k] = FinishExact(sums[k], ax.divisor[k / C]);
    }
  };
  // The bands are the pieces; the rows of the finished ones are the progress.
  ParallelChunks(
      0, bands, threads, 1,
      [&](int b0, int b1, int) {
        for (int b = b0; b < b1; ++b) rowBand(b);
      },
      [&](int done) { report(std::min<long long>(H, static_cast<long long>(done) * band)); });

  std::vector<std::int32_t> acc(stride);
  for (int y = 0; y < H2; ++y) {
    const auto& taps = rowsY[static_cast<std::size_t>(y)];
    ColumnSums(inter.data(), stride, taps, acc.data(), static_cast<int>(stride));
    long long sum = 0, absSum = 0;
    for (const auto& t : taps) {
      sum += t.weight;
      absSum += t.weight < 0 ? -t.weight : t.weight;
    }
    const int d = sum == 0 ? 256 : static_cast<int>(sum);
    std::uint8_t* out = dst.GetScanLine(y);
    if (d > 0 && d <= 65536 && absSum * 255 < (1LL << 24)) {
      const float dv = static_cast<float>(d);
      FinishFast<true>(acc.data(), &dv, out, static_cast<int>(stride));
    } else {
      for (std::size_t k = 0; k < stride; ++k) out[k] = FinishExact(acc[k], d);
    }
    report(static_cast<long long>(H) + y + 1);
  }
}

}  // namespace

double ResampleKernelValue(TResampleFilter filter, double x) {
  const double ax = std::fabs(x);
  switch (filter) {
    case rfTriangle:
      return ax < 1 ? 1 - ax : 0;
    case rfHermite:
      return ax < 1 ? (2 * ax - 3) * x * x + 1 : 0;
    case rfBell:
      if (ax < 0.5) return 0.75 - x * x;
      if (ax < 1.5) return 0.5 * (ax - 1.5) * (ax - 1.5);
      return 0;
    case rfBSpline:
      if (ax < 1) return 0.5 * ax * ax * ax - x * x + 2.0 / 3.0;
      if (ax < 2) return (2 - ax) * (2 - ax) * (2 - ax) / 6;
      return 0;
    case rfLanczos3:
      return ax < 3 ? Sinc(x) * Sinc(x / 3) : 0;
    case rfMitchell:
      if (ax < 1) return (7 * ax * ax * ax - 12 * x * x + 16.0 / 3.0) / 6;
      if (ax < 2) return (-(7.0 / 3.0) * ax * ax * ax + 12 * x * x - 20 * ax + 32.0 / 3.0) / 6;
      return 0;
    case rfNearest:
      return x > -0.5 && x <= 0.5 ? 1 : 0;
    case rfLinear:
      if (x > -1 && x < 0) return x + 1;
      if (x >= 0 && x < 1) return 1 - x;
      return 0;
    default:
      throw std::invalid_argument("not a kernel resampling filter");
  }
}

double ResampleKernelSupport(TResampleFilter filter) {
  switch (filter) {
    case rfBell: return 1.5;
    case rfBSpline:
    case rfMitchell: return 2;
    case rfLanczos3: return 3;
    case rfTriangle:
    case rfHermite:
    case rfNearest:
    case rfLinear: return 1;
    default: throw std::invalid_argument("not a kernel resampling filter");
  }
}

std::vector<std::vector<ResampleTap>> KernelContributions(int N, int N2, TResampleFilter filter) {
  const Axis ax = BuildAxis(N, N2, filter);
  std::vector<std::vector<ResampleTap>> out(static_cast<std::size_t>(N2));
  for (int i = 0; i < N2; ++i) {
    const std::int16_t* w = ax.w16.data() + ax.woff[static_cast<std::size_t>(i)];
    for (int k = 0; k < ax.len[static_cast<std::size_t>(i)]; ++k)
      if (w[k] != 0)
        out[static_cast<std::size_t>(i)].push_back(
            {Mirror(static_cast<long long>(ax.extStart) + ax.off[static_cast<std::size_t>(i)] + k, N), w[k]});
  }
  return out;
}

void ResampleKernel(const TIEBitmap& src, TIEBitmap& dst, TResampleFilter filter, const ResampleOptions& options,
                    const ResampleProgress& progress) {
  switch (ResampleChannels(src.PixelFormat())) {
    case 1: return Run<1>(src, dst, filter, options, progress);
    case 3: return Run<3>(src, dst, filter, options, progress);
    case 4: return Run<4>(src, dst, filter, options, progress);
    default: throw std::invalid_argument("kernel resampling needs an 8-bit channel format");
  }
}

}  // namespace silbrix
