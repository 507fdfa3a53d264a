// The recursive Gaussian's columns: the plain path, which decides every
// column the vector path leaves unsettled.
#include <cstdint>
#include <cstring>
#include <memory>

#include "filters/RecursiveGaussianParts.h"

namespace silbrix {

// One allocation is carved into four line buffers; groups_ holds one entry per eight columns plus
// one, room for every group start the AVX-512 path can list.
TYvVColumnPass::TYvVColumnPass(const TYvVCoefficients& c, int width)
    : c_(c),
      a1_(c.a1),
      a2_(c.a2),
      a3_(c.a3),
      B_(c.B),
      B2_(B_ * B_),
      sum_(1.0L - a1_ - a2_ - a3_),
      width_(width),
      buffers_(std::make_unique<double[]>(4 * static_cast<std::size_t>(width))),
      up_(std::make_unique<float[]>(static_cast<std::size_t>(width))),
      flags_(std::make_unique<std::int32_t[]>(static_cast<std::size_t>(width))),
      groups_(std::make_unique<std::int32_t[]>(static_cast<std::size_t>(width) / 8 + 1)) {
  for (int i = 0; i < 9; ++i) M_[i] = c.M[i];
  b1_ = buffers_.get();
  b2_ = b1_ + width;
  b3_ = b2_ + width;
  nb_ = b3_ + width;
}

// The newly made row becomes the newest state and the oldest buffer is reused for the next row,
// with no copying; Forward and Backward call this after every row.
void TYvVColumnPass::Rotate() {
  double* t = b3_;
  b3_ = b2_;
  b2_ = b1_;
  b1_ = nb_;
  nb_ = t;
}

#if SILBRIX_AVX512_COLUMNS
// Only listed groups are scanned; flags of unlisted groups are left from earlier rows and must not
// be read.
template <class Reference>
void TYvVColumnPass::Unsettled(int groups, const Reference& reference) const {
  for (int g = 0; g < groups; ++g) {
    const int j0 = groups_[static_cast<std::size_t>(g)];
    for (int j = j0; j < j0 + kYvVColumnLanes; ++j)
      if (flags_[static_cast<std::size_t>(j)]) reference(j);
  }
}
#endif

void TYvVColumnPass::Forward(float* row, bool first, bool last) {
  const int w = width_;
  double *b1 = b1_, *b2 = b2_, *b3 = b3_, *nb = nb_;
  float* up = up_.get();
  // On the first row all three previous states are x / B rounded to float, the steady state of a
  // constant column.
  if (first)
    for (int j = 0; j < w; ++j) b1[j] = b2[j] = b3[j] = static_cast<float>(row[j] / B_);
  // u+ is taken from the last row's input, before the code below replaces it with forward values.
  if (last)
    for (int j = 0; j < w; ++j) up[j] = static_cast<float>(row[j] / sum_);
  // The reference evaluation, for the columns no fast path settled.
  auto reference = [&](int j) {
    // The state is rounded to float and held as double in nb, so the columns' state is
    // float-valued, unlike the rows'.
    const float u = static_cast<float>(a1_ * b1[j] + row[j] + a2_ * b2[j] + a3_ * b3[j]);
    row[j] = u;
    nb[j] = u;
  };
  int vec = 0;
  bool flagged = false;
#if SILBRIX_AVX512_COLUMNS
  // The vector part covers the leading multiple of eight columns; for w = 21, vec = 16 and columns
  // 16 to 20 take the reference evaluation.
  if (YvVHasAvx512Columns()) {
    vec = w - w % kYvVColumnLanes;
    Unsettled(YvVColumnsForwardAvx512(c_.a1, c_.a2, c_.a3, b1, b2, b3, row, nb, flags_.get(), groups_.get(), vec), reference);
    for (int j = vec; j < w; ++j) reference(j);
    Rotate();
    return;
  }
#endif
#if SILBRIX_VECTOR_TYPES
  vec = w - w % kYvVColumnLanes;
  flagged = YvVColumnsForwardVector(c_.a1, c_.a2, c_.a3, b1, b2, b3, row, nb, flags_.get(), vec);
#endif
  // An unsettled lane left its input in row, which reference reads. When nothing is flagged, the
  // scan starts at vec; without vector types vec stays 0 and every column takes the reference.
  for (int j = flagged ? 0 : vec; j < w; ++j)
    if (j >= vec || flags_[static_cast<std::size_t>(j)]) reference(j);
  Rotate();
}

void TYvVColumnPass::Boundary(float* row, double m) {
  const long double M = m;
  const float* up = up_.get();
  for (int j = 0; j < width_; ++j) {
    // The end state comes from the last three forward values and u+; v1 is row h - 1's value and
    // v2 and v3 lie past the end. Each is rounded to float as stored, and the output adds m and
    // rounds again.
    const long double vp = up[j] / sum_;
    const long double d1 = b1_[j] - static_cast<long double>(up[j]);
    const long double d2 = b2_[j] - static_cast<long double>(up[j]);
    const long double d3 = b3_[j] - static_cast<long double>(up[j]);
    const float v1 = static_cast<float>((M_[0] * d1 + M_[1] * d2 + M_[2] * d3 + vp) * B2_);
    const float v2 = static_cast<float>((M_[3] * d1 + M_[4] * d2 + M_[5] * d3 + vp) * B2_);
    const float v3 = static_cast<float>((M_[6] * d1 + M_[7] * d2 + M_[8] * d3 + vp) * B2_);
    row[j] = static_cast<float>(v1 + M);
    b1_[j] = v1;
    b2_[j] = v2;
    b3_[j] = v3;
  }
}

void TYvVColumnPass::Backward(float* row, double m) {
  const long double M = m;
  const int w = width_;
  double *b1 = b1_, *b2 = b2_, *b3 = b3_, *nb = nb_;
  auto reference = [&](int j) {
    // B2 times the forward value still held in row; v is kept as state before m is added.
    const float v = static_cast<float>(B2_ * row[j] + a1_ * b1[j] + a2_ * b2[j] + a3_ * b3[j]);
    row[j] = static_cast<float>(v + M);
    nb[j] = v;
  };
  int vec = 0;
  bool flagged = false;
#if SILBRIX_AVX512_COLUMNS
  if (YvVHasAvx512Columns()) {
    vec = w - w % kYvVColumnLanes;
    Unsettled(YvVColumnsBackwardAvx512(static_cast<double>(B2_), c_.a1, c_.a2, c_.a3, m, b1, b2, b3, row, nb, flags_.get(),
                                       groups_.get(), vec),
              reference);
    for (int j = vec; j < w; ++j) reference(j);
    Rotate();
    return;
  }
#endif
#if SILBRIX_VECTOR_TYPES
  vec = w - w % kYvVColumnLanes;
  flagged = YvVColumnsBackwardVector(static_cast<double>(B2_), c_.a1, c_.a2, c_.a3, m, b1, b2, b3, row, nb, flags_.get(), vec);
#endif
  for (int j = flagged ? 0 : vec; j < w; ++j)
    if (j >= vec || flags_[static_cast<std::size_t>(j)]) reference(j);
  Rotate();
}

// Copies columns x to x + width - 1 of the state; nb and flags are rewritten by every later row
// before being read, so they are not copied.
TYvVColumnPass TYvVColumnPass::Part(int x, int width) const {
  TYvVColumnPass part(c_, width);
  const std::size_t n = static_cast<std::size_t>(width) * sizeof(double);
  std::memcpy(part.b1_, b1_ + x, n);
  std::memcpy(part.b2_, b2_ + x, n);
  std::memcpy(part.b3_, b3_ + x, n);
  std::memcpy(part.up_.get(), up_.get() + x, static_cast<std::size_t>(width) * sizeof(float));
  return part;
}

// 16 floats are 64 bytes.
void YvVPrefetch(const float* p, int n) {
  for (int i = 0; i < n; i += 16) __builtin_prefetch(p + i);  // 16 floats: one cache line
}

// Row 0 sets the first-row state and row h - 1 records u+, so y0 must continue exactly where the
// pass's feeding stopped.
void YvVColumnsFrom(TYvVColumnPass& pass, const TFloatPlane& plane, int x, int y0, double m,
                    const std::function<void(int y, int x, int n)>& rowDone) {
  const int h = plane.height, w = pass.Width();
  // The next row's piece is asked for while this one is filtered: a band
  // narrower than the plane starts each row on a line the hardware has not
  // seen coming.
  for (int y = y0; y < h; ++y) {
    if (y + 1 < h) YvVPrefetch(plane.Row(y + 1) + x, w);
    pass.Forward(plane.Row(y) + x, y == 0, y == h - 1);
  }
  pass.Boundary(plane.Row(h - 1) + x, m);
  if (rowDone) rowDone(h - 1, x, w);
  for (int y = h - 2; y >= 0; --y) {
    // The backward sweep climbs, so the row asked for ahead is y - 1.
    if (y > 0) YvVPrefetch(plane.Row(y - 1) + x, w);
    pass.Backward(plane.Row(y) + x, m);
    if (rowDone) rowDone(y, x, w);
  }
}

// Each strip gets a pass of its own: for x0 = 0 and x1 = 5000 the strips are 2048, 2048 and 904
// columns, and 2048 columns make the four double buffers 64 KiB.
void YvVColumns(const TYvVCoefficients& c, const TFloatPlane& plane, int x0, int x1, double m,
                const std::function<void(int y, int x, int n)>& rowDone) {
  // Strips keep the line buffers in the first- or second-level cache.
  constexpr int kStrip = 2048;
  for (int s0 = x0; s0 < x1; s0 += kStrip) {
    TYvVColumnPass pass(c, std::min(kStrip, x1 - s0));
    YvVColumnsFrom(pass, plane, s0, 0, m, rowDone);
  }
}

}  // namespace silbrix
