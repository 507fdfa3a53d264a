// GIF through giflib. Reading takes the first frame on the logical screen;
// writing keeps every colour when there are at most 256 (a gray image always),
// otherwise maps to a fixed 6x7x6 colour cube.
#include <gif_lib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "io/CodecUtil.h"
#include "io/Codecs.h"

namespace silbrix::codec {

namespace {

struct MemoryIn {
  const std::vector<std::uint8_t>* data;
  std::size_t pos = 0;
};

int ReadMem(GifFileType* gif, GifByteType* buf, int n) {
  auto* m = static_cast<MemoryIn*>(gif->UserData);
  const std::size_t k = std::min(static_cast<std::size_t>(std::max(n, 0)), m->data->size() - m->pos);
  // An empty file has no data pointer at all, which memcpy may not see.
  if (k > 0) std::memcpy(buf, m->data->data() + m->pos, k);
  m->pos += k;
  return static_cast<int>(k);
}

int WriteMem(GifFileType* gif, const GifByteType* buf, int n) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(gif->UserData);
  out->insert(out->end(), buf, buf + n);
  return n;
}

struct DecoderCloser {
  void operator()(GifFileType* g) const {
    int err = 0;
    DGifCloseFile(g, &err);
  }
};
struct EncoderCloser {
  void operator()(GifFileType* g) const {
    int err = 0;
    EGifCloseFile(g, &err);
  }
};

std::string Why(int code) {
  const char* s = GifErrorString(code);
  if (code == D_GIF_ERR_READ_FAILED || code == D_GIF_ERR_EOF_TOO_SOON) return "file is truncated";
  return s ? s : "GIF error " + std::to_string(code);
}

}  // namespace

void ReadGIFHeader(const std::string& path, TImageHeader& out, TIOParams&) {
  // The signature, the logical screen and its colour table, which giflib
  // reads on opening.
  const std::vector<std::uint8_t> data = ReadFileHead(path, 13 + 3 * 256);
  MemoryIn in{&data};
  int err = 0;
  std::unique_ptr<GifFileType, DecoderCloser> gif(DGifOpen(&in, &ReadMem, &err));
  if (!gif) ThrowRead(path, err == D_GIF_ERR_NOT_GIF_FILE ? "not a GIF file" : Why(err));
  CheckImageSize(gif->SWidth, gif->SHeight, path);
  out = TImageHeader{gif->SWidth, gif->SHeight, ie24RGB};
}

void ReadGIF(const std::string& path, TIEBitmap& out, TIOParams&) {
  const std::vector<std::uint8_t> data = ReadWholeFile(path);
  MemoryIn in{&data};
  int err = 0;
  std::unique_ptr<GifFileType, DecoderCloser> gif(DGifOpen(&in, &ReadMem, &err));
  if (!gif) ThrowRead(path, err == D_GIF_ERR_NOT_GIF_FILE ? "not a GIF file" : Why(err));
  GifFileType* g = gif.get();
  auto check = [&](int rc) {
    if (rc != GIF_OK) ThrowRead(path, Why(g->Error));
  };
  CheckImageSize(g->SWidth, g->SHeight, path);

  // Only the first frame is read; giflib's slurp would allocate whatever the
  // frame header asks for, so the frame is decoded line by line instead.
  GifRecordType type = UNDEFINED_RECORD_TYPE;
  for (;;) {
    check(DGifGetRecordType(g, &type));
    if (type == IMAGE_DESC_RECORD_TYPE) break;
    if (type == TERMINATE_RECORD_TYPE) ThrowRead(path, "GIF without an image");
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* ext = nullptr;
      check(DGifGetExtension(g, &code, &ext));
      while (ext) check(DGifGetExtensionNext(g, &ext));
    }
  }
  check(DGifGetImageDesc(g));
  const GifImageDesc& d = g->Image;
  const ColorMapObject* map = d.ColorMap ? d.ColorMap : g->SColorMap;
  if (!map) ThrowRead(path, "GIF without a colour table");
  // A frame reaching past the logical screen is clipped to it; a frame that
  // is bigger than the screen is checked like any image size.
  CheckImageSize(d.Width, d.Height, path);
  // The logical screen is allocated although no data fill it beyond the
  // frame: a screen past 16 megapixels must be one the file's data could
  // cover, LZW giving at most 4096 pixels per 12-bit code. So a file of two
  // kilobytes cannot make the program ask for gigabytes.
  constexpr std::uint64_t kLzwPixelsPerByte = 4096 * 8 / 12 + 1;
  const std::uint64_t screen = static_cast<std::uint64_t>(g->SWidth) * static_cast<std::uint64_t>(g->SHeight);
  if (screen > 16u * 1000 * 1000)
    CheckDataSize(screen / kLzwPixelsPerByte, data.size(), g->SWidth, g->SHeight, path);
  const std::uint64_t frame = static_cast<std::uint64_t>(d.Width) * static_cast<std::uint64_t>(d.Height);
  CheckDataSize(frame / kLzwPixelsPerByte, data.size(), d.Width, d.Height, path);
  std::array<TRGB, 256> palette{};
  for (int i = 0; i < std::min(map->ColorCount, 256); ++i)
    palette[static_cast<std::size_t>(i)] = TRGB{map->Colors[i].Blue, map->Colors[i].Green, map->Colors[i].Red};

  const int W = g->SWidth, H = g->SHeight;
  out.Allocate(W, H, ie24RGB);
  // Pixels outside the first frame show the background colour.
  if (g->SColorMap && g->SBackGroundColor < g->SColorMap->ColorCount) {
    const GifColorType c = g->SColorMap->Colors[g->SBackGroundColor];
    for (int y = 0; y < H; ++y) std::fill_n(out.Row24(y), W, TRGB{c.Blue, c.Green, c.Red});
  }
  std::vector<GifPixelType> line(static_cast<std::size_t>(d.Width));
  auto store = [&](int row) {
    const int y = d.Top + row;
    if (y < 0 || y >= H) return;
    TRGB* dst = out.Row24(y);
    for (int x = 0; x < d.Width; ++x) {
      const int X = d.Left + x;
      if (X >= 0 && X < W) dst[X] = palette[line[static_cast<std::size_t>(x)]];
    }
  };
  if (d.Interlace) {
    static constexpr int kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass)
      for (int row = kStart[pass]; row < d.Height; row += kStep[pass]) {
        check(DGifGetLine(g, line.data(), d.Width));
        store(row);
      }
  } else {
    for (int row = 0; row < d.Height; ++row) {
      check(DGifGetLine(g, line.data(), d.Width));
      store(row);
    }
  }
}

void WriteGIF(const std::string& path, const TIEBitmap& in, const TIOParams&) {
  TIEBitmap scratch;
  const TIEBitmap& img = As24(in, scratch, path);
  const int W = img.Width(), H = img.Height();
  if (W > 65535 || H > 65535) ThrowWrite(path, "image too large for a GIF file");

  // Exact palette when the image has few colours.
  std::map<std::uint32_t, int> exact;
  for (int y = 0; y < H && exact.size() <= 256; ++y) {
    const TRGB* s = img.Row24(y);
    for (int x = 0; x < W && exact.size() <= 256; ++x)
      exact.emplace(static_cast<std::uint32_t>(s[x].r << 16 | s[x].g << 8 | s[x].b), 0);
  }
  std::vector<GifColorType> colors;
  const bool isExact = exact.size() <= 256;
  if (isExact) {
    for (auto& [rgb, index] : exact) {
      index = static_cast<int>(colors.size());
      colors.push_back(GifColorType{static_cast<GifByteType>(rgb >> 16), static_cast<GifByteType>(rgb >> 8),
                                    static_cast<GifByteType>(rgb)});
    }
  } else {
    for (int r = 0; r < 6; ++r)
      for (int g = 0; g < 7; ++g)
        for (int b = 0; b < 6; ++b)
          colors.push_back(GifColorType{static_cast<GifByteType>(r * 255 / 5), static_cast<GifByteType>(g * 255 / 6),
                                        static_cast<GifByteType>(b * 255 / 5)});
  }
  int bits = 1;
  while ((1 << bits) < static_cast<int>(colors.size())) ++bits;
  colors.resize(static_cast<std::size_t>(1) << bits, GifColorType{0, 0, 0});
  std::unique_ptr<ColorMapObject, void (*)(ColorMapObject*)> map(
      GifMakeMapObject(1 << bits, colors.data()), &GifFreeMapObject);
  if (!map) ThrowWrite(path, "out of memory");

  std::vector<std::uint8_t> bytes;
  int err = 0;
  std::unique_ptr<GifFileType, EncoderCloser> gif(EGifOpen(&bytes, &WriteMem, &err));
  if (!gif) ThrowWrite(path, Why(err));
  GifFileType* g = gif.get();
  auto check = [&](int rc) {
    if (rc != GIF_OK) ThrowWrite(path, Why(g->Error));
  };
  EGifSetGifVersion(g, true);
  check(EGifPutScreenDesc(g, W, H, bits, 0, map.get()));
  check(EGifPutImageDesc(g, 0, 0, W, H, false, nullptr));
  std::vector<GifPixelType> line(static_cast<std::size_t>(W));
  auto level = [](int v, int n) { return (v * (n - 1) + 127) / 255; };
  for (int y = 0; y < H; ++y) {
    const TRGB* s = img.Row24(y);
    for (int x = 0; x < W; ++x) {
      line[static_cast<std::size_t>(x)] = static_cast<GifPixelType>(
          isExact ? exact[static_cast<std::uint32_t>(s[x].r << 16 | s[x].g << 8 | s[x].b)]
                  : (level(s[x].r, 6) * 7 + level(s[x].g, 7)) * 6 + level(s[x].b, 6));
    }
    check(EGifPutLine(g, line.data(), W));
  }
  GifFileType* raw = gif.release();
  if (EGifCloseFile(raw, &err) != GIF_OK) ThrowWrite(path, Why(err));
  WriteWholeFile(path, bytes);
}

}  // namespace silbrix::codec
