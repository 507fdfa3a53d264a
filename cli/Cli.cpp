/*
 * Parse walks argv once, matches each option against the command's OptionSpec list, and collects
 * its values under the long name, keeping positional arguments in order. The ParsedArgs getters
 * then read those values, and numeric ones go through the strict ParseDouble or ParseInt, so
 * malformed text becomes a UsageError naming the option. ParseRect reuses ParseInt per field, and
 * HelpText and RequirePositional build their text from the same Command.
 */
#include "cli/Cli.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace silbrix::cli {

std::optional<std::string> ParsedArgs::Get(const std::string& name) const {
  auto it = values_.find(name);
  // Every value of a repeated option is kept and the last one wins, so "--amount 1 --amount 2"
  // yields "2"; a given flag yields "".
  if (it == values_.end() || it->second.empty()) return std::nullopt;
  return it->second.back();
}

std::string ParsedArgs::GetOr(const std::string& name, const std::string& fallback) const {
  auto v = Get(name);
  return v ? *v : fallback;
}

double ParsedArgs::GetDouble(const std::string& name, double fallback) const {
  auto v = Get(name);
  if (!v) return fallback;
  auto d = ParseDouble(*v);
  if (!d) throw UsageError("--" + name + " expects a number, not '" + *v + "'");
  return *d;
}

int ParsedArgs::GetInt(const std::string& name, int fallback) const {
  auto v = Get(name);
  if (!v) return fallback;
  auto i = ParseInt(*v);
  // The range check comes before the narrowing cast, so text such as "3000000000" is refused
  // instead of wrapping.
  if (!i || *i < -kLargestWhole || *i > kLargestWhole)
    throw UsageError("--" + name + " expects a whole number, not '" + *v + "'");
  return static_cast<int>(*i);
}

std::optional<double> ParseDouble(const std::string& text) {
  // strtod would skip leading blanks itself, so " 5" is refused here. Trailing text leaves end
  // short of the string's end ("5x" stops at 'x').
  if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return std::nullopt;
  char* end = nullptr;
  // errno is cleared so that a stale ERANGE from an earlier call does not refuse a good number.
  errno = 0;
  const double d = std::strtod(text.c_str(), &end);
  // isfinite refuses "inf" and "nan", which strtod accepts.
  if (end != text.c_str() + text.size() || errno == ERANGE || !std::isfinite(d)) return std::nullopt;
  return d;
}

std::optional<long long> ParseInt(const std::string& text) {
  if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  // On overflow strtoll saturates and sets ERANGE, which the next line turns into nullopt.
  const long long v = std::strtoll(text.c_str(), &end, 10);
  if (end != text.c_str() + text.size() || errno == ERANGE) return std::nullopt;
  return v;
}

Rect ParseRect(const std::string& text, const std::string& what) {
  // Every comma separates two fields, so an empty field (a leading, doubled
  // or trailing comma) counts and is refused like any other bad number.
  std::vector<std::string> fields(1);
  // For example, "1,2,,4" gives the fields "1", "2", "" and "4", and the empty X2 fails ParseInt.
  for (const char c : text) {
    if (c == ',')
      fields.emplace_back();
    else
      fields.back() += c;
  }
  const std::string expects = what + " expects X1,Y1,X2,Y2 (four whole numbers)";
  if (fields.size() != 4)
    throw UsageError(expects + ", not '" + text + "' (" + std::to_string(fields.size()) +
                     (fields.size() == 1 ? " field)" : " fields)"));
  static const char* const names[4] = {"X1", "Y1", "X2", "Y2"};
  int n[4];
  for (std::size_t i = 0; i < 4; ++i) {
    const auto v = ParseInt(fields[i]);
    if (!v) throw UsageError(expects + ": " + names[i] + " '" + fields[i] + "' is not a whole number");
    if (*v < -kLargestWhole || *v > kLargestWhole)
      throw UsageError(expects + ": " + names[i] + " " + fields[i] + " lies outside -" +
                       std::to_string(kLargestWhole) + " to " + std::to_string(kLargestWhole));
    n[i] = static_cast<int>(*v);
  }
  return Rect{n[0], n[1], n[2], n[3]};
}

ParsedArgs Parse(const Command& cmd, const std::vector<std::string>& argv) {
  ParsedArgs out;
  auto findLong = [&](const std::string& name) -> const OptionSpec* {
    for (const auto& o : cmd.options)
      if (o.name == name) return &o;
    return nullptr;
  };
  auto findShort = [&](char c) -> const OptionSpec* {
    for (const auto& o : cmd.options)
      if (o.shortName == c) return &o;
    return nullptr;
  };
  bool optionsDone = false;
  for (std::size_t i = 0; i < argv.size(); ++i) {
    const std::string& a = argv[i];
    // A lone "-", anything shorter than two characters, anything not starting with '-' and
    // everything after "--" is positional. A negative number such as "-5" is looked up as short
    // option '5' instead.
    if (optionsDone || a == "-" || a.size() < 2 || a[0] != '-') {
      out.positional.push_back(a);
      continue;
    }
    if (a == "--") {
      optionsDone = true;
      continue;
    }
    const OptionSpec* opt = nullptr;
    std::optional<std::string> inlineValue;
    std::string shown = a;
    // "--amount=3" splits into the name "amount" and the value "3", and "--amount=" gives an empty
    // value. shown drops the value so error messages name only the option.
    if (a.rfind("--", 0) == 0) {
      std::string name = a.substr(2);
      auto eq = name.find('=');
      if (eq != std::string::npos) {
        inlineValue = name.substr(eq + 1);
        name = name.substr(0, eq);
        shown = "--" + name;
      }
      opt = findLong(name);
    } else {
      opt = findShort(a[1]);
      // "-ofile" gives option 'o' with the value "file"; a flag written like "-vx" carries "x" and
      // is refused below.
      if (opt && a.size() > 2) inlineValue = a.substr(2);
      shown = a.substr(0, 2);
    }
    if (!opt) throw UsageError("unknown option " + shown + " (see '" + cmd.name + " --help')");
    if (opt->takesValue) {
      if (!inlineValue) {
        if (i + 1 >= argv.size()) throw UsageError("option " + shown + " needs a value");
        inlineValue = argv[++i];
      }
      // The values are keyed by the long name, so -o and --output add to one list.
      out.values_[opt->name].push_back(*inlineValue);
    } else {
      if (inlineValue) throw UsageError("option " + shown + " takes no value");
      // The empty entry records a flag so that Has finds it.
      out.values_[opt->name].push_back("");
    }
  }
  return out;
}

std::string HelpText(const Command& cmd) {
  std::string s = "Usage: silbrix-cli " + cmd.name + " " + cmd.usage + "\n" + cmd.summary + "\n";
  if (!cmd.details.empty()) s += "\n" + cmd.details + "\n";
  if (!cmd.options.empty()) s += "\nOptions:\n";
  for (const auto& o : cmd.options) {
    std::string left = "  ";
    left += o.shortName ? std::string("-") + o.shortName + ", " : std::string("    ");
    left += "--" + o.name;
    std::string help = o.help;
    if (o.takesValue) {
      // Option help is written as "N  JPEG quality": the text before the double space joins the
      // left column, giving "  --quality N".
      auto sp = help.find("  ");
      if (sp != std::string::npos) {
        left += " " + help.substr(0, sp);
        help = help.substr(sp + 2);
      }
    }
    // The left column is padded to 30 characters; a longer one is followed by two spaces.
    if (left.size() < 30) left.resize(30, ' ');
    else left += "  ";
    s += left + help + "\n";
  }
  return s;
}

void RequirePositional(const ParsedArgs& a, std::size_t min, std::size_t max, const Command& cmd) {
  if (a.positional.size() < min || a.positional.size() > max)
    throw UsageError("usage: silbrix-cli " + cmd.name + " " + cmd.usage);
}

}  // namespace silbrix::cli
