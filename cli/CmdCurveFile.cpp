// silbrix-cli curve-file make: a curve file from typed points, to apply with
// `curve --acv` or to store with `presets add`.
#include "cli/Cli.h"
#include "cli/CliImage.h"
#include "cli/CurveFiles.h"
#include "curve/TIEColorCurve.h"

namespace silbrix::cli {

namespace {

// Declared ahead because the command table points at Run, while Run quotes Cmd()'s usage in its
// errors.
int Run(const ParsedArgs& a);

const Command& Cmd() {
  static const Command cmd{
      "curve-file",
      "Make a tone-curve file (.acv) from points",
      "make OUT.acv --points \"X,Y ...\" [--red \"X,Y ...\"] [--green ...] [--blue ...]",
      "--points gives the master curve, which every channel passes through after its own curve;\n"
      "--red, --green and --blue give the channel curves (default: straight, 0,0 255,255). Each curve\n"
      "has 2 to 32 points X,Y: input level X, output level Y, both 0 to 255, X increasing. Levels below\n"
      "the first point take its Y, those above the last point the last Y. Example, a gentle S-curve:\n"
      "  silbrix-cli curve-file make s.acv --points \"0,0 64,54 192,202 255,255\"",
      {{"points", 0, true, "\"X,Y ...\"  points of the master curve"},
       {"red", 0, true, "\"X,Y ...\"  points of the red curve"},
       {"green", 0, true, "\"X,Y ...\"  points of the green curve"},
       {"blue", 0, true, "\"X,Y ...\"  points of the blue curve"},
       OverwriteOption()},
      &Run};
  return cmd;
}

int Run(const ParsedArgs& a) {
  // The first positional must be the word make; a missing or different word is a usage error that
  // quotes the full usage.
  if (a.positional.empty() || a.positional[0] != "make")
    throw UsageError("say make OUT.acv --points \"X,Y ...\" (usage: silbrix-cli curve-file " + Cmd().usage + ")");
  // Exactly two positionals: make and the output file.
  RequirePositional(a, 2, 2, Cmd());
  const std::string& out = a.positional[1];
  // At least one curve must be given; a channel not given keeps what the set holds from its
  // construction.
  if (!a.Has("points") && !a.Has("red") && !a.Has("green") && !a.Has("blue"))
    throw UsageError("give the curve with --points (and --red, --green, --blue for the channels)");
  TCurveSet set;
  // options[ch] fills set[ch], so the master curve sits at index 0 and red, green and blue follow.
  // Each value is parsed under its option name, such as --red, for its error messages.
  const char* const options[kCurveChannelCount] = {"points", "red", "green", "blue"};
  for (int ch = 0; ch < kCurveChannelCount; ++ch)
    if (const auto v = a.Get(options[ch])) set[static_cast<std::size_t>(ch)] = ParseCurvePoints(*v, std::string("--") + options[ch]);
  // An input file has no part here; the output rules are those of images.
  CheckOutput(out, std::string(), a);
  TIEColorCurve curve;
  curve.ErrorAction = ieeaSilent;
  LoadCurveSet(curve, set);
  // The file is written only after every point list has parsed and the output has passed its
  // check, so a refused command leaves no file.
  curve.SaveCurveToFile(out);
  return 0;
}

}  // namespace

const Command& CurveFileCommand() { return Cmd(); }

}  // namespace silbrix::cli
