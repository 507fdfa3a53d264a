#pragma once
// The tone-curve presets that come with the program, copied into the
// user's preset folder on first use so that the dialog and the command line
// list them like the user's own.
#include <string>

namespace silbrix {

// Name of the file in the preset folder that records which starter presets
// were offered already.
inline constexpr const char* kStarterRecordName = ".starter-presets";

// Copies every curve file of `starterFolder` into `presetFolder` once: a
// preset of the same name (in any letter case) is never overwritten, and a
// starter preset the user deleted or renamed is not brought back, because
// the names offered are recorded in the preset folder. Does nothing when
// either folder is empty or missing; a file that cannot be copied is left
// for the next start.
void SeedStarterPresets(const std::string& presetFolder, const std::string& starterFolder);

}  // namespace silbrix
