// WebP through libwebp. Still images are decoded straight into the buffer;
// an animation gives its first frame. Writing is lossy at the JPEG quality
// setting, so a converted photo keeps the quality it came with.
#include <webp/decode.h>
#include <webp/demux.h>
#include <webp/encode.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "io/CodecUtil.h"
#include "io/Codecs.h"

namespace silbrix::codec {

namespace {

// Maps libwebp status codes to the messages used across the codecs; any other code gets one
// generic text.
const char* StatusText(VP8StatusCode s) {
  switch (s) {
    case VP8_STATUS_NOT_ENOUGH_DATA: return "file is truncated";
    case VP8_STATUS_BITSTREAM_ERROR: return "corrupted WebP data";
    case VP8_STATUS_UNSUPPORTED_FEATURE: return "unsupported WebP feature";
    case VP8_STATUS_OUT_OF_MEMORY: return "out of memory";
    default: return "not a WebP file or corrupted";
  }
}

void ReadAnimated(const std::string& path, const std::vector<std::uint8_t>& data, TIEBitmap& out) {
  WebPData wd{data.data(), data.size()};
  WebPAnimDecoderOptions opts;
  // Init fills in the defaults and fails when the library and its headers disagree on the
  // interface.
  if (!WebPAnimDecoderOptionsInit(&opts)) ThrowRead(path, "libwebp version mismatch");
  opts.color_mode = MODE_BGRA;
  opts.use_threads = 0;
  std::unique_ptr<WebPAnimDecoder, void (*)(WebPAnimDecoder*)> dec(WebPAnimDecoderNew(&wd, &opts), &WebPAnimDecoderDelete);
  if (!dec) ThrowRead(path, "corrupted WebP animation");
  WebPAnimInfo info;
  if (!WebPAnimDecoderGetInfo(dec.get(), &info)) ThrowRead(path, "corrupted WebP animation");
  CheckImageSize(info.canvas_width, info.canvas_height, path);
  std::uint8_t* frame = nullptr;
  int timestamp = 0;
  // GetNext is called once, so only the first frame, composited on the full canvas, is used.
  if (!WebPAnimDecoderGetNext(dec.get(), &frame, &timestamp)) ThrowRead(path, "corrupted WebP animation");
  const int W = static_cast<int>(info.canvas_width), H = static_cast<int>(info.canvas_height);
  out.Allocate(W, H, ie24RGB);
  for (int y = 0; y < H; ++y) {
    // The frame is BGRA, W*4 bytes per row; each pixel gives its first three bytes and the alpha
    // byte is dropped. The frame belongs to the decoder, so the copy finishes before dec is
    // deleted at scope end.
    const std::uint8_t* s = frame + static_cast<std::size_t>(y) * static_cast<std::size_t>(W) * 4;
    TRGB* d = out.Row24(y);
    for (int x = 0; x < W; ++x) d[x] = TRGB{s[4 * x], s[4 * x + 1], s[4 * x + 2]};
  }
}

}  // namespace

void ReadWebPHeader(const std::string& path, TImageHeader& out, TIOParams&) {
  // The RIFF header and the first chunk give the size (the canvas of an
  // animation). The orientation is the container's EXIF, read by the caller.
  ParseFileHead(path, 4096, [&](const std::vector<std::uint8_t>& data) {
    WebPBitstreamFeatures f;
    const VP8StatusCode st = WebPGetFeatures(data.data(), data.size(), &f);
    // On a 4096-byte head that is too short, this throws; the TIOError makes ParseFileHead retry
    // on the whole file.
    if (st != VP8_STATUS_OK) ThrowRead(path, StatusText(st));
    CheckImageSize(f.width, f.height, path);
    out = TImageHeader{f.width, f.height, ie24RGB};
  });
}

void ReadWebP(const std::string& path, TIEBitmap& out, TIOParams&) {
  const std::vector<std::uint8_t> data = ReadWholeFile(path);
  WebPBitstreamFeatures f;
  const VP8StatusCode st = WebPGetFeatures(data.data(), data.size(), &f);
  if (st != VP8_STATUS_OK) ThrowRead(path, StatusText(st));
  CheckImageSize(f.width, f.height, path);
  // Animations are decoded by ReadAnimated at canvas size; here the features only choose the path.
  if (f.has_animation) {
    ReadAnimated(path, data, out);
    return;
  }
  // Decoding goes into a local image that is moved into out only on success, so out stays as it
  // was when decoding fails.
  TIEBitmap img(f.width, f.height, ie24RGB);
  // Alpha, if any, is dropped by decoding to BGR.
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) ThrowRead(path, "libwebp version mismatch");
  config.output.colorspace = MODE_BGR;
  // External memory makes libwebp write BGR rows straight into img's pixels, with img's row length
  // as stride and its data size as the bound.
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = img.GetScanLine(0);
  config.output.u.RGBA.stride = static_cast<int>(img.RowLen());
  config.output.u.RGBA.size = img.DataSize();
  const VP8StatusCode ds = WebPDecode(data.data(), data.size(), &config);
  // The buffer is freed before the status check, so it is reached whether decoding failed or not.
  WebPFreeDecBuffer(&config.output);
  if (ds != VP8_STATUS_OK) ThrowRead(path, StatusText(ds));
  out = std::move(img);
}

void WriteWebP(const std::string& path, const TIEBitmap& in, const TIOParams& params) {
  TIEBitmap scratch;
  const TIEBitmap& img = As24(in, scratch, path);
  if (img.Width() > WEBP_MAX_DIMENSION || img.Height() > WEBP_MAX_DIMENSION)
    ThrowWrite(path, "image too large for WebP (at most 16383 pixels a side)");
  // Quality is clamped to 1..100: a setting of 0 encodes at 1, 150 at 100.
  const float quality = static_cast<float>(std::clamp(params.JPEG_Quality, 1, 100));
  std::uint8_t* bytes = nullptr;
  const std::size_t n = WebPEncodeBGR(img.GetScanLine(0), img.Width(), img.Height(), static_cast<int>(img.RowLen()),
                                      quality, &bytes);
  // The encoded buffer is held by a unique_ptr that frees it with WebPFree, so it is released even
  // when WriteWholeFile throws.
  std::unique_ptr<std::uint8_t, void (*)(void*)> owned(bytes, &WebPFree);
  // A size of zero or a null buffer means encoding failed.
  if (n == 0 || !bytes) ThrowWrite(path, "WebP encoding failed");
  WriteWholeFile(path, bytes, n);
}

}  // namespace silbrix::codec
