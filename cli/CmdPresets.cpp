/*
 * Implements the presets subcommand: Run picks list, add or delete from the first positional word,
 * and each action checks its positional count and the preset name before opening the preset
 * library. Opening the library means taking the prepared preset folder and loading its list, so
 * every action sees the presets already on disk. Add reads the curve file into a TIEColorCurve
 * before the library is opened, so a file that fails to load leaves the presets unchanged. Delete
 * removes through the library's selection and then checks the disk itself for a file left behind.
 */
#include <filesystem>
#include <iostream>
#include <stdexcept>

#include "cli/Cli.h"
#include "cli/CurveFiles.h"
#include "app/PresetSetup.h"
#include "curve/CurvePresets.h"
#include "curve/TIEColorCurve.h"

namespace silbrix::cli {

namespace {

TCurvePresetLibrary OpenLibrary() {
  TCurvePresetLibrary lib(PreparedCurvePresetFolder());
  // An empty folder is reported here, before LoadPresetList or any read or write of a preset runs.
  if (lib.Folder().empty())
    throw std::runtime_error("the curve preset folder is not available (set XDG_DATA_HOME or HOME)");
  lib.LoadPresetList();
  return lib;
}

void CheckName(const std::string& name) {
  try {
    CheckPresetName(name);
  } catch (const std::invalid_argument& e) {
    // The name error becomes a UsageError, so main prints it and exits with status 2 rather than
    // 1.
    throw UsageError(e.what());
  }
}

int List(const ParsedArgs& a) {
  RequirePositional(a, 1, 1, PresetsCommand());
  const TCurvePresetLibrary lib = OpenLibrary();
  for (const std::string& n : lib.Names()) std::cout << n << "\n";
  return 0;
}

int Add(const ParsedArgs& a) {
  RequirePositional(a, 3, 3, PresetsCommand());
  const std::string& name = a.positional[1];
  CheckName(name);
  // Reading the file first checks it and stores it in the program's own
  // layout; a damaged file never becomes a preset.
  TIEColorCurve curve;
  curve.ErrorAction = ieeaSilent;
  LoadCurveFileNamed(a.positional[2], curve);
  TCurvePresetLibrary lib = OpenLibrary();
  lib.Add(name, curve);
  return 0;
}

int Delete(const ParsedArgs& a) {
  RequirePositional(a, 2, 2, PresetsCommand());
  const std::string& name = a.positional[1];
  CheckName(name);
  TCurvePresetLibrary lib = OpenLibrary();
  const int idx = lib.IndexOf(name);
  if (idx < 0) throw std::runtime_error("there is no curve preset \"" + name + "\" in " + lib.Folder());
  // The path is built from the library's own name at idx, not the typed one, so the check below
  // looks at the file the library holds.
  const std::string path = lib.PresetPath(lib.Names()[static_cast<std::size_t>(idx)]);
  lib.SetSelectedIndex(idx);
  lib.DeleteSelected();
  // The dialog forgets a file it cannot remove; here the user learns of it.
  std::error_code ec;
  // The error_code form of exists never throws; if the check itself fails it returns false, and
  // the delete counts as done.
  if (std::filesystem::exists(path, ec)) throw std::runtime_error("cannot remove " + path);
  return 0;
}

int Run(const ParsedArgs& a) {
  if (a.positional.empty()) throw UsageError("say list, add NAME FILE or delete NAME");
  const std::string& what = a.positional[0];
  if (what == "list") return List(a);
  if (what == "add") return Add(a);
  if (what == "delete") return Delete(a);
  // Unknown actions and a missing action both reach main as a UsageError, exit status 2.
  throw UsageError("unknown presets action '" + what + "' (list, add or delete)");
}

}  // namespace

const Command& PresetsCommand() {
  static const Command cmd{
      "presets",
      "List, add or delete tone-curve presets",
      "list | add NAME FILE | delete NAME",
      "Presets are curve files in the folder Silbrix of $XDG_DATA_HOME (default ~/.local/share). The starter\n"
      "presets that come with Silbrix are copied there on first use, never over a preset of the same name;\n"
      "one you delete stays deleted. 'silbrix-cli curve-file make' writes a curve file from points.\n"
      "add stores the curves of FILE as preset NAME, replacing a preset of that name in any letter case.",
      {},
      &Run};
  return cmd;
}

}  // namespace silbrix::cli
