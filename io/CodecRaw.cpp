// Camera raw files through LibRaw, developed to 8-bit sRGB.
//
// RAW_UseCameraWB maps to LibRaw's use_camera_wb (the multipliers the camera
// recorded; LibRaw falls back to daylight when there are none).
// RAW_AutoAdjustColors maps to LibRaw's automatic adjustments: the
// histogram-based brightness stretch (no_auto_bright = 0) and, unless the
// camera's white balance is asked for, the grey-world automatic white balance
// (use_auto_wb). LibRaw lets automatic white balance override the camera's,
// so both flags set means camera white balance plus automatic brightness.
// Without the flag the development is fixed: no brightness stretch, no
// automatic white balance, so equal exposures give equal results.
#include <libraw/libraw.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "io/CodecUtil.h"
#include "io/Codecs.h"

namespace silbrix::codec {

namespace {

// LibRaw answers a file that ends early or holds nonsense where its pixels
// should be with an I/O or data error, whose own text ("Input/output error")
// tells a photographer nothing.
constexpr const char* kDamaged = "the camera raw file is damaged or truncated";

// Replaces LibRaw's own handler, which prints to the console; a data error
// fails the read.
void OnDataError(void* user, const char*, const int) { *static_cast<bool*>(user) = true; }

}  // namespace

void ReadRAWHeader(const std::string& path, TImageHeader& out, TIOParams&) {
  auto raw = std::make_unique<LibRaw>();
  bool dataError = false;
  raw->set_dataerror_handler(&OnDataError, &dataError);
  {
    CheckOrdinaryInput(path);
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!f) ThrowRead(path, std::strerror(errno));
  }
  int rc = raw->open_file(path.c_str());
  if (rc == LIBRAW_FILE_UNSUPPORTED) ThrowRead(path, "not a camera raw file LibRaw can read");
  if (rc == LIBRAW_IO_ERROR || rc == LIBRAW_DATA_ERROR || dataError) ThrowRead(path, kDamaged);
  if (rc != LIBRAW_SUCCESS) ThrowRead(path, libraw_strerror(rc));
  CheckImageSize(raw->imgdata.sizes.width, raw->imgdata.sizes.height, path);
  CheckImageSize(raw->imgdata.sizes.raw_width, raw->imgdata.sizes.raw_height, path);
  // The size of the developed picture, turned as the camera recorded it,
  // without developing it.
  rc = raw->adjust_sizes_info_only();
  if (rc != LIBRAW_SUCCESS) ThrowRead(path, libraw_strerror(rc));
  const int W = raw->imgdata.sizes.iwidth, H = raw->imgdata.sizes.iheight;
  CheckImageSize(W, H, path);
  out = TImageHeader{W, H, ie24RGB};
}

void ReadRAW(const std::string& path, TIEBitmap& out, TIOParams& params) {
  auto raw = std::make_unique<LibRaw>();
  bool dataError = false;
  raw->set_dataerror_handler(&OnDataError, &dataError);
  auto fail = [&](int rc) {
    if (rc == LIBRAW_FILE_UNSUPPORTED) ThrowRead(path, "not a camera raw file LibRaw can read");
    if (rc == LIBRAW_IO_ERROR || rc == LIBRAW_DATA_ERROR) ThrowRead(path, kDamaged);
    ThrowRead(path, libraw_strerror(rc));
  };
  {
    // LibRaw reports a missing or unreadable file as a generic I/O error;
    // the system's reason is clearer. Past this point the file can be read,
    // so LibRaw's I/O errors are about its content.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!f) ThrowRead(path, std::strerror(errno));
    if (std::fgetc(f.get()) == EOF && std::ferror(f.get())) ThrowRead(path, std::strerror(errno));
  }
  int rc = raw->open_file(path.c_str());
  if (rc != LIBRAW_SUCCESS) fail(rc);
  CheckImageSize(raw->imgdata.sizes.width, raw->imgdata.sizes.height, path);
  CheckImageSize(raw->imgdata.sizes.raw_width, raw->imgdata.sizes.raw_height, path);

  libraw_output_params_t& o = raw->imgdata.params;
  o.output_bps = 8;
  o.output_color = 1;  // sRGB
  o.use_camera_wb = params.RAW_UseCameraWB ? 1 : 0;
  o.use_auto_wb = params.RAW_AutoAdjustColors && !params.RAW_UseCameraWB ? 1 : 0;
  o.no_auto_bright = params.RAW_AutoAdjustColors ? 0 : 1;

  rc = raw->unpack();
  if (rc != LIBRAW_SUCCESS) fail(rc);
  if (dataError) ThrowRead(path, kDamaged);
  rc = raw->dcraw_process();
  if (rc != LIBRAW_SUCCESS) fail(rc);
  if (dataError) ThrowRead(path, kDamaged);
  int err = 0;
  std::unique_ptr<libraw_processed_image_t, void (*)(libraw_processed_image_t*)> img(
      raw->dcraw_make_mem_image(&err), &LibRaw::dcraw_clear_mem);
  if (!img || err != LIBRAW_SUCCESS) fail(err ? err : LIBRAW_UNSPECIFIED_ERROR);
  if (img->type != LIBRAW_IMAGE_BITMAP || img->bits != 8 || (img->colors != 3 && img->colors != 1))
    ThrowRead(path, "unexpected developed raw image");
  CheckImageSize(img->width, img->height, path);
  const int W = img->width, H = img->height, C = img->colors;
  out.Allocate(W, H, ie24RGB);
  for (int y = 0; y < H; ++y) {
    const std::uint8_t* s = img->data + static_cast<std::size_t>(y) * static_cast<std::size_t>(W) * C;
    TRGB* d = out.Row24(y);
    for (int x = 0; x < W; ++x, s += C) d[x] = C == 3 ? TRGB{s[2], s[1], s[0]} : TRGB{s[0], s[0], s[0]};
  }
}

}  // namespace silbrix::codec
