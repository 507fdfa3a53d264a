#pragma once
// Rounding helpers with the program's rules: Round is ties-to-even in the
// default rounding mode, Trunc truncates towards zero.
#include <cmath>
#include <cstdint>

namespace silbrix {

inline long double RoundEven(long double v) { return std::nearbyintl(v); }
inline std::int64_t RoundI(long double v) { return static_cast<std::int64_t>(std::nearbyintl(v)); }
inline std::int64_t TruncI(long double v) { return static_cast<std::int64_t>(v); }
inline std::uint8_t ClampByte(std::int64_t v) { return static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

}  // namespace silbrix
