// Reference resamplers: each target sample computed on its own from the
// source, in the precision that defines it. Slow on purpose; see the header.
#include "ResampleOracle.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace silbrix::oracle {
namespace {

int Channels(const TIEBitmap& b) { return BitsPerPixel(b.PixelFormat()) / 8; }

// rint rather than nearbyint: the same value in the default rounding mode,
// without saving the floating-point environment on every sample.
long long RoundHalfEven(long double v) { return static_cast<long long>(std::rint(v)); }

std::uint8_t SaturateToByte(long long v) { return static_cast<std::uint8_t>(std::clamp<long long>(v, 0, 255)); }

// ---- fast linear -----------------------------------------------------------

// Sample i of an axis of N source samples stretched or squeezed to N2, from
// source samples at(0) .. at(N - 1). The ratio N2 / N stays in extended
// precision: on a position that falls exactly on .5 it decides the rounding.
// A growing axis interpolates between the two samples around i / ratio. Any
// other axis takes the truncated mean of the run from Round(i / ratio) to
// Round(min(i + 1, N2 - 1) / ratio), whose upper end the row pass (only)
// widens by 1e-10 before rounding.
template <class At>
long long LinearAlong(int N, int N2, int i, bool rowPass, At at) {
  const long double ratio = static_cast<long double>(N2) / N;
  if (ratio > 1) {
    const long double pos = i / ratio;
    const int left = static_cast<int>(std::min<long long>(static_cast<long long>(pos), N - 1));
    const int right = std::min(left + 1, N - 1);
    const long long a = at(left), b = at(right);
    return RoundHalfEven(a + (pos - left) * (b - a));
  }
  const int first = static_cast<int>(std::min<long long>(RoundHalfEven(i / ratio), N - 1));
  long double upTo = std::min(i + 1, N2 - 1) / ratio;
  if (rowPass) upTo += 1e-10L;
  // The run never reaches past the last source sample, nor ends before it
  // starts.
  const int last = std::clamp(static_cast<int>(RoundHalfEven(upTo)), first, N - 1);
  long long sum = 0;
  for (int j = first; j <= last; ++j) sum += at(j);
  return sum / (last - first + 1);
}

// ---- area coverage ---------------------------------------------------------

// A stretch of one axis lying inside a single source pixel and a single
// target pixel, and the position where it ends (in source pixels).
struct Piece {
  int src, tgt;
  long double len, end;
};

// The axis cut at every source pixel boundary (1, 2, ...) and every target
// pixel boundary ((t + 1) x ratio, in extended precision), both in order.
// A source boundary cuts a target pixel of its own only when it lies more
// than 0.0001 before the target pixel's end; one that close to the end, or
// on it, is taken as the same boundary.
std::vector<Piece> Pieces(int N, int N2, double ratio) {
  std::vector<Piece> pieces;
  auto add = [&](int srcPixel, int t, long double from, long double to) {
    pieces.push_back(Piece{std::min(srcPixel, N - 1), t, to - from, to});
  };
  int nextSrcEdge = 1;
  long double from = 0;
  for (int t = 0; t < N2; ++t) {
    const long double tgtEdge = static_cast<long double>(t + 1) * ratio;
    for (; tgtEdge - nextSrcEdge > 0.0001L; ++nextSrcEdge) {
      add(nextSrcEdge - 1, t, from, nextSrcEdge);
      from = nextSrcEdge;
    }
    add(nextSrcEdge - 1, t, from, tgtEdge);
    from = tgtEdge;
    if (nextSrcEdge <= tgtEdge) ++nextSrcEdge;
  }
  return pieces;
}

// Where a piece ends inside its source pixel, 0 .. 1; a piece that reaches
// the pixel's far side, or passes it by less than the 0.0001, counts as 1.
long double EndInPixel(const Piece& p) { return std::min<long double>(p.end - p.src, 1); }

// Keys' cubic convolution kernel with a = -1 at distance d >= 0.
long double Keys(long double d) {
  if (d >= 1) return d < 2 ? 4 - 8 * d + 5 * d * d - d * d * d : 0;
  return 1 - 2 * d * d + d * d * d;
}

// Interpolated at f between p1 and p2 from four neighbours p0 .. p3.
long double CubicAt(long double f, long double p0, long double p1, long double p2, long double p3) {
  return Keys(1 + f) * p0 + Keys(f) * p1 + Keys(1 - f) * p2 + Keys(2 - f) * p3;
}

long double Clamp255(long double v) { return std::clamp<long double>(v, 0, 255); }

// Sample of piece p along a line whose samples are at(k), positions outside
// the line taking the nearest end. Where the axis grows, the sample is
// interpolated at the piece's end; a cubic one is held to 0..255.
template <class At>
long double AlongAxis(const Piece& p, bool grows, bool bicubic, At at) {
  if (!grows) return at(p.src);
  const long double f = EndInPixel(p);
  if (!bicubic) {
    const long double a = at(p.src), b = at(p.src + 1);
    return a + f * (b - a);
  }
  return Clamp255(CubicAt(f, at(p.src - 1), at(p.src), at(p.src + 1), at(p.src + 2)));
}

// Index of the first piece of every target pixel, and one past the last.
std::vector<std::size_t> FirstPieceOf(const std::vector<Piece>& pieces, int N2) {
  std::vector<std::size_t> first(static_cast<std::size_t>(N2) + 1, pieces.size());
  for (std::size_t k = pieces.size(); k-- > 0;) first[static_cast<std::size_t>(pieces[k].tgt)] = k;
  return first;
}

}  // namespace

void FastLinear(const TIEBitmap& src, TIEBitmap& dst) {
  const int W = src.Width(), H = src.Height(), W2 = dst.Width(), H2 = dst.Height(), C = Channels(src);
  auto at = [C](int x, int c) { return static_cast<std::size_t>(x) * static_cast<std::size_t>(C) + static_cast<std::size_t>(c); };
  // Along the rows first, into whole numbers; then down the columns.
  std::vector<long long> rows(static_cast<std::size_t>(H) * static_cast<std::size_t>(W2) * static_cast<std::size_t>(C));
  auto mid = [&](int y, int x, int c) -> long long& {
    return rows[static_cast<std::size_t>(y) * static_cast<std::size_t>(W2) * static_cast<std::size_t>(C) + at(x, c)];
  };
  for (int y = 0; y < H; ++y) {
    const std::uint8_t* line = src.GetScanLine(y);
    for (int x = 0; x < W2; ++x)
      for (int c = 0; c < C; ++c)
        mid(y, x, c) = LinearAlong(W, W2, x, true, [&](int j) { return static_cast<long long>(line[at(j, c)]); });
  }
  for (int y = 0; y < H2; ++y) {
    std::uint8_t* out = dst.GetScanLine(y);
    for (int x = 0; x < W2; ++x)
      for (int c = 0; c < C; ++c)
        out[at(x, c)] = SaturateToByte(LinearAlong(H, H2, y, false, [&](int j) { return mid(j, x, c); }));
  }
}

void Area(const TIEBitmap& src, TIEBitmap& dst, bool bicubic) {
  const int W = src.Width(), H = src.Height(), W2 = dst.Width(), H2 = dst.Height(), C = Channels(src);
  const double xs = static_cast<double>(W) / W2, ys = static_cast<double>(H) / H2;
  const bool growsX = xs < 1, growsY = ys < 1;
  const std::vector<Piece> px = Pieces(W, W2, xs), py = Pieces(H, H2, ys);
  const std::vector<std::size_t> firstX = FirstPieceOf(px, W2), firstY = FirstPieceOf(py, H2);
  // With both axes growing bicubically, the row results are rounded to
  // whole numbers before the columns combine them.
  const bool wholeRows = bicubic && growsX && growsY;

  // Every source row sampled at every x piece: row[(r x pieces + i) x C + c].
  const std::size_t nx = px.size(), uC = static_cast<std::size_t>(C);
  std::vector<long double> row(static_cast<std::size_t>(H) * nx * uC);
  for (int r = 0; r < H; ++r) {
    const std::uint8_t* line = src.GetScanLine(r);
    for (std::size_t i = 0; i < nx; ++i)
      for (std::size_t c = 0; c < uC; ++c) {
        long double v = AlongAxis(px[i], growsX, bicubic, [&](int x) {
          return static_cast<long double>(line[static_cast<std::size_t>(std::clamp(x, 0, W - 1)) * uC + c]);
        });
        if (wholeRows) v = static_cast<long double>(RoundHalfEven(v));
        row[(static_cast<std::size_t>(r) * nx + i) * uC + c] = v;
      }
  }

  // A target pixel is the area-weighted sum over its y pieces (outer) and x
  // pieces (inner) of the column sample, divided by the pixel's area.
  const long double area = static_cast<long double>(xs) * ys;
  for (int ty = 0; ty < H2; ++ty) {
    std::uint8_t* out = dst.GetScanLine(ty);
    for (int tx = 0; tx < W2; ++tx)
      for (std::size_t c = 0; c < uC; ++c) {
        long double sum = 0;
        for (std::size_t k = firstY[static_cast<std::size_t>(ty)]; k < firstY[static_cast<std::size_t>(ty) + 1]; ++k)
          for (std::size_t i = firstX[static_cast<std::size_t>(tx)]; i < firstX[static_cast<std::size_t>(tx) + 1]; ++i) {
            const long double s = AlongAxis(py[k], growsY, bicubic, [&](int r) {
              return row[(static_cast<std::size_t>(std::clamp(r, 0, H - 1)) * nx + i) * uC + c];
            });
            sum += s * (px[i].len * py[k].len);
          }
        out[static_cast<std::size_t>(tx) * uC + c] = SaturateToByte(RoundHalfEven(sum / area));
      }
  }
}

}  // namespace silbrix::oracle
