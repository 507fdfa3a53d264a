#pragma once
// The preset library behind the curve dialog's list and its "Neu",
// "Update" and "Löschen" buttons: one curve file per preset, named after the
// preset, in a per-user folder. The dialog asks for names and confirmations;
// everything else happens here.
#include <map>
#include <string>
#include <vector>

#include "curve/PresetNames.h"
#include "curve/TIEColorCurve.h"

namespace silbrix {

// The folder "Silbrix" in the user's local application-data folder, created
// when missing; empty when it cannot be determined or created.
std::string CurvePresetFolder();

// Throws std::invalid_argument, saying why, unless `name` can be a preset
// name: UTF-8 text that is a file name of its own inside the preset folder.
void CheckPresetName(const std::string& name);

class TCurvePresetLibrary {
 public:
  // Works in `folder`; an empty folder stands for "not available".
  explicit TCurvePresetLibrary(std::string folder) : folder_(std::move(folder)) {}
  const std::string& Folder() const { return folder_; }

  // Fills the list from the files ending in ".acv" in any letter case, in
  // SortPresetNames' order, and selects the first entry (without loading
  // it). Leaves the list as it is when the folder does not exist.
  void LoadPresetList();
  const std::vector<std::string>& Names() const { return names_; }
  // Index of the entry SamePresetName takes for `name`, or -1.
  int IndexOf(const std::string& name) const;

  int SelectedIndex() const { return selected_; }
  // Selects an entry without loading it; an index outside the list clears
  // the selection.
  void SetSelectedIndex(int index);
  // The curve file of a preset; throws when the folder is not available or
  // the name is not a possible preset name.
  std::string PresetPath(const std::string& name) const;

  // "Neu": saves the curves under `name`, overwriting a preset of that name
  // (in any letter case) without asking; appends the name unless the list
  // has it already, and selects it. An empty name does nothing (false).
  // On an error the list is unchanged.
  bool Add(const std::string& name, const TIEColorCurve& curve);
  // "Update": saves the curves over the selected preset; false without a
  // selection.
  bool UpdateSelected(const TIEColorCurve& curve);
  // "Löschen" after the user's confirmation: the entry leaves the list, then
  // the file is removed; a file that cannot be removed stays without error.
  // False without a selection.
  bool DeleteSelected();
  // The list's selection by the user: selects the entry and loads its
  // curves. False (and nothing loaded) when the index is no entry.
  bool SelectAndLoad(int index, TIEColorCurve& curve);

 private:
  void Save(const std::string& name, const TIEColorCurve& curve) const;

  std::string folder_;
  std::vector<std::string> names_;
  // File name (with its extension as spelt on disk) of each listed preset.
  std::map<std::string, std::string> files_;
  int selected_ = -1;
};

}  // namespace silbrix
