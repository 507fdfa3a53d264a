/*
 * Implements the resize subcommand. It reads the optional --width and --height sides and the
 * --filter name, then checks the output target before the input is opened. A missing side is
 * derived from the image's own sides, and the result is checked against the pixel limits. Only
 * then does it resample and save, so every refusal is raised before Resample runs.
 */
#include <string>

#include "cli/Cli.h"
#include "cli/CliImage.h"
#include "core/ImageLimits.h"
#include "core/ResampleSize.h"

namespace silbrix::cli {

namespace {

// A side given on the command line: a whole number of at least 1.
std::optional<int> Side(const ParsedArgs& a, const std::string& name) {
  auto v = a.Get(name);
  if (!v) return std::nullopt;
  auto n = ParseInt(*v);
  // The upper bound is the largest int, so the cast below cannot overflow: 3000000000 is refused,
  // and so are 0 and non-numbers.
  if (!n || *n < 1 || *n > 2147483647LL)
    throw UsageError("--" + name + " expects a whole number of pixels of at least 1, not '" + *v + "'");
  return static_cast<int>(*n);
}

std::string FilterList() {
  std::string s;
  // Joins the names of filters 0 to kResampleFilterCount - 1 with ", ", for both the help text and
  // the unknown-filter error.
  for (int i = 0; i < kResampleFilterCount; ++i) s += std::string(i ? ", " : "") + ResampleFilterName(static_cast<TResampleFilter>(i));
  return s;
}

int Run(const ParsedArgs& a) {
  RequirePositional(a, 2, 2, ResizeCommand());
  const std::optional<int> width = Side(a, "width"), height = Side(a, "height");
  if (!width && !height) throw UsageError("give --width, --height or both");
  TResampleFilter filter = rfLanczos3;
  if (auto name = a.Get("filter")) {
    auto f = ResampleFilterFromName(*name);
    if (!f) throw UsageError("unknown filter '" + *name + "' (one of " + FilterList() + ")");
    filter = *f;
  }
  // The output is checked before the input is opened, so a refused target costs no decoding.
  CheckOutput(a.positional[1], a.positional[0], a);
  auto img = OpenImage(a.positional[0], a);
  TIEBitmap& bmp = *img->host.CurrentBitmap();
  // One side alone keeps the aspect ratio, rounded as the resize dialog
  // rounds it.
  const int w = width ? *width : AspectCoupledSide(*height, bmp.Height(), bmp.Width());
  const int h = height ? *height : AspectCoupledSide(*width, bmp.Width(), bmp.Height());
  // A derived side below 1 is refused here rather than handed to Resample.
  if (w < 1 || h < 1)
    throw UsageError("the image would be " + std::to_string(w) + "x" + std::to_string(h) +
                     " pixels; give both --width and --height");
  try {
    limits::CheckPixelCount(w, h);
  } catch (const std::length_error& e) {
    throw UsageError(std::string("cannot resize to ") + std::to_string(w) + "x" + std::to_string(h) + ": " + e.what());
  }
  img->proc.Resample(w, h, filter, false);
  SaveImage(*img, a.positional[1], a.positional[0], a);
  return 0;
}

}  // namespace

const Command& ResizeCommand() {
  static const Command cmd{
      "resize",
      "Resample an image",
      "IN OUT (--width W | --height H | both) [--filter NAME]",
      "With one side given, the other keeps the image's aspect ratio.\nFilters: " + FilterList() + ".",
      {{"width", 0, true, "W  width in pixels"},
       {"height", 0, true, "H  height in pixels"},
       {"filter", 'f', true, "NAME  resampling filter (default Lanczos3), any letter case"},
       QualityOption(), OverwriteOption(), RawOption()},
      &Run};
  return cmd;
}

}  // namespace silbrix::cli
