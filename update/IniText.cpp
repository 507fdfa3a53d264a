#include "update/IniText.h"

#include <charconv>

namespace silbrix::update {

namespace {

std::string_view Trim(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Names are plain ASCII words ("NEWS", "Build"), so ASCII folding is all the
// case-blindness they need; other bytes compare as they are.
bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

}  // namespace

TIniText::TIniText(std::string_view text) {
  // A UTF-8 byte-order mark would otherwise glue itself to the first section name.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  std::string section;
  bool inSection = false;
  while (!text.empty()) {
    const std::size_t end = text.find_first_of("\r\n");
    std::string_view line = Trim(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.empty() || line.front() == ';') continue;
    if (line.front() == '[' && line.back() == ']' && line.size() >= 2) {
      section = std::string(Trim(line.substr(1, line.size() - 2)));
      inSection = true;
      continue;
    }
    const std::size_t eq = line.find('=');
    // Key lines before the first section belong to no section anyone can
    // ask for; lines without "=" are not key lines.
    if (!inSection || eq == std::string_view::npos) continue;
    entries_.push_back({section, std::string(Trim(line.substr(0, eq))), std::string(Trim(line.substr(eq + 1)))});
  }
}

std::string TIniText::ReadString(std::string_view section, std::string_view key, const std::string& def) const {
  for (const Entry& e : entries_)
    if (SameName(e.section, section) && SameName(e.key, key)) return e.value;
  return def;
}

int TIniText::ReadInteger(std::string_view section, std::string_view key, int def) const {
  const std::string s = ReadString(section, key, {});
  std::string_view digits = s;
  if (!digits.empty() && digits.front() == '+') {
    digits.remove_prefix(1);
    if (!digits.empty() && digits.front() == '-') return def;
  }
  if (digits.empty()) return def;
  int value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Only a whole decimal number counts: "3501b", "3.6" and a value past the
  // range of int all fall back to the default.
  if (ec != std::errc() || end != digits.data() + digits.size()) return def;
  return value;
}

}  // namespace silbrix::update
