#pragma once
// The command-line tool's small framework: GNU-style option parsing (options
// may stand before or after the file arguments, "--name value" or
// "--name=value", "--" ends the options) and the command table.
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace silbrix::cli {

// A usage error: exit code 2. Any other exception: exit code 1.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct OptionSpec {
  std::string name;        // long name without dashes, e.g. "amount"
  char shortName = 0;      // e.g. 'o', or 0
  bool takesValue = false;
  std::string help;        // one line; for options with a value, "VALUE  text"
};

class ParsedArgs {
 public:
  std::vector<std::string> positional;
  bool Has(const std::string& name) const { return values_.count(name) != 0; }
  // Last value given for an option, or nullopt.
  std::optional<std::string> Get(const std::string& name) const;
  std::string GetOr(const std::string& name, const std::string& fallback) const;
  // Numbers with a clear usage error naming the option when malformed.
  double GetDouble(const std::string& name, double fallback) const;
  int GetInt(const std::string& name, int fallback) const;
  std::map<std::string, std::vector<std::string>> values_;
};

struct Command {
  std::string name;
  std::string summary;  // one line for the overview
  std::string usage;    // e.g. "IN OUT [--amount A]"
  std::string details;  // further help text, may be empty
  std::vector<OptionSpec> options;
  int (*run)(const ParsedArgs& args) = nullptr;
};

// Parses argv (after the command name) against the command's options.
// Throws UsageError on an unknown option or a missing value.
ParsedArgs Parse(const Command& cmd, const std::vector<std::string>& argv);
std::string HelpText(const Command& cmd);

// Strict number parsing: the whole text must be a number.
// Whole numbers of options and rectangles lie within +-kLargestWhole.
constexpr long long kLargestWhole = 2147483647LL;
std::optional<double> ParseDouble(const std::string& text);
std::optional<long long> ParseInt(const std::string& text);
// "X1,Y1,X2,Y2" with inclusive corners: exactly four whole numbers, each
// within +-kLargestWhole; otherwise a UsageError that names the wrong one.
struct Rect {
  int x1, y1, x2, y2;
};
Rect ParseRect(const std::string& text, const std::string& what);

// Throws UsageError unless the number of positional arguments is in range.
void RequirePositional(const ParsedArgs& a, std::size_t min, std::size_t max, const Command& cmd);

// The commands, each defined in its own file.
const Command& InfoCommand();
const Command& BwCommand();
const Command& FilterCommand();
const Command& ConvertCommand();
const Command& ResizeCommand();
const Command& RotateCommand();
const Command& CropCommand();
const Command& CurveCommand();
const Command& PresetsCommand();
const Command& CurveFileCommand();

}  // namespace silbrix::cli
