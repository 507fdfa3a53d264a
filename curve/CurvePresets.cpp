#include "curve/CurvePresets.h"

#include <algorithm>
#include <filesystem>
#include <locale>
#include <stdexcept>

#include "core/Platform.h"

namespace silbrix {

namespace fs = std::filesystem;

namespace {

constexpr const char* kExtension = ".acv";

std::string Folded(const std::string& s) {
  std::string r = s;
  for (char& c : r)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return r;
}

// The user's collation when the environment names one the system has,
// otherwise byte order.
const std::collate<char>& UserCollate() {
  static const std::locale loc = [] {
    try {
      return std::locale("");
    } catch (const std::runtime_error&) {
      return std::locale::classic();
    }
  }();
  return std::use_facet<std::collate<char>>(loc);
}

}  // namespace

std::string CurvePresetFolder() {
  const std::string base = platform::LocalAppDataDir();
  if (base.empty()) return {};
  const std::string path = (fs::path(base) / "Silbrix").string();
  return platform::EnsureDir(path) ? path : std::string();
}

void CheckPresetName(const std::string& name) {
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
  if (folder_.empty() || !fs::is_directory(folder_, ec)) return;
  names_.clear();
  for (fs::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& p = it->path();
    if (p.extension() != kExtension || !it->is_regular_file(ec)) continue;
    std::string name = p.stem().string();
    // A file whose name no preset could have (put there by hand) would fail
    // on every button; it is left out.
    try {
      CheckPresetName(name);
    } catch (const std::invalid_argument&) {
      continue;
    }
    names_.push_back(std::move(name));
  }
  const auto& coll = UserCollate();
  std::stable_sort(names_.begin(), names_.end(), [&](const std::string& a, const std::string& b) {
    const std::string fa = Folded(a), fb = Folded(b);
    const int c = coll.compare(fa.data(), fa.data() + fa.size(), fb.data(), fb.data() + fb.size());
    return c != 0 ? c < 0 : a < b;
  });
  selected_ = names_.empty() ? -1 : 0;
}

int TCurvePresetLibrary::IndexOf(const std::string& name) const {
  const std::string f = Folded(name);
  for (std::size_t i = 0; i < names_.size(); ++i)
    if (Folded(names_[i]) == f) return static_cast<int>(i);
  return -1;
}

void TCurvePresetLibrary::SetSelectedIndex(int index) {
  selected_ = index >= 0 && index < static_cast<int>(names_.size()) ? index : -1;
}

std::string TCurvePresetLibrary::PresetPath(const std::string& name) const {
  if (folder_.empty())
    throw std::runtime_error("the curve preset folder is not available (no local application-data folder)");
  CheckPresetName(name);
  return (fs::path(folder_) / (name + kExtension)).string();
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
  names_.erase(names_.begin() + selected_);
  selected_ = -1;
  // Without a folder there is no file of this preset to remove, and no
  // other path is tried in its place.
  if (!folder_.empty()) {
    std::error_code ec;
    fs::remove(PresetPath(name), ec);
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
