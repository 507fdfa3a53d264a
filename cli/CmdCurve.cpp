#include <stdexcept>

#include "cli/Cli.h"
#include "cli/CliImage.h"
#include "cli/CurveFiles.h"
#include "app/PresetSetup.h"
#include "curve/CurvePresets.h"
#include "curve/TIEColorCurve.h"

namespace silbrix::cli {

namespace {

// Loads the named preset; a name no preset could have is a usage error.
void LoadPreset(const std::string& name, TIEColorCurve& curve) {
  try {
    CheckPresetName(name);
  } catch (const std::invalid_argument& e) {
    throw UsageError(e.what());
  }
  TCurvePresetLibrary lib(PreparedCurvePresetFolder());
  if (lib.Folder().empty()) throw std::runtime_error("the curve preset folder is not available");
  lib.LoadPresetList();
  const int idx = lib.IndexOf(name);
  if (idx < 0) throw std::runtime_error("there is no curve preset \"" + name + "\" in " + lib.Folder());
  lib.SelectAndLoad(idx, curve);
}

int Run(const ParsedArgs& a) {
  RequirePositional(a, 2, 2, CurveCommand());
  const auto acv = a.Get("acv"), preset = a.Get("preset");
  if (acv && preset) throw UsageError("give either --acv or --preset, not both");
  if (!acv && !preset) throw UsageError("name the curves with --acv FILE or --preset NAME");
  const std::string& in = a.positional[0];
  const std::string& out = a.positional[1];

  CheckOutput(out, in, a);
  // The curves first: a bad curve file fails before a large image is read.
  TIEColorCurve curve;
  curve.ErrorAction = ieeaSilent;
  if (acv)
    LoadCurveFileNamed(*acv, curve);
  else
    LoadPreset(*preset, curve);

  auto img = OpenImage(in, a);
  TIEBitmap* bmp = img->host.CurrentBitmap();
  if (!bmp || bmp->Empty()) throw std::runtime_error(in + " holds no image");
  // The window only ever holds 24-bit images here; a file in another format
  // is brought to 24 bits the way every 24-bit operation does it.
  if (!img->proc.CheckFormat(*bmp, {ie24RGB})) throw std::runtime_error(in + " cannot be converted to 24-bit RGB");
  curve.ApplyCurve(*bmp);
  SaveImage(*img, out, in, a);
  return 0;
}

}  // namespace

const Command& CurveCommand() {
  static const Command cmd{
      "curve",
      "Apply a tone curve from a curve file or a preset",
      "IN OUT (--acv FILE | --preset NAME)",
      "Each colour channel passes through its own curve and then through the master curve.\n"
      "Presets are the curve files in the folder Silbrix of $XDG_DATA_HOME (default ~/.local/share);\n"
      "'silbrix-cli presets list' names them.",
      {
          {"acv", 0, true, "FILE  curve file (.acv) to apply"},
          {"preset", 0, true, "NAME  preset to apply (letter case does not matter)"},
          QualityOption(), OverwriteOption(), RawOption(),
      },
      &Run};
  return cmd;
}

}  // namespace silbrix::cli
