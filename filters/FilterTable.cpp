#include "filters/FilterTable.h"

#include <stdexcept>

namespace silbrix {

namespace {

int I(double v) { return static_cast<int>(v); }

const std::vector<TFilterParam> kEnhanceParams(double saturation) {
  return {{"gamma", 0.35, -1e9, 1e9, false, false, "G  output gamma"},
          {"saturation", saturation, 0, 100, true, false, "S  colour saturation kept, in percent"}};
}

}  // namespace

const std::vector<TFilterInfo>& FilterTable() {
  static const std::vector<TFilterInfo> table = {
      {"gain-offset", std::nullopt, "", "", "Stretch each channel to the full range",
       {},
       [](TImageEnProc& p, const TFilterArgs&) { p.AdjustGainOffset(); }},
      {"gray-world", TFilterType::WhiteBalance_GrayWorld, "", "", "Gray-world white balance",
       {},
       [](TImageEnProc& p, const TFilterArgs&) { p.WhiteBalance_GrayWorld(); }},
      {"contrast", TFilterType::Contrast, "Kontrast Korrektur", "Kontrast", "Contrast by histogram weighting",
       {{"amount", 0.5, -1000, 1000, false, false, "A  contrast amount (the dialog's slider gives 0.1 to 1.0)"}},
       [](TImageEnProc& p, const TFilterArgs& a) { p.Contrast2(a[0]); }},
      {"depth", TFilterType::Tiefen, "Tiefen Korrektur", "Tiefen Korrektur", "Depth correction (adaptive shadow lift)",
       kEnhanceParams(80),
       [](TImageEnProc& p, const TFilterArgs& a) { p.AutoImageEnhance3(a[0], I(a[1])); }},
      {"equalize", TFilterType::AutoEqualize, "Auto Equalize", "Auto Equalize", "Local histogram equalisation",
       {},
       [](TImageEnProc& p, const TFilterArgs&) { p.HistAutoEqualize(); }},
      {"sharpen", TFilterType::AutoSharp, "Schärfen", "Schärfen", "Edge-guided automatic sharpening",
       {{"intensity", 68, 0, 1000, true, false, "N  sharpening intensity"},
        {"rate", 0.035, 0, 1, false, false, "R  edge detector ratio"}},
       [](TImageEnProc& p, const TFilterArgs& a) { p.AutoSharp(I(a[0]), a[1]); }},
      {"wallis", TFilterType::WallisFilter, "Wallis Filter", "Wallis Filter", "Wallis local contrast filter",
       {{"win-width", 2, 1, 1000, true, false, "N  window width factor"},
        {"win-height", 2, 1, 1000, true, false, "N  window height factor"},
        {"mean", 50, 0, 100, true, false, "N  target mean"},
        {"stdev", 50, 0, 100, true, false, "N  target standard deviation"},
        {"in-gain", 50, 0, 1000, true, false, "N  gain"},
        {"edge", 10, 0, 100, true, false, "N  edge weight"},
        {"limit", 50, 0, 1000, true, false, "N  gain limit"},
        {"thresholding", 0, 0, 1, true, true, "threshold the result"}},
       [](TImageEnProc& p, const TFilterArgs& a) {
         p.WallisFilter(I(a[0]), I(a[1]), I(a[2]), I(a[3]), I(a[4]), I(a[5]), I(a[6]), a[7] != 0);
       }},
      {"auto-enhance", TFilterType::AutoImageEnhance3, "", "", "Automatic enhancement as the open chain runs it",
       kEnhanceParams(85),
       [](TImageEnProc& p, const TFilterArgs& a) { p.AutoImageEnhance3(a[0], I(a[1])); }},
  };
  return table;
}

const TFilterInfo* FindFilter(const std::string& cliName) {
  for (const auto& f : FilterTable())
    if (f.cliName == cliName) return &f;
  return nullptr;
}

const TFilterInfo& FilterInfo(TFilterType kind) {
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
  unfiltered.Assign(*image);
  info.run(proc, args);
  proc.Merge(unfiltered, pcf);
}

void FilterImage(TImageEnProc& proc, TFilterType kind, int deckkraftPosition, int contrastPosition) {
  const TFilterInfo& info = FilterInfo(kind);
  TFilterArgs args = DefaultArgs(info);
  if (kind == TFilterType::Contrast) args[0] = ContrastAmount(contrastPosition);
  FilterImageWith(proc, info, args, 10 * deckkraftPosition);
}

}  // namespace silbrix
