// JPEG 2000 through OpenJPEG: JP2 files and bare code streams (J2K/JPC/J2C).
// Reading works in strict mode, so a cut-off code stream is an error rather
// than a blurred picture. Writing is lossless (reversible 5/3 wavelet); a
// gray image is stored with one component.
#include <openjpeg.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "io/CodecUtil.h"
#include "io/Codecs.h"
#include "io/Jp2Windows.h"

namespace silbrix::codec {

namespace {

struct Messages {
  std::string error;
};

void OnError(const char* msg, void* user) {
  auto* m = static_cast<Messages*>(user);
  if (m->error.empty()) {
    m->error = msg ? msg : "OpenJPEG error";
    while (!m->error.empty() && (m->error.back() == '\n' || m->error.back() == ' ')) m->error.pop_back();
  }
}
void Ignore(const char*, void*) {}

struct CodecDel {
  void operator()(opj_codec_t* c) const { opj_destroy_codec(c); }
};
struct StreamDel {
  void operator()(opj_stream_t* s) const { opj_stream_destroy(s); }
};
struct ImageDel {
  void operator()(opj_image_t* i) const { opj_image_destroy(i); }
};

struct MemoryIn {
  const std::vector<std::uint8_t>* data;
  std::size_t pos = 0;
};

OPJ_SIZE_T ReadMem(void* buf, OPJ_SIZE_T n, void* user) {
  auto* m = static_cast<MemoryIn*>(user);
  const std::size_t k = std::min<std::size_t>(n, m->data->size() - m->pos);
  if (k == 0) return static_cast<OPJ_SIZE_T>(-1);
  std::memcpy(buf, m->data->data() + m->pos, k);
  m->pos += k;
  return k;
}
OPJ_OFF_T SkipMem(OPJ_OFF_T n, void* user) {
  auto* m = static_cast<MemoryIn*>(user);
  const auto target = std::clamp<OPJ_OFF_T>(static_cast<OPJ_OFF_T>(m->pos) + n, 0, static_cast<OPJ_OFF_T>(m->data->size()));
  const OPJ_OFF_T moved = target - static_cast<OPJ_OFF_T>(m->pos);
  m->pos = static_cast<std::size_t>(target);
  return moved;
}
OPJ_BOOL SeekMem(OPJ_OFF_T n, void* user) {
  auto* m = static_cast<MemoryIn*>(user);
  if (n < 0 || static_cast<std::uint64_t>(n) > m->data->size()) return OPJ_FALSE;
  m->pos = static_cast<std::size_t>(n);
  return OPJ_TRUE;
}

struct MemoryOut {
  std::vector<std::uint8_t> bytes;
  std::size_t pos = 0;
};
OPJ_SIZE_T WriteMem(void* buf, OPJ_SIZE_T n, void* user) {
  auto* m = static_cast<MemoryOut*>(user);
  if (m->bytes.size() < m->pos + n) m->bytes.resize(m->pos + n);
  std::memcpy(m->bytes.data() + m->pos, buf, n);
  m->pos += n;
  return n;
}
OPJ_OFF_T SkipOut(OPJ_OFF_T n, void* user) {
  auto* m = static_cast<MemoryOut*>(user);
  if (static_cast<OPJ_OFF_T>(m->pos) + n < 0) return -1;
  m->pos = static_cast<std::size_t>(static_cast<OPJ_OFF_T>(m->pos) + n);
  return n;
}
OPJ_BOOL SeekOut(OPJ_OFF_T n, void* user) {
  auto* m = static_cast<MemoryOut*>(user);
  if (n < 0) return OPJ_FALSE;
  m->pos = static_cast<std::size_t>(n);
  return OPJ_TRUE;
}

void SetHandlers(opj_codec_t* c, Messages& m) {
  opj_set_error_handler(c, &OnError, &m);
  opj_set_warning_handler(c, &Ignore, nullptr);
  opj_set_info_handler(c, &Ignore, nullptr);
}

std::uint8_t Clamp8(long v) { return static_cast<std::uint8_t>(std::clamp(v, 0L, 255L)); }
long Round(double v) { return static_cast<long>(std::nearbyint(v)); }

void Encode(const std::string& path, const TIEBitmap& in, OPJ_CODEC_FORMAT format) {
  TIEBitmap scratch;
  const TIEBitmap& img = As24(in, scratch, path);
  const bool gray = IsGray(img);
  const int comps = gray ? 1 : 3;
  const auto W = static_cast<OPJ_UINT32>(img.Width()), H = static_cast<OPJ_UINT32>(img.Height());
  opj_image_cmptparm_t parms[3]{};
  for (int c = 0; c < comps; ++c) {
    parms[c].dx = parms[c].dy = 1;
    parms[c].w = W;
    parms[c].h = H;
    parms[c].prec = 8;
    parms[c].sgnd = 0;
  }
  std::unique_ptr<opj_image_t, ImageDel> image(
      opj_image_create(static_cast<OPJ_UINT32>(comps), parms, gray ? OPJ_CLRSPC_GRAY : OPJ_CLRSPC_SRGB));
  if (!image) ThrowWrite(path, "out of memory");
  image->x0 = image->y0 = 0;
  image->x1 = W;
  image->y1 = H;
  for (OPJ_UINT32 y = 0; y < H; ++y) {
    const TRGB* s = img.Row24(static_cast<int>(y));
    const std::size_t o = static_cast<std::size_t>(y) * W;
    for (OPJ_UINT32 x = 0; x < W; ++x) {
      image->comps[0].data[o + x] = s[x].r;
      if (!gray) {
        image->comps[1].data[o + x] = s[x].g;
        image->comps[2].data[o + x] = s[x].b;
      }
    }
  }
  opj_cparameters_t p;
  opj_set_default_encoder_parameters(&p);
  p.tcp_numlayers = 1;
  p.tcp_rates[0] = 0;  // lossless
  p.cp_disto_alloc = 1;
  p.irreversible = 0;
  p.tcp_mct = gray ? 0 : 1;
  // Each resolution level halves the image; a tiny image allows fewer.
  int levels = 1;
  while (levels < 6 && (std::min(W, H) >> levels) > 0) ++levels;
  p.numresolution = levels;

  std::unique_ptr<opj_codec_t, CodecDel> codec(opj_create_compress(format));
  Messages msgs;
  SetHandlers(codec.get(), msgs);
  auto fail = [&] { ThrowWrite(path, msgs.error.empty() ? "JPEG 2000 encoding failed" : msgs.error); };
  if (!opj_setup_encoder(codec.get(), &p, image.get())) fail();
  MemoryOut out;
  std::unique_ptr<opj_stream_t, StreamDel> stream(opj_stream_create(1 << 20, OPJ_FALSE));
  opj_stream_set_user_data(stream.get(), &out, nullptr);
  opj_stream_set_write_function(stream.get(), &WriteMem);
  opj_stream_set_skip_function(stream.get(), &SkipOut);
  opj_stream_set_seek_function(stream.get(), &SeekOut);
  if (!opj_start_compress(codec.get(), image.get(), stream.get()) || !opj_encode(codec.get(), stream.get()) ||
      !opj_end_compress(codec.get(), stream.get()))
    fail();
  stream.reset();  // flushes the last buffered bytes
  WriteWholeFile(path, out.bytes);
}

}  // namespace

namespace {

// A decoder that has read the header of a JPEG 2000 file or code stream held
// in memory. Fixed in place: libopenjp2 keeps pointers to its members.
struct HeaderRead {
  std::unique_ptr<opj_codec_t, CodecDel> codec;
  Messages msgs;
  MemoryIn in{nullptr};
  std::unique_ptr<opj_stream_t, StreamDel> stream;
  std::unique_ptr<opj_image_t, ImageDel> image;
  std::int64_t w = 0, h = 0;
};

void ReadHeader(HeaderRead& d, const std::vector<std::uint8_t>& data, const std::string& path) {
  static const std::uint8_t kJp2[12] = {0, 0, 0, 12, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A};
  static const std::uint8_t kJ2k[4] = {0xFF, 0x4F, 0xFF, 0x51};
  OPJ_CODEC_FORMAT format;
  if (data.size() >= 12 && std::memcmp(data.data(), kJp2, 12) == 0) {
    format = OPJ_CODEC_JP2;
  } else if (data.size() >= 4 && std::memcmp(data.data(), kJ2k, 4) == 0) {
    format = OPJ_CODEC_J2K;
  } else {
    ThrowRead(path, "not a JPEG 2000 file");
  }
  d.codec.reset(opj_create_decompress(format));
  SetHandlers(d.codec.get(), d.msgs);
  auto fail = [&](const char* what) { ThrowRead(path, d.msgs.error.empty() ? what : d.msgs.error); };
  opj_dparameters_t p;
  opj_set_default_decoder_parameters(&p);
  if (!opj_setup_decoder(d.codec.get(), &p)) fail("cannot set up the JPEG 2000 decoder");
  opj_decoder_set_strict_mode(d.codec.get(), OPJ_TRUE);
  d.in = MemoryIn{&data};
  d.stream.reset(opj_stream_create(1 << 16, OPJ_TRUE));
  opj_stream_set_user_data(d.stream.get(), &d.in, nullptr);
  opj_stream_set_user_data_length(d.stream.get(), data.size());
  opj_stream_set_read_function(d.stream.get(), &ReadMem);
  opj_stream_set_skip_function(d.stream.get(), &SkipMem);
  opj_stream_set_seek_function(d.stream.get(), &SeekMem);
  opj_image_t* raw = nullptr;
  if (!opj_read_header(d.stream.get(), d.codec.get(), &raw)) fail("corrupted JPEG 2000 header");
  d.image.reset(raw);
  const opj_image_t* image = d.image.get();
  if (image->x1 <= image->x0 || image->y1 <= image->y0 || image->numcomps == 0) fail("corrupted JPEG 2000 header");
  // A picture has gray, colour and perhaps alpha; the decoder would fill a
  // plane for each of up to 16384 components before the first is used.
  if (image->numcomps > 4)
    ThrowRead(path, "unsupported JPEG 2000 image with " + std::to_string(image->numcomps) + " components");
  d.w = static_cast<std::int64_t>(image->x1) - image->x0;
  d.h = static_cast<std::int64_t>(image->y1) - image->y0;
  CheckImageSize(d.w, d.h, path);
}

// The smallest code stream that can hold the header's tiling, against the
// bytes there are, before the decoder sets up the tiles and the picture.
// Every tile needs at least one tile-part: its SOT segment (12 bytes) and
// SOD marker (2), followed by one packet per component at the lowest
// resolution of the first layer, and a packet is at least one byte (an empty
// one is a single 0 bit, padded). Nothing more is certain: empty packets
// describe a flat tile of any size, so a blank scan is legitimately tiny and
// one huge tile is bounded only by the pixel limit. The bound therefore
// catches what hostile files do, a size raised over a small tiling, without
// ever refusing a stream a conforming encoder can write.
void CheckJp2DataSize(const HeaderRead& d, std::size_t fileBytes, const std::string& path) {
  std::unique_ptr<opj_codestream_info_v2_t, void (*)(opj_codestream_info_v2_t*)> info(
      opj_get_cstr_info(d.codec.get()), [](opj_codestream_info_v2_t* i) { opj_destroy_cstr_info(&i); });
  if (!info) return;
  const std::uint64_t tiles = static_cast<std::uint64_t>(info->tw) * info->th;
  const std::uint64_t perTile = 12 + 2 + std::uint64_t{d.image->numcomps};
  CheckDataSize(tiles * perTile, fileBytes, d.w, d.h, path);
}

// OpenJPEG keeps each decoded sample as a 4-byte integer, beside its own
// per-tile working planes of the same size, so letting it decode a whole
// picture at once costs several times the picture itself. The picture is
// therefore decoded in windows of about this many pixels, each straight
// into our image: with OpenJPEG's window decoding (only the code-blocks a
// window touches are decoded) its memory is bounded by the window, not by
// the picture, whatever size the header announces.
constexpr std::int64_t kWindowPixels = std::int64_t{1} << 21;

// The edges of the windows along one axis, from `from` to `to` on the
// reference grid, about `step` apart. Where a window spans whole tiles its
// edges lie on tile edges, so each tile is decoded once; a tile larger than
// a window is decoded piecewise. Every edge but the first lies on a multiple
// of `align`, the common subsampling step of the components, so that a
// window holds whole samples of every component, at least one of each, and
// gives its pixels the samples a decoding of the whole picture would.
std::vector<std::int64_t> WindowEdges(std::int64_t from, std::int64_t to, std::int64_t step, std::int64_t tileOrigin,
                                      std::int64_t tileSize, std::int64_t align) {
  std::vector<std::int64_t> edges{from};
  for (std::int64_t at = from; at < to;) {
    std::int64_t next = at + step;
    if (next < to) {
      if (tileSize <= step) next = tileOrigin + (next - tileOrigin) / tileSize * tileSize;
      // At least one sample of every component: past the next multiple of
      // `align` from an edge that is not on one (the picture's own).
      next = std::max(next / align * align, (at + align - 1) / align * align + align);
    }
    at = std::min(next, to);
    edges.push_back(at);
  }
  return edges;
}

std::int64_t Lcm(std::int64_t a, std::int64_t b) { return a / std::gcd(a, b) * b; }

// One window [x0, x1) x [y0, y1) of the reference grid, decoded by a decoder
// of its own and converted into the image at the window's place. A decoder
// serves one window: OpenJPEG rewrites the header's image while decoding (a
// JP2 palette or channel definition adds and reorders components), so only
// a fresh header describes the next window correctly.
void DecodeWindow(const std::vector<std::uint8_t>& data, const std::string& path, bool whole, std::int64_t x0,
                  std::int64_t y0, std::int64_t x1, std::int64_t y1, TIEBitmap& out) {
  HeaderRead dec;
  ReadHeader(dec, data, path);
  opj_codec_t* const codec = dec.codec.get();
  opj_stream_t* const stream = dec.stream.get();
  opj_image_t* const image = dec.image.get();
  const Messages& msgs = dec.msgs;
  auto fail = [&](const char* what) { ThrowRead(path, msgs.error.empty() ? what : msgs.error); };
  const std::int64_t originX = image->x0, originY = image->y0;
  if (!whole && !opj_set_decode_area(codec, image, static_cast<OPJ_INT32>(x0), static_cast<OPJ_INT32>(y0),
                                     static_cast<OPJ_INT32>(x1), static_cast<OPJ_INT32>(y1)))
    fail("corrupted JPEG 2000 header");
  if (!opj_decode(codec, stream, image)) fail("corrupted JPEG 2000 data");
  // A window's decoding stops after the last tile it needs; only a decoding
  // of the whole picture has read up to the end of the code stream.
  if (whole && !opj_end_decompress(codec, stream)) fail("corrupted JPEG 2000 data");
  if (!msgs.error.empty()) fail("");

  const OPJ_UINT32 n = image->numcomps;
  const OPJ_UINT32 used = n >= 3 ? 3 : 1;
  for (OPJ_UINT32 c = 0; c < used; ++c) {
    const opj_image_comp_t& k = image->comps[c];
    if (!k.data || k.dx == 0 || k.dy == 0 || k.w == 0 || k.h == 0 || k.prec == 0 || k.prec > 31)
      fail("corrupted JPEG 2000 component");
  }
  // Samples of any precision and sign to 8 bits, rounded; subsampled
  // components are repeated over the pixels they cover. X and Y are on the
  // reference grid; a component's first sample in the window is at x0, y0
  // of its own grid.
  auto sample = [&](OPJ_UINT32 c, std::int64_t X, std::int64_t Y) -> long {
    const opj_image_comp_t& k = image->comps[c];
    const std::int64_t cx = std::min<std::int64_t>(X / k.dx - k.x0, k.w - 1);
    const std::int64_t cy = std::min<std::int64_t>(Y / k.dy - k.y0, k.h - 1);
    long v = k.data[static_cast<std::size_t>(std::max<std::int64_t>(cy, 0)) * k.w +
                    static_cast<std::size_t>(std::max<std::int64_t>(cx, 0))];
    if (k.sgnd) v += 1L << (k.prec - 1);
    if (k.prec == 8) return v;
    const long max = (1L << k.prec) - 1;
    v = std::clamp(v, 0L, max);
    return (v * 255 + max / 2) / max;
  };
  const bool ycc = image->color_space == OPJ_CLRSPC_SYCC && used == 3;
  for (std::int64_t Y = y0; Y < y1; ++Y) {
    TRGB* d = out.Row24(static_cast<int>(Y - originY));
    for (std::int64_t X = x0; X < x1; ++X) {
      TRGB& px = d[X - originX];
      if (used == 1) {
        const std::uint8_t g = Clamp8(sample(0, X, Y));
        px = TRGB{g, g, g};
      } else if (ycc) {
        const double lum = static_cast<double>(sample(0, X, Y));
        const double cb = static_cast<double>(sample(1, X, Y)) - 128.0, cr = static_cast<double>(sample(2, X, Y)) - 128.0;
        px = TRGB{Clamp8(Round(lum + 1.772 * cb)), Clamp8(Round(lum - 0.344136 * cb - 0.714136 * cr)),
                  Clamp8(Round(lum + 1.402 * cr))};
      } else {
        px = TRGB{Clamp8(sample(2, X, Y)), Clamp8(sample(1, X, Y)), Clamp8(sample(0, X, Y))};
      }
    }
  }
}

}  // namespace

void ReadJP2Header(const std::string& path, TImageHeader& out, TIOParams&) {
  // The main header; a JP2 file's boxes before the code stream are small.
  ParseFileHead(path, 64 * 1024, [&](const std::vector<std::uint8_t>& data) {
    HeaderRead d;
    ReadHeader(d, data, path);
    out = TImageHeader{static_cast<int>(d.w), static_cast<int>(d.h), ie24RGB};
  });
}

void ReadJP2Windowed(const std::string& path, TIEBitmap& out, std::int64_t windowPixels) {
  const std::vector<std::uint8_t> data = ReadWholeFile(path);
  windowPixels = std::max<std::int64_t>(windowPixels, 1);
  std::int64_t x0, y0, x1, y1, tileX0, tileY0, tileW, tileH, tilesAcross, alignX = 1, alignY = 1;
  {
    HeaderRead dec;
    ReadHeader(dec, data, path);
    CheckJp2DataSize(dec, data.size(), path);
    const opj_image_t* image = dec.image.get();
    x0 = image->x0, y0 = image->y0, x1 = image->x1, y1 = image->y1;
    for (OPJ_UINT32 c = 0; c < image->numcomps; ++c) {
      alignX = Lcm(alignX, std::max<OPJ_UINT32>(image->comps[c].dx, 1));
      alignY = Lcm(alignY, std::max<OPJ_UINT32>(image->comps[c].dy, 1));
    }
    std::unique_ptr<opj_codestream_info_v2_t, void (*)(opj_codestream_info_v2_t*)> info(
        opj_get_cstr_info(dec.codec.get()), [](opj_codestream_info_v2_t* i) { opj_destroy_cstr_info(&i); });
    if (!info) ThrowRead(path, "corrupted JPEG 2000 header");
    tileX0 = info->tx0, tileY0 = info->ty0, tileW = info->tdx, tileH = info->tdy, tilesAcross = info->tw;
    if (tileW == 0 || tileH == 0 || tilesAcross == 0) ThrowRead(path, "corrupted JPEG 2000 header");
  }
  const std::int64_t w = x1 - x0, h = y1 - y0;
  // Whole tiles a window when a tile fits into one: a row of tiles, or as
  // many tiles of a row as fit. Otherwise strips of full rows, or pieces of
  // a row for a picture wider than a window.
  std::int64_t stepX, stepY;
  const std::int64_t tileArea = std::min(tileW, w) * std::min(tileH, h);
  if (tileArea <= windowPixels) {
    const std::int64_t perWindow = windowPixels / tileArea;
    if (perWindow >= tilesAcross) {
      stepX = w;
      stepY = tileH * (perWindow / tilesAcross);
    } else {
      stepX = tileW * perWindow;
      stepY = tileH;
    }
  } else {
    stepX = std::min(w, windowPixels);
    stepY = std::max<std::int64_t>(windowPixels / stepX, 1);
  }
  const std::vector<std::int64_t> cols = WindowEdges(x0, x1, stepX, tileX0, tileW, alignX);
  const std::vector<std::int64_t> rows = WindowEdges(y0, y1, stepY, tileY0, tileH, alignY);
  const bool whole = cols.size() == 2 && rows.size() == 2;
  out.Allocate(static_cast<int>(w), static_cast<int>(h), ie24RGB);
  for (std::size_t r = 0; r + 1 < rows.size(); ++r)
    for (std::size_t c = 0; c + 1 < cols.size(); ++c)
      DecodeWindow(data, path, whole, cols[c], rows[r], cols[c + 1], rows[r + 1], out);
}

void ReadJP2(const std::string& path, TIEBitmap& out, TIOParams&) { ReadJP2Windowed(path, out, kWindowPixels); }

void WriteJP2(const std::string& path, const TIEBitmap& in, const TIOParams&) { Encode(path, in, OPJ_CODEC_JP2); }
void WriteJ2K(const std::string& path, const TIEBitmap& in, const TIOParams&) { Encode(path, in, OPJ_CODEC_J2K); }

}  // namespace silbrix::codec
