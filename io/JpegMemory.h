#pragma once
// JPEG coding in memory, shared by the file codec and the EXIF thumbnail.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/TIEBitmap.h"
#include "io/TIOParams.h"

namespace silbrix::jpeg {

// Decodes to ie24RGB. Marker segments APP0..APP15 and COM are appended to
// `markers` when given. Any error or sign of a damaged or truncated stream
// throws TIOError naming `name`.
void Decode(const std::uint8_t* data, std::size_t size, const std::string& name, TIEBitmap& out,
            std::vector<TJpegMarker>* markers);

struct Encoded {
  std::unique_ptr<unsigned char, void (*)(void*)> data{nullptr, &std::free};
  std::size_t size = 0;
};
// Encodes an ie24RGB or ie1g image with the IJG quality scaling (quality
// clamped to 1..100); `markers` follow the JFIF header (written only when
// `jfif`) in the given order.
Encoded Encode(const TIEBitmap& in, int quality, const std::vector<TJpegMarker>& markers, bool jfif,
               const std::string& name);

}  // namespace silbrix::jpeg
