// HEIF and AVIF through libheif. Reading decodes the primary image with its
// geometric transformations (rotation, mirroring, crop), which are part of
// the picture in this container. Writing picks the encoder by extension:
// AV1 for .avif/.avifs, HEVC otherwise, lossy at the JPEG quality setting.
#include <libheif/heif.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "io/CodecUtil.h"
#include "io/Codecs.h"
#include "io/Exif.h"
#include "io/HeifCodedSize.h"
#include "io/HeifGrid.h"

namespace silbrix::codec {

namespace {

void InitOnce() {
  // Registers the built-in plugins; libheif counts the calls, one is enough
  // for the life of the program.
  static const bool done = [] {
    heif_init(nullptr);
    return true;
  }();
  (void)done;
}

struct CtxDel {
  void operator()(heif_context* c) const { heif_context_free(c); }
};
struct HandleDel {
  void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct ImageDel {
  void operator()(heif_image* i) const { heif_image_release(i); }
};
struct EncoderDel {
  void operator()(heif_encoder* e) const { heif_encoder_release(e); }
};
struct OptionsDel {
  void operator()(heif_decoding_options* o) const { heif_decoding_options_free(o); }
};

std::string Text(const heif_error& e) {
  std::string s = e.message && *e.message ? e.message : "libheif error";
  if (e.code == heif_error_Invalid_input && e.subcode == heif_suberror_End_of_data) s = "file is truncated";
  return s;
}

bool IsAvifName(const std::string& path) {
  const auto dot = path.find_last_of('.');
  if (dot == std::string::npos || path.find_first_of("/\\", dot) != std::string::npos) return false;
  std::string ext = path.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == "avif" || ext == "avifs";
}

// The camera's EXIF block of the primary image. The container stores it
// behind a 4-byte big-endian offset to the TIFF header; a damaged or missing
// block leaves the parameters without EXIF data, as in the other readers.
void ReadHeifExif(heif_image_handle* handle, TIOParams& params) {
  heif_item_id id = 0;
  if (heif_image_handle_get_list_of_metadata_block_IDs(handle, "Exif", &id, 1) < 1) return;
  const std::size_t size = heif_image_handle_get_metadata_size(handle, id);
  if (size < 4) return;
  std::vector<std::uint8_t> block(size);
  if (heif_image_handle_get_metadata(handle, id, block.data()).code != heif_error_Ok) return;
  const std::size_t offset = (std::size_t{block[0]} << 24) | (std::size_t{block[1]} << 16) |
                             (std::size_t{block[2]} << 8) | std::size_t{block[3]};
  if (offset > size - 4) return;
  ReadExif(block.data() + 4 + offset, size - 4 - offset, params);
}

heif_error CollectBytes(heif_context*, const void* data, size_t size, void* user) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(user);
  const auto* b = static_cast<const std::uint8_t*>(data);
  out->insert(out->end(), b, b + size);
  return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
}

// libheif assembles a grid at the size its grid description gives, before
// any tile is decoded, and checks neither that this is the size the image
// declares nor that the tiles cover it: a few kilobytes naming one 64x64
// tile could make it fill a 20000x20000 picture. Both hold in every valid
// file, so a grid that breaks them is refused before decoding.
//
// There is no data floor beyond this: HEVC and AV1 spend a fraction of a bit
// on a flat block, and a grid may name the same tile many times, so a
// legitimate blank picture is tiny too; the pixel limit bounds the rest.
void CheckGrid(const std::vector<std::uint8_t>& data, const std::string& path) {
  const std::optional<HeifGrid> grid = FindPrimaryGrid(data);
  if (!grid) return;
  const auto size = [](std::uint64_t w, std::uint64_t h) { return std::to_string(w) + "x" + std::to_string(h); };
  CheckImageSize(grid->outputWidth, grid->outputHeight, path);
  // libheif's own writer declares a turned grid at its turned size, so
  // either way round is the same picture.
  const bool asDeclared = (grid->declaredWidth == grid->outputWidth && grid->declaredHeight == grid->outputHeight) ||
                          (grid->declaredWidth == grid->outputHeight && grid->declaredHeight == grid->outputWidth);
  if (grid->declaredWidth != 0 && !asDeclared)
    ThrowRead(path, "its tile grid makes a " + size(grid->outputWidth, grid->outputHeight) +
                        " picture, but the image declares " + size(grid->declaredWidth, grid->declaredHeight));
  const std::uint64_t coveredW = std::uint64_t{grid->columns} * grid->tileWidth;
  const std::uint64_t coveredH = std::uint64_t{grid->rows} * grid->tileHeight;
  if (grid->tileWidth != 0 && (coveredW < grid->outputWidth || coveredH < grid->outputHeight))
    ThrowRead(path, "its " + size(grid->columns, grid->rows) + " tiles of " + size(grid->tileWidth, grid->tileHeight) +
                        " do not cover the " + size(grid->outputWidth, grid->outputHeight) + " picture");
}

// The decoder sizes its picture from the coded stream's own parameters, not
// from the size the container declares for the item; libheif 1.15 does not
// compare the two. A tile declared 64x64 whose stream says 20000x20000 would
// be decoded at that size first. So every coded item (the image, each tile,
// an alpha plane, a thumbnail) has its stream's size read from its decoder
// configuration and compared, before decoding, with the pixel limit and its
// declared size. An encoder codes whole blocks and crops them away again:
// HEVC pads to its largest coding tree block of 64, AV1 by at most 8 (the
// size it codes is the image's, rounded to its 8x8 blocks at most), so that
// much more is allowed. The stream may repeat its parameters after the
// configuration, so both are read; what cannot be read is left to libheif.
void CheckCodedSizes(const std::vector<std::uint8_t>& data, const std::string& path) {
  const auto size = [](std::uint64_t w, std::uint64_t h) { return std::to_string(w) + "x" + std::to_string(h); };
  for (const HeifCodedItem& item : FindCodedItems(data)) {
    const std::optional<CodedSize> coded = 
        item.av1 ? Av1CodedSize(item.config, item.data) : HevcCodedSize(item.config, item.data);
    if (!coded) continue;
    CheckImageSize(static_cast<std::int64_t>(std::min<std::uint64_t>(coded->width, INT64_MAX)),
                   static_cast<std::int64_t>(std::min<std::uint64_t>(coded->height, INT64_MAX)), path);
    if (!item.declared) continue;
    const auto allowed = [&](std::uint64_t declared) {
      return item.av1 ? declared + 8 : (declared + 63) / 64 * 64;
    };
    if (coded->width > allowed(item.declaredWidth) || coded->height > allowed(item.declaredHeight))
      ThrowRead(path, "the coded stream of item " + std::to_string(item.id) + " makes a " +
                          size(coded->width, coded->height) + " picture, but the item declares " +
                          size(item.declaredWidth, item.declaredHeight));
  }
}

}  // namespace

void ReadHEIF(const std::string& path, TIEBitmap& out, TIOParams& params) {
  InitOnce();
  const std::vector<std::uint8_t> data = ReadWholeFile(path);
  std::unique_ptr<heif_context, CtxDel> ctx(heif_context_alloc());
  if (!ctx) ThrowRead(path, "out of memory");
  heif_error e = heif_context_read_from_memory_without_copy(ctx.get(), data.data(), data.size(), nullptr);
  if (e.code != heif_error_Ok) ThrowRead(path, Text(e));
  heif_image_handle* rawHandle = nullptr;
  e = heif_context_get_primary_image_handle(ctx.get(), &rawHandle);
  if (e.code != heif_error_Ok) ThrowRead(path, Text(e));
  std::unique_ptr<heif_image_handle, HandleDel> handle(rawHandle);
  CheckImageSize(heif_image_handle_get_width(handle.get()), heif_image_handle_get_height(handle.get()), path);
  CheckGrid(data, path);
  CheckCodedSizes(data, path);
  // libheif turns the picture by the container's own transformations; the
  // EXIF orientation is only recorded, and written as 1 again.
  ReadHeifExif(handle.get(), params);

  std::unique_ptr<heif_decoding_options, OptionsDel> opts(heif_decoding_options_alloc());
  opts->convert_hdr_to_8bit = 1;
  opts->strict_decoding = 1;
  heif_image* rawImage = nullptr;
  e = heif_decode_image(handle.get(), &rawImage, heif_colorspace_RGB, heif_chroma_interleaved_RGB, opts.get());
  if (e.code != heif_error_Ok) ThrowRead(path, Text(e));
  std::unique_ptr<heif_image, ImageDel> image(rawImage);
  const int W = heif_image_get_width(image.get(), heif_channel_interleaved);
  const int H = heif_image_get_height(image.get(), heif_channel_interleaved);
  CheckImageSize(W, H, path);
  int stride = 0;
  const std::uint8_t* px = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
  if (!px || stride < 3 * W) ThrowRead(path, "corrupted HEIF image");
  out.Allocate(W, H, ie24RGB);
  for (int y = 0; y < H; ++y) {
    const std::uint8_t* s = px + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride);
    TRGB* d = out.Row24(y);
    for (int x = 0; x < W; ++x) d[x] = TRGB{s[3 * x + 2], s[3 * x + 1], s[3 * x]};
  }
}

void ReadHEIFHeader(const std::string& path, TImageHeader& out, TIOParams& params) {
  InitOnce();
  CheckOrdinaryInput(path);
  // libheif reads the boxes that describe the image; the coded data stay
  // on disk.
  std::unique_ptr<heif_context, CtxDel> ctx(heif_context_alloc());
  if (!ctx) ThrowRead(path, "out of memory");
  heif_error e = heif_context_read_from_file(ctx.get(), path.c_str(), nullptr);
  if (e.code != heif_error_Ok) ThrowRead(path, Text(e));
  heif_image_handle* rawHandle = nullptr;
  e = heif_context_get_primary_image_handle(ctx.get(), &rawHandle);
  if (e.code != heif_error_Ok) ThrowRead(path, Text(e));
  std::unique_ptr<heif_image_handle, HandleDel> handle(rawHandle);
  // The handle's size is the picture's after its rotation and crop.
  const int W = heif_image_handle_get_width(handle.get()), H = heif_image_handle_get_height(handle.get());
  CheckImageSize(W, H, path);
  ReadHeifExif(handle.get(), params);
  out = TImageHeader{W, H, ie24RGB};
}

void WriteHEIF(const std::string& path, const TIEBitmap& in, const TIOParams& params) {
  InitOnce();
  TIEBitmap scratch;
  const TIEBitmap& img = As24(in, scratch, path);
  const bool avif = IsAvifName(path);
  const heif_compression_format format = avif ? heif_compression_AV1 : heif_compression_HEVC;
  const char* name = avif ? "AVIF (AV1)" : "HEIF (HEVC)";
  if (!heif_have_encoder_for_format(format))
    ThrowWrite(path, std::string("no ") + name + " encoder is installed with libheif");

  std::unique_ptr<heif_context, CtxDel> ctx(heif_context_alloc());
  heif_encoder* rawEncoder = nullptr;
  heif_error e = heif_context_get_encoder_for_format(ctx.get(), format, &rawEncoder);
  if (e.code != heif_error_Ok) ThrowWrite(path, std::string("no ") + name + " encoder is available: " + Text(e));
  std::unique_ptr<heif_encoder, EncoderDel> encoder(rawEncoder);
  heif_encoder_set_lossy_quality(encoder.get(), std::clamp(params.JPEG_Quality, 1, 100));

  const int W = img.Width(), H = img.Height();
  heif_image* rawImage = nullptr;
  e = heif_image_create(W, H, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &rawImage);
  if (e.code != heif_error_Ok) ThrowWrite(path, Text(e));
  std::unique_ptr<heif_image, ImageDel> image(rawImage);
  e = heif_image_add_plane(image.get(), heif_channel_interleaved, W, H, 8);
  if (e.code != heif_error_Ok) ThrowWrite(path, Text(e));
  int stride = 0;
  std::uint8_t* px = heif_image_get_plane(image.get(), heif_channel_interleaved, &stride);
  for (int y = 0; y < H; ++y) {
    const TRGB* s = img.Row24(y);
    std::uint8_t* d = px + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride);
    for (int x = 0; x < W; ++x) {
      d[3 * x] = s[x].r;
      d[3 * x + 1] = s[x].g;
      d[3 * x + 2] = s[x].b;
    }
  }
  heif_image_handle* rawOut = nullptr;
  e = heif_context_encode_image(ctx.get(), image.get(), encoder.get(), nullptr, &rawOut);
  if (e.code != heif_error_Ok) ThrowWrite(path, Text(e));
  std::unique_ptr<heif_image_handle, HandleDel> outHandle(rawOut);
  if (params.EXIF_HasEXIFData) {
    const std::vector<std::uint8_t> exif = BuildExif(params, W, H, path);
    e = heif_context_add_exif_metadata(ctx.get(), outHandle.get(), exif.data(), static_cast<int>(exif.size()));
    if (e.code != heif_error_Ok) ThrowWrite(path, "cannot store the EXIF data: " + Text(e));
  }
  std::vector<std::uint8_t> bytes;
  heif_writer writer{1, &CollectBytes};
  e = heif_context_write(ctx.get(), &writer, &bytes);
  if (e.code != heif_error_Ok) ThrowWrite(path, Text(e));
  WriteWholeFile(path, bytes);
}

}  // namespace silbrix::codec
