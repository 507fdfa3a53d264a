#pragma once
// Helpers of TImageEnProc::AutoImageEnhance3 (adaptive shadow lift with
// colour restoration), exposed for the tests and the benchmark.
#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "core/PixelFormat.h"
// ApplyRow picks its vector path by these switches.
#include "core/Simd.h"

namespace silbrix {

class TImageEnProc;

// Error raised by image operations for invalid arguments.
class EIEException : public std::runtime_error {
 public:
  explicit EIEException(const std::string& message) : std::runtime_error(message) {}
};

// proc.AutoImageEnhance3(Gamma, Saturation) blended at pcf percent over the
// image it started from, as Merge blends a copy of it, without the copy.
// Meant for a 24-bit whole image with no undo to record: undo would record
// one step where the enhancement and the blend record two. With `sums`,
// the sums of the channels (blue, green, red) of the pixels as the step
// leaves them are taken while they are written, for the next step's
// balance; returns whether they were (not with a selection, whose pixels
// outside the mask the step never sees). With `before`, the whole image is
// first mapped through these tables (blue, green, red), as MapChannels24
// maps it: where the step runs on the whole image with no undo to record,
// each row as the step first reads it, while it is in cache.
bool AutoImageEnhance3Blended(TImageEnProc& proc, double Gamma, int Saturation, int pcf,
                              std::array<std::uint64_t, 3>* sums = nullptr,
                              const std::array<std::array<std::uint8_t, 256>, 3>* before = nullptr);

// Luma of one pixel: Trunc(0.299 R + 0.587 G + 0.114 B) in extended precision,
// clamped to 0..255.
std::uint8_t EnhanceLuma(std::uint8_t R, std::uint8_t G, std::uint8_t B);
// EnhanceLuma of n pixels, faster.
void EnhanceLumaRow(const TRGB* px, std::uint8_t* y, int n);
// The samples the line filter takes for n luma bytes: Y x (1 / 255) in
// extended precision, rounded to float.
void EnhanceLumaFloats(const std::uint8_t* y, float* out, int n);

// One combine sample: A (1 + g) / (A + g) where A + g > 0, else 0.
float EnhanceCombine(float A, float g);
// EnhanceCombine over a row, in place in g: the same floats, faster.
void EnhanceCombineRow(const float* A, float* g, int n);

// Colour restoration (tables T22 and Tg, ratio of the new to the old luma)
// and the saturation step. The *Exact functions are the defining extended
// expressions; the others reach the same integers by exact arguments (see
// the definitions) and fall back to them where those arguments cannot decide.
class TEnhanceColour {
 public:
  TEnhanceColour(double Gamma, int Saturation);
  // Restores the pixel from its luma Y and its second mapped sample L2,
  // then scales its saturation.
  void Apply(TRGB& px, float L2, int Y) const;
  // Apply over n pixels.
  void ApplyRow(TRGB* px, const float* L2, const std::uint8_t* Y, int n) const;

  const std::array<std::uint8_t, 256>& T22() const { return t22_; }
  const std::array<std::uint8_t, 256>& Tg() const { return tg_; }
  // Trunc(T22[v] x ratio) clamped to 0..255, the index into Tg.
  int Index(int v, float L2, int Y) const;
  int IndexExact(int v, float L2, int Y) const;
  // Channel ch (0 red, 1 green, 2 blue) after the saturation step.
  std::uint8_t Saturate(int R, int G, int B, int ch) const;
  std::uint8_t SaturateExact(int R, int G, int B, int ch) const;

 private:
  void ApplyOne(TRGB& px, float L2, int Y) const;
  // The vector path of ApplyRow; returns the pixels done.
  int ApplyChunks(TRGB* px, const float* L2, const std::uint8_t* Y, int n) const;
  // The whole row with AVX-512 byte permutes (where the processor has them
  // and wide_ holds).
  void ApplyRowWide(TRGB* px, const float* L2, const std::uint8_t* Y, int n) const;
  int IndexFrom(int v, double ratio, float L2, int Y) const;
  std::uint8_t SaturateFrom(std::int32_t n, int R, int G, int B, int ch) const;
  std::array<std::uint8_t, 256> t22_, tg_;
  // T22 and Tg as floats, for the vector paths.
  std::array<float, 256> t22f_, tgf_;
  double k_;
  // Whether the integer form of the saturation step applies (|Saturation|
  // small enough for its sums to fit 32 bits with room to spare).
  bool integer_;
  std::int32_t saturation_;
  // Whether every sum of the integer form stays below 2^24 in magnitude, so
  // that float arithmetic forms it exactly (the vector paths).
  bool wide_ = false;
  // The integer form's coefficients, coef_[ch][src], as floats.
  std::array<std::array<float, 3>, 3> coef_{};
  // 10000 x (the channel's colour difference x k + the luma) is
  // n_[ch][0][R] + n_[ch][1][G] + n_[ch][2][B]; ng_ is the same indexed
  // through Tg, for the restored channels.
  std::array<std::array<std::array<std::int32_t, 256>, 3>, 3> n_{}, ng_{};
  // 0.3 i, 0.59 i, 0.11 i, 0.7 i, 0.41 i, 0.89 i in extended precision.
  std::array<std::array<long double, 256>, 6> x_{};
};

}  // namespace silbrix
