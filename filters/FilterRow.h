#pragma once
// How a filter declares its row of the filter table, beside its own code:
// its parameters are a struct with named fields, and each field is bound to
// its option name, range and help. The row's run checks the arguments
// against the ranges (for every caller alike), fills the struct from the
// arguments, and hands it to the filter.
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "filters/FilterTable.h"

namespace silbrix {

// The parameter struct of a filter without parameters.
struct TNoFilterParams {};

// One named field of a parameter struct P: a double, a whole number or a
// switch.
template <class P>
struct TFilterField {
  TFilterField(double P::*m, const char* n, double fixed, double lo, double hi, const char* h, bool above = false)
      : real(m), name(n), value(fixed), min(lo), max(hi), help(h), aboveMin(above) {}
  TFilterField(int P::*m, const char* n, int fixed, double lo, double hi, const char* h)
      : whole(m), name(n), value(fixed), min(lo), max(hi), help(h) {}
  TFilterField(bool P::*m, const char* n, bool fixed, const char* h)
      : flag(m), name(n), value(fixed ? 1 : 0), min(0), max(1), help(h) {}

  double P::*real = nullptr;
  int P::*whole = nullptr;
  bool P::*flag = nullptr;
  const char* name;  // command-line option name
  double value;      // the value the program passes
  double min, max;
  const char* help;
  bool aboveMin = false;  // min itself is outside the range

  TFilterParam Param() const {
    return TFilterParam{name, value, min, max, real == nullptr, flag != nullptr, help, aboveMin};
  }
  void Set(P& p, double arg) const {
    if (real)
      p.*real = arg;
    else if (whole)
      p.*whole = static_cast<int>(arg);
    else
      p.*flag = arg != 0;
  }
};

// The texts and kind of a row.
struct TFilterHead {
  std::string cliName;
  std::optional<TFilterType> kind;
  std::string command;
  std::string caption;
  std::string summary;
};

template <class P>
TFilterInfo MakeFilterRow(TFilterHead head, std::vector<TFilterField<P>> fields,
                          void (*apply)(TImageEnProc&, const P&)) {
  TFilterInfo info{std::move(head.cliName), head.kind, std::move(head.command), std::move(head.caption),
                   std::move(head.summary), {}, {}};
  if constexpr (!std::is_empty_v<P>)
    for (const auto& f : fields) info.params.push_back(f.Param());
  info.run = [params = info.params, fields = std::move(fields), apply](TImageEnProc& proc, const TFilterArgs& args) {
    CheckFilterArgs(params, args);
    P p{};
    if constexpr (!std::is_empty_v<P>)
      for (std::size_t i = 0; i < fields.size(); ++i) fields[i].Set(p, args[i]);
    apply(proc, p);
  };
  return info;
}

// The rows, each defined in its filter's own file.
const TFilterInfo& GainOffsetFilterRow();
const TFilterInfo& GrayWorldFilterRow();
const TFilterInfo& ContrastFilterRow();
const TFilterInfo& DepthFilterRow();
const TFilterInfo& EqualizeFilterRow();
const TFilterInfo& SharpenFilterRow();
const TFilterInfo& WallisFilterRow();
const TFilterInfo& AutoEnhanceFilterRow();

}  // namespace silbrix
