// HD Photo / JPEG XR, through jxrlib. jxrlib's decoder is old code that was
// never hardened against damaged files, so decoding runs in a process of its
// own (DecodeConfined): a file that crashes it or sends it looping ends in an
// error naming the file. Read: the first image in the 8- and 16-bit integer
// layouts (gray, RGB and BGR with or without alpha, 555 and 565, one-bit);
// alpha is dropped, 16-bit samples keep their high byte. High-dynamic-range,
// fixed-point and CMYK layouts are refused by name. Write: lossless, 8-bit
// gray for a gray image, 24-bit RGB otherwise. The header path is
// JxrHeader.cpp, which needs no jxrlib.
#include <cstring>
#include <memory>
#include <stdexcept>

#include "io/CodecUtil.h"
#include "io/Codecs.h"
#include "io/Confined.h"

// jxrlib's headers define min and max as macros, so they come last.
#include <JXRGlue.h>
#undef min
#undef max

namespace silbrix::codec {

namespace {

constexpr int kDecodeSeconds = 5;

enum class Layout { kRGB24, kBGR24, kBGRx32, kRGBx32, kGray8, kGray16, kRGB48, kRGBA64, kRGB555, kRGB565, kBlackWhite };

struct Known {
  const GUID* guid;
  Layout layout;
  int bits;  // per pixel
};

const Known kKnown[] = {
    {&GUID_PKPixelFormat24bppRGB, Layout::kRGB24, 24},    {&GUID_PKPixelFormat24bppBGR, Layout::kBGR24, 24},
    {&GUID_PKPixelFormat32bppBGR, Layout::kBGRx32, 32},   {&GUID_PKPixelFormat32bppBGRA, Layout::kBGRx32, 32},
    {&GUID_PKPixelFormat32bppPBGRA, Layout::kBGRx32, 32}, {&GUID_PKPixelFormat32bppRGB, Layout::kRGBx32, 32},
    {&GUID_PKPixelFormat32bppRGBA, Layout::kRGBx32, 32},  {&GUID_PKPixelFormat32bppPRGBA, Layout::kRGBx32, 32},
    {&GUID_PKPixelFormat8bppGray, Layout::kGray8, 8},     {&GUID_PKPixelFormat16bppGray, Layout::kGray16, 16},
    {&GUID_PKPixelFormat48bppRGB, Layout::kRGB48, 48},    {&GUID_PKPixelFormat64bppRGBA, Layout::kRGBA64, 64},
    {&GUID_PKPixelFormat64bppPRGBA, Layout::kRGBA64, 64}, {&GUID_PKPixelFormat16bppRGB555, Layout::kRGB555, 16},
    {&GUID_PKPixelFormat16bppRGB565, Layout::kRGB565, 16}, {&GUID_PKPixelFormatBlackWhite, Layout::kBlackWhite, 1},
};

struct DecoderFree {
  void operator()(PKImageDecode* d) const { d->Release(&d); }
};

std::uint8_t Scale5(unsigned v) { return static_cast<std::uint8_t>(v << 3 | v >> 2); }
std::uint8_t Scale6(unsigned v) { return static_cast<std::uint8_t>(v << 2 | v >> 4); }

void Convert(Layout layout, const std::uint8_t* s, int w, std::uint8_t* row) {
  auto* d = reinterpret_cast<TRGB*>(row);
  auto u16 = [](const std::uint8_t* p) { return static_cast<unsigned>(p[0] | p[1] << 8); };
  for (int x = 0; x < w; ++x) {
    switch (layout) {
      case Layout::kRGB24: d[x] = TRGB{s[3 * x + 2], s[3 * x + 1], s[3 * x]}; break;
      case Layout::kBGR24: d[x] = TRGB{s[3 * x], s[3 * x + 1], s[3 * x + 2]}; break;
      case Layout::kBGRx32: d[x] = TRGB{s[4 * x], s[4 * x + 1], s[4 * x + 2]}; break;
      case Layout::kRGBx32: d[x] = TRGB{s[4 * x + 2], s[4 * x + 1], s[4 * x]}; break;
      case Layout::kGray8: d[x] = TRGB{s[x], s[x], s[x]}; break;
      case Layout::kGray16: d[x] = TRGB{s[2 * x + 1], s[2 * x + 1], s[2 * x + 1]}; break;
      case Layout::kRGB48: d[x] = TRGB{s[6 * x + 5], s[6 * x + 3], s[6 * x + 1]}; break;
      case Layout::kRGBA64: d[x] = TRGB{s[8 * x + 5], s[8 * x + 3], s[8 * x + 1]}; break;
      case Layout::kRGB555: {
        const unsigned v = u16(s + 2 * x);
        d[x] = TRGB{Scale5(v & 31), Scale5(v >> 5 & 31), Scale5(v >> 10 & 31)};
        break;
      }
      case Layout::kRGB565: {
        const unsigned v = u16(s + 2 * x);
        d[x] = TRGB{Scale5(v & 31), Scale6(v >> 5 & 63), Scale5(v >> 11 & 31)};
        break;
      }
      case Layout::kBlackWhite: break;  // copied row by row
    }
  }
}

// Runs in the confined process.
void Decode(std::vector<std::uint8_t>& data, const std::string& path, TIEBitmap& out) {
  PKImageDecode* raw = nullptr;
  if (PKImageDecode_Create_WMP(&raw) < 0 || !raw) ThrowRead(path, "cannot start the JPEG XR decoder");
  std::unique_ptr<PKImageDecode, DecoderFree> dec(raw);
  struct WMPStream* stream = nullptr;
  if (CreateWS_Memory(&stream, data.data(), data.size()) < 0) ThrowRead(path, "cannot start the JPEG XR decoder");
  if (dec->Initialize(dec.get(), stream) < 0) {
    stream->Close(&stream);
    ThrowRead(path, "not a readable JPEG XR file");
  }
  dec->fStreamOwner = !0;
  // jxrlib decodes a cut-off file to a picture with a grey end; the
  // container says where the coded image lies, so a short file is caught.
  const WmpDEMisc& at = dec->WMP.wmiDEMisc;
  auto within = [&](std::uint64_t off, std::uint64_t n) { return off + n <= data.size(); };
  // The alpha plane's byte count is not trusted (jxrlib's own encoder
  // writes one that runs past the end); alpha is dropped anyway, so only
  // its start is checked.
  if (at.uImageByteCount == 0 || !within(at.uImageOffset, at.uImageByteCount) || !within(at.uAlphaOffset, 0))
    ThrowRead(path, "file is truncated");
  PKPixelFormatGUID guid;
  I32 w = 0, h = 0;
  if (dec->GetPixelFormat(dec.get(), &guid) < 0 || dec->GetSize(dec.get(), &w, &h) < 0)
    ThrowRead(path, "damaged JPEG XR header");
  CheckImageSize(w, h, path);
  const Known* known = nullptr;
  for (const Known& k : kKnown)
    if (std::memcmp(&guid, k.guid, sizeof guid) == 0) known = &k;
  if (!known)
    ThrowRead(path, "this JPEG XR pixel layout (high dynamic range, fixed point or CMYK) is not supported");
  const std::size_t stride = (static_cast<std::size_t>(w) * known->bits + 7) / 8;
  // The decoder works in macroblocks of 16 rows and may touch the rows of
  // the last one beyond the image.
  std::vector<std::uint8_t> px(stride * ((static_cast<std::size_t>(h) + 15) / 16 * 16));
  const PKRect all{0, 0, w, h};
  if (dec->Copy(dec.get(), &all, px.data(), static_cast<U32>(stride)) < 0)
    ThrowRead(path, "the JPEG XR image data are damaged or truncated");
  if (known->layout == Layout::kBlackWhite) {
    out.Allocate(w, h, ie1g);
    for (int y = 0; y < h; ++y) {
      std::memcpy(out.GetScanLine(y), px.data() + y * stride, stride);
      ClearTailBits(out.GetScanLine(y), w);
    }
    return;
  }
  out.Allocate(w, h, ie24RGB);
  for (int y = 0; y < h; ++y) Convert(known->layout, px.data() + y * stride, w, out.GetScanLine(y));
}

struct EncoderFree {
  void operator()(PKImageEncode* e) const { e->Release(&e); }
};

}  // namespace

void ReadJXR(const std::string& path, TIEBitmap& out, TIOParams&) {
  std::vector<std::uint8_t> data = ReadWholeFile(path);
  if (data.size() < 8) ThrowRead(path, "not a JPEG XR file (file is truncated)");
  DecodeConfined(path, [&](TIEBitmap& img) { Decode(data, path, img); }, kDecodeSeconds, out);
}

void WriteJXR(const std::string& path, const TIEBitmap& in, const TIOParams&) {
  TIEBitmap scratch;
  const TIEBitmap& img = As24(in, scratch, path);
  const bool gray = IsGray(img);
  const int w = img.Width(), h = img.Height();
  const std::size_t stride = static_cast<std::size_t>(w) * (gray ? 1 : 3);
  std::vector<std::uint8_t> px(stride * static_cast<std::size_t>(h));
  for (int y = 0; y < h; ++y) {
    const TRGB* s = img.Row24(y);
    std::uint8_t* d = px.data() + y * stride;
    for (int x = 0; x < w; ++x) {
      if (gray) {
        d[x] = s[x].g;
      } else {
        d[3 * x] = s[x].r;
        d[3 * x + 1] = s[x].g;
        d[3 * x + 2] = s[x].b;
      }
    }
  }
  WriteThroughTemp(path, [&](const std::string& temp) {
    PKImageEncode* raw = nullptr;
    if (PKImageEncode_Create_WMP(&raw) < 0 || !raw) throw std::runtime_error("cannot start the JPEG XR encoder");
    std::unique_ptr<PKImageEncode, EncoderFree> enc(raw);
    struct WMPStream* stream = nullptr;
    if (CreateWS_File(&stream, temp.c_str(), "wb") < 0) throw std::runtime_error("cannot open the file");
    // Quantizer 1 with full chroma is lossless: the converted picture is
    // kept exactly.
    CWMIStrCodecParam p{};
    p.uiDefaultQPIndex = 1;
    p.cfColorFormat = gray ? Y_ONLY : YUV_444;
    p.bdBitDepth = BD_LONG;
    p.bfBitstreamFormat = FREQUENCY;
    p.olOverlap = OL_ONE;
    p.sbSubband = SB_ALL;
    p.bProgressiveMode = !0;
    // From here the encoder owns the stream and closes it when released.
    if (enc->Initialize(enc.get(), stream, &p, sizeof p) < 0) throw std::runtime_error("cannot start the JPEG XR encoder");
    if (enc->SetPixelFormat(enc.get(), gray ? GUID_PKPixelFormat8bppGray : GUID_PKPixelFormat24bppRGB) < 0 ||
        enc->SetSize(enc.get(), w, h) < 0 || enc->SetResolution(enc.get(), 96.f, 96.f) < 0 ||
        enc->WritePixels(enc.get(), static_cast<U32>(h), px.data(), static_cast<U32>(stride)) < 0)
      throw std::runtime_error("the JPEG XR encoder failed");
  });
}

}  // namespace silbrix::codec
