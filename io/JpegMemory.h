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

// How an ie24RGB picture whose pixels are all gray (blue = green = red) goes
// to libjpeg. Detect: its gray is handed over as the luma plane with constant
// chroma, which gives the very bytes libjpeg's own colour conversion and
// chroma downsampling would, without doing them (a picture found to have
// colour, at any row, is encoded the ordinary way). AsColour: every picture
// the ordinary way, the reference the first is held to.
enum class TGrayInput { Detect, AsColour };

// Encodes an ie24RGB or ie1g image with the IJG quality scaling (quality
// clamped to 1..100); `markers` follow the JFIF header (written only when
// `jfif`) in the given order.
Encoded Encode(const TIEBitmap& in, int quality, const std::vector<TJpegMarker>& markers, bool jfif,
               const std::string& name, TGrayInput gray = TGrayInput::Detect);

// A stream with a place left open for one more marker segment, one that is
// still being made while the pixels are encoded: the bytes of Encode with
// that segment first among `markers`, less the segment, which belongs at
// `gap` (after the start of the stream and the JFIF header, before the other
// markers).
struct TEncodedWithGap {
  Encoded bytes;
  std::size_t gap = 0;
};
TEncodedWithGap EncodeWithGap(const TIEBitmap& in, int quality, const std::vector<TJpegMarker>& markers, bool jfif,
                              const std::string& name, TGrayInput gray = TGrayInput::Detect);

// A marker segment as the encoder writes it: 0xFF, the marker, the length
// (payload + 2, big-endian) and the payload. TIOError naming `name` when the
// payload is longer than a segment holds.
std::vector<std::uint8_t> SegmentBytes(const TJpegMarker& marker, const std::string& name);

}  // namespace silbrix::jpeg
