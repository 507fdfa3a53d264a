// PaintBrush: one-bit, CGA, EGA (16 colours in one or several bit planes),
// 256-colour and 24-bit images, run-length encoded or plain.
#include "io/CodecUtil.h"
#include "io/Codecs.h"
#include "io/Pcx.h"

namespace silbrix::codec {

void ReadPCX(const std::string& path, TIEBitmap& out, TIOParams&) {
  const std::vector<std::uint8_t> data = ReadWholeFile(path);
  DecodePcx(data, 0, data.size(), path, out);
}

void ReadPCXHeader(const std::string& path, TImageHeader& out, TIOParams&) {
  const std::vector<std::uint8_t> head = ReadFileHead(path, 128);
  PcxHeaderInfo(head, 0, path, out.Width, out.Height, out.PixelFormat);
}

void WritePCX(const std::string& path, const TIEBitmap& in, const TIOParams&) {
  std::vector<std::uint8_t> bytes;
  EncodePcx(in, path, bytes);
  WriteWholeFile(path, bytes);
}

}  // namespace silbrix::codec
