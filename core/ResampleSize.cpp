#include "core/ResampleSize.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdint>
#include <stdexcept>

#include "core/Numeric.h"

namespace silbrix {

namespace {

const char* const kFilterNames[kResampleFilterCount] = {"None",    "Triangle", "Hermite",    "Bell",
                                                        "BSpline", "Lanczos3", "Mitchell",   "Nearest",
                                                        "Linear",  "FastLinear", "Bilinear", "Bicubic"};

// Sides are computed in 64 bits so that a huge request cannot wrap around;
// anything beyond a 32-bit side is then refused by the allocation.
int ToSide(std::int64_t v) { return static_cast<int>(std::clamp<std::int64_t>(v, INT_MIN + 1, INT_MAX)); }

int Magnitude(int v) { return v == INT_MIN ? INT_MAX : (v < 0 ? -v : v); }

}  // namespace

TIESize SettleResampleSize(int W, int H, int w, int h, bool maintainAspectRatio) {
  if (w <= 0 || h <= 0) maintainAspectRatio = false;
  int nw;
  if (w == -1)
    nw = H > 0 ? ToSide(static_cast<std::int64_t>(W) * h / H) : 0;
  else if (w == 0)
    nw = W;
  else
    nw = Magnitude(w);
  int nh;
  if (h == -1)
    nh = W > 0 ? ToSide(static_cast<std::int64_t>(H) * nw / W) : 0;
  else if (h == 0)
    nh = H;
  else
    nh = Magnitude(h);
  // Only after both sides are settled: a width derived from h = 0 is itself
  // 0 at first and must not feed the height as 1.
  nw = std::max(nw, 1);
  nh = std::max(nh, 1);
  if (maintainAspectRatio && W > 0 && H > 0) {
    // Fit into nw x nh: the side that limits keeps its length.
    if (static_cast<std::int64_t>(W) * nh > static_cast<std::int64_t>(H) * nw)
      nh = ToSide(std::max<std::int64_t>(1, RoundI(static_cast<long double>(H) * nw / W)));
    else
      nw = ToSide(std::max<std::int64_t>(1, RoundI(static_cast<long double>(W) * nh / H)));
  }
  return {nw, nh};
}

int AspectCoupledSide(int value, int orgThis, int orgOther) {
  // The dialog is reachable only with an image, so orgThis is at least 1.
  if (orgThis <= 0) throw std::invalid_argument("AspectCoupledSide: the original side must be at least 1");
  // The dialog multiplies in 32 bits; 64 bits give the same result wherever
  // that product does not overflow and a sound one where it would.
  const std::int64_t product = static_cast<std::int64_t>(value) * orgOther;
  return ToSide(RoundI(static_cast<long double>(product) / orgThis));
}

const char* ResampleFilterName(TResampleFilter filter) {
  const int i = static_cast<int>(filter);
  return i >= 0 && i < kResampleFilterCount ? kFilterNames[i] : "";
}

std::optional<TResampleFilter> ResampleFilterFromName(const std::string& name) {
  auto lower = [](std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  const std::string key = lower(name);
  for (int i = 0; i < kResampleFilterCount; ++i)
    if (lower(kFilterNames[i]) == key) return static_cast<TResampleFilter>(i);
  return std::nullopt;
}

}  // namespace silbrix
