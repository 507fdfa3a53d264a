#pragma once
// One table of the enhancement filters: the dispatcher, the optimize dialog
// and silbrix-cli all read it instead of switching on names or kinds. Each
// row is declared beside its filter's code (see FilterRow.h).
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/TImageEnProc.h"

namespace silbrix {

// The filter kinds the dispatcher applies, in their ordinal order.
enum class TFilterType : int {
  Contrast = 0,
  Tiefen = 1,
  AutoEqualize = 2,
  AutoSharp = 3,
  WallisFilter = 4,
  WhiteBalance_GrayWorld = 5,
  AutoImageEnhance3 = 6,
};

// A numeric argument of a filter operation with its fixed value.
struct TFilterParam {
  std::string name;  // command-line option name, e.g. "gamma"
  double value;      // the value the program passes
  double min, max;   // accepted range
  bool integral;     // whole numbers only
  bool flag;         // a boolean switch (value 0 or 1)
  std::string help;
  bool aboveMin = false;  // min itself is outside the range
};

// The accepted range in words: "between 0 and 100", "above 0 and at most
// 1e+09".
std::string RangeText(const TFilterParam& param);

using TFilterArgs = std::vector<double>;  // one value per TFilterParam, in order

struct TFilterInfo {
  std::string cliName;                   // "contrast", "depth", ...
  std::optional<TFilterType> kind;       // dispatcher kind, if any
  std::string command;                   // menu command text, or empty
  std::string caption;                   // optimize dialog caption, or empty
  std::string summary;                   // one line for --help
  std::vector<TFilterParam> params;
  // Runs the filter in place; checks the arguments first (CheckFilterArgs).
  std::function<void(TImageEnProc& proc, const TFilterArgs& args)> run;
};

// A filter argument outside its parameter's range, or of the wrong kind; the
// message names the parameter and its range.
class EFilterArgument : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};
// Throws EFilterArgument unless there is one argument per parameter and each
// is a number in its range (whole where the parameter is, 0 or 1 for a
// switch).
void CheckFilterArgs(const std::vector<TFilterParam>& params, const TFilterArgs& args);

const std::vector<TFilterInfo>& FilterTable();
const TFilterInfo* FindFilter(const std::string& cliName);
const TFilterInfo& FilterInfo(TFilterType kind);
// The fixed arguments of a row.
TFilterArgs DefaultArgs(const TFilterInfo& info);

// The contrast amount for a slider position: position / 10.0.
inline double ContrastAmount(int contrastPosition) { return contrastPosition / 10.0; }

// Applies a filter kind with its fixed parameters and blends the result with
// the unfiltered image at 10 x deckkraftPosition percent. contrastPosition
// sets the amount of the Contrast kind. Records no undo step.
void FilterImage(TImageEnProc& proc, TFilterType kind, int deckkraftPosition, int contrastPosition);
// The same with the unfiltered image supplied by the caller instead of
// copied here: `unfiltered` must be a copy of the processor's whole current
// image, such as the undo snapshot taken just before. Spares a second copy
// of a large photo.
void FilterImageOver(TImageEnProc& proc, TFilterType kind, int deckkraftPosition, int contrastPosition,
                     const TIEBitmap& unfiltered);
// The same for any row of the table with explicit arguments.
void FilterImageWith(TImageEnProc& proc, const TFilterInfo& info, const TFilterArgs& args, int pcf);

}  // namespace silbrix
