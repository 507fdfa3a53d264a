/*
 * Builds the filter table once, from each filter's own row function, and looks rows up by
 * command-line name or dispatcher kind. Every run checks its arguments with CheckFilterArgs before
 * touching the image. The apply functions keep an unfiltered copy, run the row's filter in place
 * on the attached bitmap, then blend the copy back with Merge. FilterImage and FilterImageOver
 * pass 10 times deckkraftPosition as that blend value.
 */
#include "filters/FilterTable.h"

#include <cmath>
#include <sstream>
#include <stdexcept>

#include "filters/FilterRow.h"

namespace silbrix {

const std::vector<TFilterInfo>& FilterTable() {
  // The table is built on first use. Lookups scan it in this order and return the first match.
  static const std::vector<TFilterInfo> table = {
      GainOffsetFilterRow(), GrayWorldFilterRow(), ContrastFilterRow(),  DepthFilterRow(),
      EqualizeFilterRow(),   SharpenFilterRow(),   WallisFilterRow(),    AutoEnhanceFilterRow(),
  };
  return table;
}

std::string RangeText(const TFilterParam& param) {
  std::ostringstream r;
  // For example, min 0, max 1e9 and aboveMin give "above 0 and at most 1e+09".
  if (param.aboveMin)
    r << "above " << param.min << " and at most " << param.max;
  else
    r << "between " << param.min << " and " << param.max;
  return r.str();
}

void CheckFilterArgs(const std::vector<TFilterParam>& params, const TFilterArgs& args) {
  if (args.size() != params.size())
    throw EFilterArgument("expected " + std::to_string(params.size()) + " filter arguments, got " +
                          std::to_string(args.size()));
  // Argument i belongs to parameter i. The range is tested before the switch and whole-number
  // tests, so 2.5 for a whole parameter ranged 0 to 10 fails as "expects a whole number".
  for (std::size_t i = 0; i < params.size(); ++i) {
    const TFilterParam& p = params[i];
    const double v = args[i];
    // Written so that NaN fails every test.
    const bool above = p.aboveMin ? v > p.min : v >= p.min;
    if (!(above && v <= p.max)) throw EFilterArgument(p.name + " must lie " + RangeText(p));
    if (p.flag && v != 0 && v != 1) throw EFilterArgument(p.name + " is a switch: 0 or 1");
    if (p.integral && v != std::trunc(v)) throw EFilterArgument(p.name + " expects a whole number");
  }
}

const TFilterInfo* FindFilter(const std::string& cliName) {
  // An unknown name gives null here, while FilterInfo throws for an unknown kind.
  for (const auto& f : FilterTable())
    if (f.cliName == cliName) return &f;
  return nullptr;
}

const TFilterInfo& FilterInfo(TFilterType kind) {
  // A row without a kind never compares equal, so it is never found here.
  for (const auto& f : FilterTable())
    if (f.kind == kind) return f;
  throw std::invalid_argument("unknown filter kind");
}

TFilterArgs DefaultArgs(const TFilterInfo& info) {
  TFilterArgs args;
  for (const auto& p : info.params) args.push_back(p.value);
  return args;
}

void FilterImageWith(TImageEnProc& proc, const TFilterInfo& info, const TFilterArgs& args, int pcf) {
  TIEBitmap* image = proc.AttachedBitmap();
  if (!image) throw std::runtime_error("Active layer does not contain bitmap");
  // The unfiltered copy lives for this call only; its own processor would
  // never record undo (limit 0), and nothing here needs one.
  TIEBitmap unfiltered;
  // The copy must be taken before the run, which overwrites the image in place.
  unfiltered.Assign(*image);
  info.run(proc, args);
  proc.Merge(unfiltered, pcf);
}

namespace {

TFilterArgs KindArgs(const TFilterInfo& info, TFilterType kind, int contrastPosition) {
  TFilterArgs args = DefaultArgs(info);
  // Only Contrast takes its first argument from the slider: position 15 gives 1.5. The run still
  // checks it against the range.
  if (kind == TFilterType::Contrast) args[0] = ContrastAmount(contrastPosition);
  return args;
}

}  // namespace

void FilterImage(TImageEnProc& proc, TFilterType kind, int deckkraftPosition, int contrastPosition) {
  const TFilterInfo& info = FilterInfo(kind);
  FilterImageWith(proc, info, KindArgs(info, kind, contrastPosition), 10 * deckkraftPosition);
}

void FilterImageOver(TImageEnProc& proc, TFilterType kind, int deckkraftPosition, int contrastPosition,
                     const TIEBitmap& unfiltered) {
  const TIEBitmap* image = proc.AttachedBitmap();
  if (!image) throw std::runtime_error("Active layer does not contain bitmap");
  // Only size and pixel format are compared, not the pixels.
  if (unfiltered.Width() != image->Width() || unfiltered.Height() != image->Height() ||
      unfiltered.PixelFormat() != image->PixelFormat())
    throw std::invalid_argument("FilterImageOver: the unfiltered image is not a copy of the current one");
  const TFilterInfo& info = FilterInfo(kind);
  info.run(proc, KindArgs(info, kind, contrastPosition));
  proc.Merge(unfiltered, 10 * deckkraftPosition);
}

}  // namespace silbrix
