/*
 * Finds the folder of starter presets, looking first for share/silbrix/presets beside the
 * executable's bin folder and then for the source folder compiled in. It then seeds the user's
 * curve preset folder from it.
 */
#include "app/PresetSetup.h"

#include <filesystem>

#include "core/Platform.h"
#include "curve/CurvePresets.h"
#include "curve/StarterPresets.h"

namespace silbrix {

std::string StarterPresetFolder() {
  namespace fs = std::filesystem;
  // With ec, a failing is_directory reports false instead of throwing.
  std::error_code ec;
  const std::string exeDir = platform::ExecutableDir();
  if (!exeDir.empty()) {
    const fs::path installed = fs::path(exeDir) / ".." / "share" / "silbrix" / "presets";
    // lexically_normal folds the "..": /usr/bin/../share/silbrix/presets becomes
    // /usr/share/silbrix/presets.
    if (fs::is_directory(installed, ec)) return installed.lexically_normal().string();
  }
#ifdef SILBRIX_SOURCE_PRESETS
  if (fs::is_directory(SILBRIX_SOURCE_PRESETS, ec)) return SILBRIX_SOURCE_PRESETS;
#endif
  return {};
}

std::string PreparedCurvePresetFolder() {
  const std::string folder = CurvePresetFolder();
  SeedStarterPresets(folder, StarterPresetFolder());
  return folder;
}

}  // namespace silbrix
