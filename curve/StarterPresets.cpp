/*
 * Copies the starter curve files into the user's preset folder, each name at most once, and
 * remembers which names were offered in a record file kept in that folder. SeedStarterPresets
 * lists the starter folder's .acv files (the extension compared in any case) and sorts them by
 * path. It skips names already in the record and copies the others, unless the preset library
 * already lists that name or the name is refused by CheckPresetName. It appends every name it
 * handled to the record only after the whole loop.
 */
#include "curve/StarterPresets.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <set>
#include <vector>

#include "curve/CurvePresets.h"

namespace silbrix {

namespace fs = std::filesystem;

namespace {

// A missing or unreadable record gives an empty set, so every starter counts as not yet offered;
// blank lines are ignored.
std::set<std::string> ReadRecord(const fs::path& file) {
  std::set<std::string> names;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) names.insert(line);
  return names;
}

bool IsCurveFile(const fs::directory_entry& e) {
  std::error_code ec;
  if (!e.is_regular_file(ec)) return false;
  std::string ext = e.path().extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext == ".acv";
}

}  // namespace

void SeedStarterPresets(const std::string& presetFolder, const std::string& starterFolder) {
  std::error_code ec;
  if (presetFolder.empty() || starterFolder.empty() || !fs::is_directory(presetFolder, ec) ||
      !fs::is_directory(starterFolder, ec))
    return;
  std::vector<fs::path> starters;
  // Listing stops at the first directory error, keeping the files found up to then.
  for (fs::directory_iterator it(starterFolder, ec), end; !ec && it != end; it.increment(ec))
    if (IsCurveFile(*it)) starters.push_back(it->path());
  std::sort(starters.begin(), starters.end());

  const fs::path record = fs::path(presetFolder) / kStarterRecordName;
  std::set<std::string> offered = ReadRecord(record);
  TCurvePresetLibrary lib(presetFolder);
  lib.LoadPresetList();
  std::vector<std::string> added;
  for (const auto& file : starters) {
    const std::string name = file.stem().string();
    if (offered.count(name)) continue;
    // The user's preset of that name wins; the starter counts as offered.
    if (lib.IndexOf(name) < 0) {
      try {
        CheckPresetName(name);
      } catch (const std::invalid_argument&) {
        // A name CheckPresetName refuses is neither copied nor recorded, so it is checked again on
        // every start.
        continue;
      }
      std::error_code ce;
      fs::copy_file(file, fs::path(presetFolder) / (name + ".acv"), fs::copy_options::skip_existing, ce);
      if (ce) continue;  // tried again next time
    }
    // Recorded both when copied and when a user preset already holds the name, so a later delete
    // or rename does not bring the starter back.
    added.push_back(name);
  }
  if (added.empty()) return;
  // Opened in append mode, so earlier records stay.
  std::ofstream out(record, std::ios::app);
  for (const auto& n : added) out << n << "\n";
}

}  // namespace silbrix
