/*
 * Command-line helpers for curves. One loads a curve file and makes its unsupported-format error
 * name the file's path. The other parses typed X,Y points into a TCurveData and rejects malformed
 * input as a UsageError.
 */
#include "cli/CurveFiles.h"

#include <sstream>
#include <stdexcept>

#include "cli/Cli.h"

namespace silbrix::cli {

void LoadCurveFileNamed(const std::string& path, TIEColorCurve& curve) {
  try {
    curve.LoadCurveFromFile(path);
  } catch (const std::runtime_error& e) {
    // The reader's own message keeps the window's wording; here several
    // files may be named, so it says which one.
    if (std::string(e.what()) == "Unsupported file format")
      throw std::runtime_error(path + ": unsupported file format (not a curve file of version 4)");
    throw;
  }
}

TCurveData ParseCurvePoints(const std::string& text, const std::string& option) {
  const std::string form = option + " expects 2 to " + std::to_string(kMaxCurvePoints) +
                           " points X,Y (levels 0 to 255, X increasing) separated by blanks, as in \"0,0 64,40 "
                           "192,220 255,255\"";
  std::istringstream in(text);
  TCurveData c;
  c.count = 0;
  // Words are split on whitespace, and each must hold a comma, so "0,0 255,255" gives two points.
  for (std::string word; in >> word;) {
    const auto comma = word.find(',');
    if (comma == std::string::npos) throw UsageError(form + "; '" + word + "' is no X,Y pair");
    const auto x = ParseInt(word.substr(0, comma)), y = ParseInt(word.substr(comma + 1));
    if (!x || !y || *x < 0 || *x > 255 || *y < 0 || *y > 255)
      throw UsageError(form + "; '" + word + "' is no pair of levels 0 to 255");
    // The count is checked before the point is stored, which keeps the index within points.
    if (c.count == kMaxCurvePoints) throw UsageError(form + "; " + option + " has more");
    // X must strictly increase: "0,0 0,10" fails on the second pair.
    if (c.count > 0 && *x <= c.points[static_cast<std::size_t>(c.count - 1)].X)
      throw UsageError(form + "; X " + std::to_string(*x) + " does not increase");
    c.points[static_cast<std::size_t>(c.count)] = TPoint{static_cast<int>(*x), static_cast<int>(*y)};
    ++c.count;
  }
  // Empty or single-point text ends here with the general form message.
  if (c.count < 2) throw UsageError(form);
  return c;
}

}  // namespace silbrix::cli
