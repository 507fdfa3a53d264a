#pragma once
// INI text as the update information file uses it: "[Section]" lines and
// "Key=Value" lines. Section and key names compare without regard to letter
// case; everything else in the text is ignored.
#include <string>
#include <string_view>
#include <vector>

namespace silbrix::update {

class TIniText {
 public:
  explicit TIniText(std::string_view text);

  // The value of the first `key` in the first section named `section`, or
  // `def` when there is none.
  std::string ReadString(std::string_view section, std::string_view key, const std::string& def) const;
  // The value read as a decimal integer; `def` when the key is missing or
  // its value is not a number that fits an int.
  int ReadInteger(std::string_view section, std::string_view key, int def) const;

 private:
  struct Entry {
    std::string section;
    std::string key;
    std::string value;
  };
  std::vector<Entry> entries_;
};

}  // namespace silbrix::update
