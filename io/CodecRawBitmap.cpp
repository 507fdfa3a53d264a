// Raw Bitmap: pixels only, in the layout the caller gives (TIOParams'
// BMPRAW: size, pixel layout, bytes of a foreign header to skip). Nothing in
// the file can confirm the layout, so the one check there is must hold
// exactly: the file is the header plus the rows, not a byte more or less.
// Alpha is dropped. Written in the layout's pixels without a header.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "io/CodecUtil.h"
#include "io/Codecs.h"
#include "io/RawLayout.h"

namespace silbrix::codec {

namespace {

std::size_t RowBytes(const TRawBitmapLayout& l, int width) {
  return (static_cast<std::size_t>(width) * static_cast<std::size_t>(RawPixelsBits(l.Pixels)) + 7) / 8;
}

// The layout, checked against the pixel limit and the file's size.
const TRawBitmapLayout& CheckedLayout(const std::string& path, const TIOParams& params) {
  const TRawBitmapLayout& l = params.BMPRAW;
  if (!l.Given())
    ThrowRead(path, "a Raw Bitmap has no header: its size and pixel layout must be given (silbrix-cli --raw WxH:PIXELS)");
  CheckOrdinaryInput(path);
  CheckImageSize(l.Width, l.Height, path);
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec) ThrowRead(path, ec.message());
  if (l.HeaderBytes > size) ThrowRead(path, "the file is smaller than the header of " + std::to_string(l.HeaderBytes) + " bytes to skip");
  const std::uint64_t want = RawFileBytes(l);
  if (size != want)
    ThrowRead(path, "the file has " + std::to_string(size) + " bytes, but a Raw Bitmap of " + RawLayoutText(l) +
                        " has " + std::to_string(want) + (size < want ? " (file is truncated)" : ""));
  return l;
}

std::uint8_t Luma(const TRGB& p) {
  // The program's colour-to-gray weights.
  return static_cast<std::uint8_t>((21 * p.r + 71 * p.g + 8 * p.b) / 100);
}

}  // namespace

void ReadRawBitmap(const std::string& path, TIEBitmap& out, TIOParams& params) {
  const TRawBitmapLayout& l = CheckedLayout(path, params);
  const int w = l.Width, h = l.Height;
  FileRows rows(path, l.HeaderBytes, RowBytes(l, w));
  const bool oneBit = l.Pixels == TRawPixels::Gray1;
  out.Allocate(w, h, oneBit ? ie1g : ie24RGB);
  for (int y = 0; y < h; ++y) {
    const std::uint8_t* s = rows.Next();
    if (oneBit) {
      std::copy(s, s + RowBytes(l, w), out.GetScanLine(y));
      ClearTailBits(out.GetScanLine(y), w);
      continue;
    }
    TRGB* d = out.Row24(y);
    for (int x = 0; x < w; ++x) {
      switch (l.Pixels) {
        case TRawPixels::Gray8: d[x] = TRGB{s[x], s[x], s[x]}; break;
        case TRawPixels::RGB24: d[x] = TRGB{s[3 * x + 2], s[3 * x + 1], s[3 * x]}; break;
        case TRawPixels::BGR24: d[x] = TRGB{s[3 * x], s[3 * x + 1], s[3 * x + 2]}; break;
        case TRawPixels::RGBA32: d[x] = TRGB{s[4 * x + 2], s[4 * x + 1], s[4 * x]}; break;
        case TRawPixels::BGRA32: d[x] = TRGB{s[4 * x], s[4 * x + 1], s[4 * x + 2]}; break;
        case TRawPixels::Gray1: break;
      }
    }
  }
}

void ReadRawBitmapHeader(const std::string& path, TImageHeader& out, TIOParams& params) {
  const TRawBitmapLayout& l = CheckedLayout(path, params);
  out = TImageHeader{l.Width, l.Height, l.Pixels == TRawPixels::Gray1 ? ie1g : ie24RGB};
}

void WriteRawBitmap(const std::string& path, const TIEBitmap& in, const TIOParams& params) {
  TIEBitmap scratch;
  const TIEBitmap& img = As24(in, scratch, path);
  TRawBitmapLayout l = params.BMPRAW;
  const int w = img.Width(), h = img.Height();
  const std::size_t rowBytes = RowBytes(l, w);
  WriteStreamed(path, [&](ByteWriter& o) {
    std::vector<std::uint8_t> row(rowBytes);
    for (int y = 0; y < h; ++y) {
      const TRGB* s = img.Row24(y);
      std::fill(row.begin(), row.end(), 0);
      std::uint8_t* d = row.data();
      for (int x = 0; x < w; ++x) {
        const TRGB p = s[x];
        switch (l.Pixels) {
          case TRawPixels::Gray1: SetBit(d, x, IsWhite(p.r, p.g, p.b)); break;
          case TRawPixels::Gray8: d[x] = Luma(p); break;
          case TRawPixels::RGB24: d[3 * x] = p.r, d[3 * x + 1] = p.g, d[3 * x + 2] = p.b; break;
          case TRawPixels::BGR24: d[3 * x] = p.b, d[3 * x + 1] = p.g, d[3 * x + 2] = p.r; break;
          case TRawPixels::RGBA32: d[4 * x] = p.r, d[4 * x + 1] = p.g, d[4 * x + 2] = p.b, d[4 * x + 3] = 255; break;
          case TRawPixels::BGRA32: d[4 * x] = p.b, d[4 * x + 1] = p.g, d[4 * x + 2] = p.r, d[4 * x + 3] = 255; break;
        }
      }
      o.Bytes(row.data(), row.size());
    }
  });
}

}  // namespace silbrix::codec
