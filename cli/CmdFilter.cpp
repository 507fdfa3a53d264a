// silbrix-cli filter NAME IN OUT: one enhancement filter, at full strength or
// blended like the optimize dialog's "Deckkraft" slider.
#include <iostream>
#include <sstream>

#include "cli/Cli.h"
#include "cli/CliImage.h"
#include "filters/FilterTable.h"

namespace silbrix::cli {

namespace {

// Builds help text from the filter table. Each filter's name is padded or cut to 16 characters,
// followed by its summary and its defaults. A flag that defaults to 0 is left out, a flag that
// defaults on shows as a bare --NAME, and a valued parameter as --NAME VALUE.
std::string Details() {
  std::string s = "Filters:\n";
  for (const auto& f : FilterTable()) {
    std::string line = "  " + f.cliName;
    line.resize(16, ' ');
    line += f.summary;
    std::string opts;
    for (const auto& p : f.params) {
      if (p.flag && p.value == 0) continue;
      opts += " --" + p.name;
      if (!p.flag) {
        std::ostringstream v;
        v << p.value;
        opts += " " + v.str();
      }
    }
    if (!opts.empty()) line += " (defaults:" + opts + ")";
    s += line + "\n";
  }
  s += "\nWithout --strength the filter acts at full strength; --strength P (1 to 10) blends its result\n"
       "with the unfiltered image at 10*P percent.";
  return s;
}

// Each parameter name of every filter is offered once, with the kind (flag or valued) and help of
// the first filter that lists it. The options all filters share follow; Run refuses options that
// belong to a filter other than the one named.
std::vector<OptionSpec> Options() {
  std::vector<OptionSpec> opts;
  for (const auto& f : FilterTable())
    for (const auto& p : f.params) {
      bool seen = false;
      for (const auto& o : opts) seen = seen || o.name == p.name;
      if (!seen) opts.push_back(OptionSpec{p.name, 0, !p.flag, p.help});
    }
  opts.push_back(SelectOption());
  opts.push_back(QualityOption());
  opts.push_back(RawOption());
  opts.push_back(OverwriteOption());
  opts.push_back(OptionSpec{"strength", 0, true, "P  blend the result with the unfiltered image at 10*P percent (1 to 10)"});
  return opts;
}

// Starts from the filter's defaults and changes only what was given: a flag becomes 1, and a
// valued parameter takes its number from the command line.
TFilterArgs ReadArgs(const TFilterInfo& f, const ParsedArgs& a) {
  TFilterArgs args = DefaultArgs(f);
  for (std::size_t i = 0; i < f.params.size(); ++i) {
    const TFilterParam& p = f.params[i];
    if (!a.Has(p.name)) continue;
    if (p.flag) {
      args[i] = 1;
      continue;
    }
    args[i] = a.GetDouble(p.name, p.value);
  }
  // The row's own check, the one every caller meets; here its refusal is a
  // usage error.
  try {
    CheckFilterArgs(f.params, args);
  } catch (const EFilterArgument& e) {
    throw UsageError(std::string("--") + e.what());
  }
  return args;
}

int Run(const ParsedArgs& a);

const Command& Cmd() {
  static const Command cmd{"filter", "Apply one enhancement filter", "NAME IN OUT [options]", Details(), Options(), &Run};
  return cmd;
}

int Run(const ParsedArgs& a) {
  RequirePositional(a, 3, 3, Cmd());
  const TFilterInfo* f = FindFilter(a.positional[0]);
  if (!f) throw UsageError("unknown filter '" + a.positional[0] + "' (see 'filter --help')");
  // Options of other filters are a mistake worth telling.
  for (const auto& [name, values] : a.values_) {
    // These five are the shared options; any other given option must be a parameter of this
    // filter.
    if (name == "select" || name == "strength" || name == "overwrite" || name == "quality" || name == "raw") continue;
    bool ours = false;
    for (const auto& p : f->params) ours = ours || p.name == name;
    if (!ours) throw UsageError("filter " + f->cliName + " takes no option --" + name);
  }
  const TFilterArgs args = ReadArgs(*f, a);
  std::optional<int> strength;
  if (a.Has("strength")) {
    const int s = a.GetInt("strength", 10);
    if (s < 1 || s > 10) throw UsageError("--strength must lie between 1 and 10");
    strength = s;
  }
  // The output is checked before the image is read. The selection is applied after opening because
  // it must lie in the image.
  CheckOutput(a.positional[2], a.positional[1], a);
  auto img = OpenImage(a.positional[1], a);
  ApplySelection(*img, a);
  // With --strength the filter's result is blended at 10 times P percent, so --strength 3 gives
  // 30; without it the filter's run acts on the image at full strength.
  if (strength)
    FilterImageWith(img->proc, *f, args, 10 * *strength);
  else
    f->run(img->proc, args);
  SaveImage(*img, a.positional[2], a.positional[1], a);
  return 0;
}

}  // namespace

const Command& FilterCommand() { return Cmd(); }

}  // namespace silbrix::cli
