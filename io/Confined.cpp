/*
 * Runs a decoder in a process of its own and carries its image back as bytes. The child sends
 * three 32-bit words (width, height, pixel format), then the rows one after another. The parent
 * checks that header and the total length before it allocates `out` and copies the rows in.
 */
#include "io/Confined.h"

#include <cstring>
#include <stdexcept>

#include "core/Platform.h"
#include "io/IOError.h"

namespace silbrix::codec {

namespace {
// Bytes of one row as it travels back: whole bytes, no padding.
std::size_t RowBytes(std::uint32_t width, TIEPixelFormat pf) {
  // A 10-pixel row takes 2 bytes at one bit and 30 bytes at 24 bits.
  return pf == ie1g ? (static_cast<std::size_t>(width) + 7) / 8 : static_cast<std::size_t>(width) * 3;
}
}  // namespace

void DecodeConfined(const std::string& path, const std::function<void(TIEBitmap&)>& decode, int cpuSeconds,
                    TIEBitmap& out) {
  std::vector<std::uint8_t> packed;
  try {
    // The memory cap is 1 GiB plus 8 bytes per pixel of the pixel limit.
    packed = platform::RunConfined(
        [&] {
          TIEBitmap img;
          decode(img);
          if (img.PixelFormat() != ie24RGB && img.PixelFormat() != ie1g) img.ConvertTo(ie24RGB);
          const std::uint32_t head[3] = {static_cast<std::uint32_t>(img.Width()), static_cast<std::uint32_t>(img.Height()),
                                         static_cast<std::uint32_t>(img.PixelFormat())};
          const std::size_t row = RowBytes(head[0], img.PixelFormat());
          std::vector<std::uint8_t> bytes(sizeof head + row * head[1]);
          std::memcpy(bytes.data(), head, sizeof head);
          for (std::uint32_t y = 0; y < head[1]; ++y)
            std::memcpy(bytes.data() + sizeof head + y * row, img.GetScanLine(static_cast<int>(y)), row);
          return bytes;
        },
        cpuSeconds, 1024ull * 1024 * 1024 + static_cast<std::uint64_t>(MaxPixels()) * 8);
  } catch (const TIOError&) {
    throw;
  } catch (const std::exception& e) {
    const std::string what = e.what();
    // A message that already contains the path is kept as it is, so the file is not named twice.
    if (what.find(path) != std::string::npos) throw TIOError(what);
    ThrowRead(path, what);
  }
  std::uint32_t head[3] = {0, 0, 0};
  // A result shorter than the header leaves all three words zero rather than reading past its end.
  if (packed.size() >= sizeof head) std::memcpy(head, packed.data(), sizeof head);
  CheckImageSize(head[0], head[1], path);
  const auto pf = static_cast<TIEPixelFormat>(head[2]);
  if (pf != ie24RGB && pf != ie1g) ThrowRead(path, "the decoder's result is damaged");
  const std::size_t row = RowBytes(head[0], pf);
  // The length must match exactly: a 10x4 24-bit image arrives as 12 + 4 × 30 = 132 bytes.
  if (packed.size() != sizeof head + row * head[1]) ThrowRead(path, "the decoder's result is incomplete");
  out.Allocate(static_cast<int>(head[0]), static_cast<int>(head[1]), pf);
  for (std::uint32_t y = 0; y < head[1]; ++y)
    std::memcpy(out.GetScanLine(static_cast<int>(y)), packed.data() + sizeof head + y * row, row);
}

}  // namespace silbrix::codec
