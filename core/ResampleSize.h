#pragma once
// Target sizes and filter names shared by the resampler, the resize dialog
// and silbrix-cli.
#include <optional>
#include <string>

#include "core/TImageEnProc.h"

namespace silbrix {

struct TIESize {
  int width = 0;
  int height = 0;
  bool operator==(const TIESize&) const = default;
};

// The size a resampling request settles to for a W x H source: -1 derives a
// side from the other one, 0 keeps the source's side, another negative value
// counts by its magnitude; sides that come out at 0 or less become 1.
TIESize SettleResampleSize(int srcWidth, int srcHeight, int width, int height, bool maintainAspectRatio);

// The resize dialog's coupling with "Aspect ratio" ticked: the other field
// becomes Round(value x orgOther / orgThis), ties to even.
int AspectCoupledSide(int value, int orgThis, int orgOther);

// Names as the resize dialog lists them, index = filter value.
constexpr int kResampleFilterCount = 12;
const char* ResampleFilterName(TResampleFilter filter);
// Case-insensitive lookup of a dialog name.
std::optional<TResampleFilter> ResampleFilterFromName(const std::string& name);

}  // namespace silbrix
