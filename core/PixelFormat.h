#pragma once
#include <cstdint>
#include <initializer_list>

namespace silbrix {

// The numeric values are part of the contract: allowed-format sets are bit
// sets over them and callers test for ie24RGB by value.
enum TIEPixelFormat : int {
  ieNull = 0,
  ie1g = 1,
  ie8p = 2,
  ie8g = 3,
  ie16g = 4,
  ie24RGB = 5,
  ie32f = 6,
  ieCMYK = 7,
  ie48RGB = 8,
  ieCIELab = 9,
  ie32RGB = 10,
};

constexpr int kPixelFormatCount = 11;

const char* PixelFormatName(TIEPixelFormat pf);

// Set of pixel formats, bit n standing for value n. The empty set accepts any
// format in the processing frame.
class TIEPixelFormats {
 public:
  constexpr TIEPixelFormats() = default;
  constexpr TIEPixelFormats(std::initializer_list<TIEPixelFormat> formats) {
    for (TIEPixelFormat f : formats) bits_ |= 1u << f;
  }
  constexpr bool Empty() const { return bits_ == 0; }
  constexpr bool Contains(TIEPixelFormat f) const { return (bits_ >> f) & 1u; }
  constexpr std::uint32_t Bits() const { return bits_; }

 private:
  std::uint32_t bits_ = 0;
};

// One 24-bit pixel in memory order.
struct TRGB {
  std::uint8_t b, g, r;
};
static_assert(sizeof(TRGB) == 3);

struct TRGB48 {
  std::uint16_t b, g, r;
};
static_assert(sizeof(TRGB48) == 6);

// Bits per pixel of each storage format.
int BitsPerPixel(TIEPixelFormat pf);

}  // namespace silbrix
