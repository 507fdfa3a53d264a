/*
 * Rules the window applies without touching widgets: enabling commands from a snapshot of its
 * state, parsing the resize fields, and the aspect-coupled side. That side is an integer product
 * followed by a rounded floating-point quotient.
 */
#include "app/WindowRules.h"

#include <cctype>
#include <cmath>
#include <cstdint>
#include <limits>

namespace silbrix {

bool CommandEnabled(TEnableRule rule, const TWindowState& state) {
  switch (rule) {
    case TEnableRule::Always:
      return true;
    case TEnableRule::ImageLoaded:
      return state.imageLoaded && !state.operationRunning;
    case TEnableRule::SelectionMode:
      return state.selectionMode && !state.operationRunning;
  }
  // Reached only for a value outside the three enumerators.
  return false;
}

bool OpenAllowed(const TWindowState& state) { return !state.operationRunning; }

int TextToIntDef0(const std::string& text) {
  std::size_t i = 0, n = text.size();
  while (i < n && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  while (n > i && std::isspace(static_cast<unsigned char>(text[n - 1]))) --n;
  bool negative = false;
  if (i < n && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // A field that is blank or holds only a sign reads as 0.
  if (i == n) return 0;
  std::int64_t value = 0;
  for (; i < n; ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return 0;
    // The bound allows one more for a negative number, so -2147483648 is accepted and 2147483648
    // reads as 0. Checking after every digit keeps value far from int64 overflow.
    value = value * 10 + (c - '0');
    // Beyond 32 bits the field is not an integer at all.
    if (value > static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::max()) + (negative ? 1 : 0)) return 0;
  }
  return static_cast<int>(negative ? -value : value);
}

int CoupledSide(int typed, int ownOriginal, int otherOriginal) {
  // A zero original side would divide by zero, so the result is 0 instead.
  if (ownOriginal == 0) return 0;
  // The product is a 32-bit integer product: it wraps like one.
  const auto product = static_cast<std::int32_t>(static_cast<std::uint32_t>(typed) *
                                                 static_cast<std::uint32_t>(otherOriginal));
  const long double q = static_cast<long double>(product) / static_cast<long double>(ownOriginal);
  // In the default rounding mode nearbyint takes halves to even: typed 3, other 5, own 2 gives
  // 7.5, then 8; typed 1 gives 2.5, then 2.
  return static_cast<int>(std::nearbyint(q));
}

}  // namespace silbrix
