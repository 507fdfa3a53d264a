#pragma once
// Where the starter tone-curve presets are, and the preset folder made ready
// with them: what the window's curve dialog and silbrix-cli both use before
// they list presets.
#include <string>

namespace silbrix {

// The folder of the starter presets that come with the program: PREFIX/
// share/silbrix/presets for a program installed in PREFIX/bin, otherwise the
// curve/presets folder of the sources the program was built from (a program
// run from its build folder). Empty when neither exists.
std::string StarterPresetFolder();

// CurvePresetFolder() with the starter presets copied in on first use
// (SeedStarterPresets); empty when the folder is not available.
std::string PreparedCurvePresetFolder();

}  // namespace silbrix
