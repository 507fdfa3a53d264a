#pragma once
// Helpers of TImageEnProc::AutoImageEnhance3 (adaptive shadow lift with
// colour restoration), exposed for the tests and the benchmark.
#include <cstdint>
#include <stdexcept>
#include <string>

namespace silbrix {

// Error raised by image operations for invalid arguments.
class EIEException : public std::runtime_error {
 public:
  explicit EIEException(const std::string& message) : std::runtime_error(message) {}
};

// Luma of one pixel: Trunc(0.299 R + 0.587 G + 0.114 B) in extended precision,
// clamped to 0..255.
std::uint8_t EnhanceLuma(std::uint8_t R, std::uint8_t G, std::uint8_t B);

// One combine sample: A (1 + g) / (A + g) where A + g > 0, else 0.
float EnhanceCombine(float A, float g);

}  // namespace silbrix
