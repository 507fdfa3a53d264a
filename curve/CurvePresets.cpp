#include "curve/CurvePresets.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include "core/Platform.h"
#include "curve/PresetNames.h"

namespace silbrix {

namespace fs = std::filesystem;

namespace {

constexpr const char* kExtension = ".acv";

// Names and folders are UTF-8 on every system; std::filesystem would take
// a plain string in the system's code page on Windows.
fs::path PathOf(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }

// Presets come from camera cards and other systems as "MEIN.ACV" as often as
// "mein.acv"; the extension is matched in any letter case.
bool IsPresetExtension(const fs::path& ext) {
  const std::u8string e = ext.u8string();
  if (e.size() != 4) return false;
  for (std::size_t i = 0; i < 4; ++i) {
    char c = static_cast<char>(e[i]);
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kExtension[i]) return false;
  }
  return true;
}

std::string Utf8Of(const fs::path& p) {
  const std::u8string u = p.u8string();
  return std::string(u.begin(), u.end());
}

}  // namespace

std::string CurvePresetFolder() {
  const std::string base = platform::LocalAppDataDir();
  if (base.empty()) return {};
  const std::string path = Utf8Of(PathOf(base) / "Silbrix");
  return platform::EnsureDir(path) ? path : std::string();
}

void CheckPresetName(const std::string& name) {
  // The name is shown, stored as a file name and compared as text; bytes
  // that are no UTF-8 text could be none of these, and are not echoed.
  if (const std::size_t bad = Utf8ErrorOffset(name); bad != std::string::npos) {
    static const char* const kHex = "0123456789ABCDEF";
    const auto b = static_cast<unsigned char>(name[bad]);
    throw std::invalid_argument("the preset name is not valid UTF-8 text (byte 0x" + std::string{kHex[b >> 4], kHex[b & 15]} +
                                " at offset " + std::to_string(bad) + ")");
  }
  const std::string quoted = "\"" + name + "\"";
  if (name.find_first_not_of(' ') == std::string::npos)
    throw std::invalid_argument("a preset name needs more than blanks");
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7F) throw std::invalid_argument("the preset name " + quoted + " holds a control character");
  // A separator or a drive prefix would let the name point into another
  // folder; ".." is refused wherever it stands, so that no spelling of a
  // parent folder gets through.
  if (name.find_first_of("/\\:") != std::string::npos)
    throw std::invalid_argument("the preset name " + quoted + " must not contain /, \\ or :");
  if (name.find("..") != std::string::npos)
    throw std::invalid_argument("the preset name " + quoted + " must not contain \"..\"");
}

void TCurvePresetLibrary::LoadPresetList() {
  std::error_code ec;
  if (folder_.empty() || !fs::is_directory(PathOf(folder_), ec)) return;
  names_.clear();
  files_.clear();
  for (fs::directory_iterator it(PathOf(folder_), ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& p = it->path();
    if (!IsPresetExtension(p.extension()) || !it->is_regular_file(ec)) continue;
    std::string name = Utf8Of(p.stem());
    // A file whose name no preset could have (put there by hand) would fail
    // on every button; it is left out.
    try {
      CheckPresetName(name);
    } catch (const std::invalid_argument&) {
      continue;
    }
    // "a.acv" beside "a.ACV" (a case-sensitive file system) is one preset
    // name; the file spelt the way the program writes it stands for it.
    const auto [at, added] = files_.emplace(name, Utf8Of(p.filename()));
    if (!added) {
      if (p.extension() == kExtension) at->second = Utf8Of(p.filename());
      continue;
    }
    names_.push_back(std::move(name));
  }
  SortPresetNames(names_);
  selected_ = names_.empty() ? -1 : 0;
}

int TCurvePresetLibrary::IndexOf(const std::string& name) const {
  for (std::size_t i = 0; i < names_.size(); ++i)
    if (SamePresetName(names_[i], name)) return static_cast<int>(i);
  return -1;
}

void TCurvePresetLibrary::SetSelectedIndex(int index) {
  selected_ = index >= 0 && index < static_cast<int>(names_.size()) ? index : -1;
}

std::string TCurvePresetLibrary::PresetPath(const std::string& name) const {
  if (folder_.empty())
    throw std::runtime_error("the curve preset folder is not available (no local application-data folder)");
  CheckPresetName(name);
  // A listed preset keeps the extension its file has; a new one gets ".acv".
  if (const auto it = files_.find(name); it != files_.end()) return Utf8Of(PathOf(folder_) / PathOf(it->second));
  return Utf8Of(PathOf(folder_) / PathOf(name + kExtension));
}

void TCurvePresetLibrary::Save(const std::string& name, const TIEColorCurve& curve) const {
  const std::string path = PresetPath(name);
  // The folder may have been removed since the list was filled.
  platform::EnsureDir(folder_);
  curve.SaveCurveToFile(path);
}

bool TCurvePresetLibrary::Add(const std::string& name, const TIEColorCurve& curve) {
  if (name.empty()) return false;
  // A name that differs only in case means the existing preset: its file is
  // written under its own spelling, so that a case-sensitive file system
  // does not end up with two files for one entry.
  const int existing = IndexOf(name);
  const std::string fileName = existing >= 0 ? names_[static_cast<std::size_t>(existing)] : name;
  CheckPresetName(name);
  Save(fileName, curve);
  if (existing >= 0) {
    selected_ = existing;
  } else {
    names_.push_back(name);
    selected_ = static_cast<int>(names_.size()) - 1;
  }
  return true;
}

bool TCurvePresetLibrary::UpdateSelected(const TIEColorCurve& curve) {
  if (selected_ < 0) return false;
  Save(names_[static_cast<std::size_t>(selected_)], curve);
  return true;
}

bool TCurvePresetLibrary::DeleteSelected() {
  if (selected_ < 0) return false;
  const std::string name = names_[static_cast<std::size_t>(selected_)];
  // Without a folder there is no file of this preset to remove, and no
  // other path is tried in its place.
  const std::string path = folder_.empty() ? std::string() : PresetPath(name);
  names_.erase(names_.begin() + selected_);
  files_.erase(name);
  selected_ = -1;
  if (!path.empty()) {
    std::error_code ec;
    fs::remove(PathOf(path), ec);
  }
  return true;
}

bool TCurvePresetLibrary::SelectAndLoad(int index, TIEColorCurve& curve) {
  SetSelectedIndex(index);
  if (selected_ < 0) return false;
  curve.ResetAllCurves();
  curve.LoadCurveFromFile(PresetPath(names_[static_cast<std::size_t>(selected_)]));
  return true;
}

}  // namespace silbrix
