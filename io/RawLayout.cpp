/*
 * Converts Raw Bitmap layouts between text and TRawBitmapLayout, and derives row and file sizes.
 * The kPixels table is the one list of pixel names and bit counts for parsing, naming and sizing.
 */
#include "io/RawLayout.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <stdexcept>

namespace silbrix {

namespace {

struct Named {
  TRawPixels pixels;
  const char* name;
  int bits;
};
// Lookups fall back to "?" or 0 bits for a value not in this table.
constexpr Named kPixels[] = {{TRawPixels::Gray1, "gray1", 1},   {TRawPixels::Gray8, "gray8", 8},
                             {TRawPixels::RGB24, "rgb24", 24},  {TRawPixels::BGR24, "bgr24", 24},
                             {TRawPixels::RGBA32, "rgba32", 32}, {TRawPixels::BGRA32, "bgra32", 32}};

template <class T>
bool Number(const std::string& s, T& out) {
  // A leading sign is refused and every character must be consumed, so only plain digits parse.
  if (s.empty() || s[0] == '+' || s[0] == '-') return false;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

[[noreturn]] void Bad(const std::string& text, const std::string& why) {
  throw std::invalid_argument("'" + text + "' is not a raw layout (WIDTHxHEIGHT[:PIXELS][+HEADERBYTES]): " + why);
}

}  // namespace

TRawBitmapLayout ParseRawLayout(const std::string& text) {
  TRawBitmapLayout layout;
  std::string rest = text;
  // The parts are cut off from the end in turn. Example: "640x480:gray8+16" yields header 16, then
  // gray8, then 640 by 480. Only the first '+' splits, so a second '+' leaves non-digits in the
  // header text.
  if (const std::size_t plus = rest.find('+'); plus != std::string::npos) {
    if (!Number(rest.substr(plus + 1), layout.HeaderBytes)) Bad(text, "the header size is not a whole number");
    rest.erase(plus);
  }
  if (const std::size_t colon = rest.find(':'); colon != std::string::npos) {
    const std::string name = rest.substr(colon + 1);
    bool found = false;
    for (const Named& n : kPixels)
      if (name == n.name) layout.Pixels = n.pixels, found = true;
    if (!found) Bad(text, "pixels are gray1, gray8, rgb24, bgr24, rgba32 or bgra32");
    rest.erase(colon);
  }
  const std::size_t x = rest.find('x');
  if (x == std::string::npos || !Number(rest.substr(0, x), layout.Width) || !Number(rest.substr(x + 1), layout.Height))
    Bad(text, "the size is not WIDTHxHEIGHT in whole numbers");
  // Zero parses as a number but is refused here.
  if (layout.Width <= 0 || layout.Height <= 0) Bad(text, "width and height must be at least 1");
  return layout;
}

std::string RawLayoutText(const TRawBitmapLayout& layout) {
  std::string s = std::to_string(layout.Width) + "x" + std::to_string(layout.Height) + ":" + RawPixelsName(layout.Pixels);
  if (layout.HeaderBytes) s += "+" + std::to_string(layout.HeaderBytes);
  return s;
}

const char* RawPixelsName(TRawPixels pixels) {
  for (const Named& n : kPixels)
    if (n.pixels == pixels) return n.name;
  return "?";
}

std::uint64_t RawRowBytes(const TRawBitmapLayout& layout) {
  // Rounds up to whole bytes. Example: gray1 at width 10 gives 2 bytes, and at width 1728 gives
  // 216.
  return (static_cast<std::uint64_t>(std::max(layout.Width, 0)) * static_cast<std::uint64_t>(RawPixelsBits(layout.Pixels)) + 7) / 8;
}

std::uint64_t RawFileBytes(const TRawBitmapLayout& layout) {
  constexpr std::uint64_t kMost = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t row = RawRowBytes(layout), rows = static_cast<std::uint64_t>(std::max(layout.Height, 0));
  // Products that would overflow saturate to the largest value instead of wrapping.
  if (row && rows > kMost / row) return kMost;
  const std::uint64_t pixels = row * rows;
  return layout.HeaderBytes > kMost - pixels ? kMost : layout.HeaderBytes + pixels;
}

int RawPixelsBits(TRawPixels pixels) {
  for (const Named& n : kPixels)
    if (n.pixels == pixels) return n.bits;
  return 0;
}

}  // namespace silbrix
