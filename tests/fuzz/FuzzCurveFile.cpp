// Curve files: decoding any bytes ends in curves or in std::runtime_error;
// decoded curves must encode and decode to themselves.
#include <cstdint>
#include <cstdlib>
#include <stdexcept>

#include "curve/TIEColorCurve.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  silbrix::TCurveSet curves;
  try {
    curves = silbrix::DecodeCurveFile(data, size, "fuzz.acv");
  } catch (const std::runtime_error&) {
    return 0;
  }
  const std::vector<std::uint8_t> again = silbrix::EncodeCurveFile(curves);
  const silbrix::TCurveSet back = silbrix::DecodeCurveFile(again.data(), again.size(), "again.acv");
  if (silbrix::EncodeCurveFile(back) != again) std::abort();
  return 0;
}
