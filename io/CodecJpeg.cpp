// JPEG through libjpeg-turbo. libjpeg reports errors by calling back into
// C code, so each phase that calls it runs under its own setjmp with only
// trivially destructible locals; C++ work (size check, allocation) happens
// between the phases.
#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <utility>

// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include "io/CodecUtil.h"
#include "io/Codecs.h"
#include "io/Exif.h"
#include "io/IOError.h"
#include "io/JpegMemory.h"
#include "io/JpegRows.h"
#include "io/Orientation.h"

namespace silbrix {

namespace {

struct ErrorMgr {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void ErrorExit(j_common_ptr c) {
  auto* e = reinterpret_cast<ErrorMgr*>(c->err);
  c->err->format_message(c, e->message);
  std::longjmp(e->jump, 1);
}

// Warnings about damaged data (a premature end, bad codes, lost sync) would
// otherwise yield a picture padded with gray: they are errors here. Only
// harmless notes about header versions pass.
void EmitMessage(j_common_ptr c, int level) {
  if (level >= 0) return;
  const int code = c->err->msg_code;
  if (code == JWRN_JFIF_MAJOR || code == JWRN_ADOBE_XFORM) return;
  ErrorExit(c);
}

void OutputMessage(j_common_ptr) {}

void InitErrors(ErrorMgr& e) {
  jpeg_std_error(&e.pub);
  e.pub.error_exit = &ErrorExit;
  e.pub.emit_message = &EmitMessage;
  e.pub.output_message = &OutputMessage;
  e.message[0] = 0;
}

struct Decompressor {
  jpeg_decompress_struct cinfo{};
  ErrorMgr err{};
  bool created = false;
  bool cmyk = false;
  ~Decompressor() {
    if (created) jpeg_destroy_decompress(&cinfo);
  }
};

bool ReadHeader(Decompressor& d, const std::uint8_t* data, std::size_t size, bool keepMarkers) {
  InitErrors(d.err);
  d.cinfo.err = &d.err.pub;
  if (setjmp(d.err.jump)) return false;
  jpeg_create_decompress(&d.cinfo);
  d.created = true;
  jpeg_mem_src(&d.cinfo, data, static_cast<unsigned long>(size));
  if (keepMarkers) {
    jpeg_save_markers(&d.cinfo, JPEG_COM, 0xFFFF);
    for (int m = 0; m < 16; ++m) jpeg_save_markers(&d.cinfo, JPEG_APP0 + m, 0xFFFF);
  }
  jpeg_read_header(&d.cinfo, TRUE);
  switch (d.cinfo.jpeg_color_space) {
    case JCS_CMYK:
    case JCS_YCCK:
      d.cinfo.out_color_space = JCS_CMYK;
      d.cmyk = true;
      break;
    case JCS_GRAYSCALE:
    case JCS_RGB:
    case JCS_YCbCr:
      d.cinfo.out_color_space = JCS_EXT_BGR;
      break;
    default:
      std::snprintf(d.err.message, sizeof d.err.message, "unsupported colour space %d",
                    static_cast<int>(d.cinfo.jpeg_color_space));
      return false;
  }
  jpeg_calc_output_dimensions(&d.cinfo);
  return true;
}

// Adobe writes CMYK inverted; the conversion ignores any profile, as colour
// management is off.
void CmykToBgr(const JSAMPLE* s, std::uint8_t* d, JDIMENSION w, bool inverted) {
  for (JDIMENSION x = 0; x < w; ++x, s += 4, d += 3) {
    int c = s[0], m = s[1], y = s[2], k = s[3];
    if (!inverted) c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
    d[0] = static_cast<std::uint8_t>((y * k + 127) / 255);
    d[1] = static_cast<std::uint8_t>((m * k + 127) / 255);
    d[2] = static_cast<std::uint8_t>((c * k + 127) / 255);
  }
}

// The innermost watch of this thread; a thread of its own per reader keeps
// one file's rows from reaching another reader's watcher.
thread_local const jpeg::TRowsDecoded* rowsWatch = nullptr;

bool ReadPixels(Decompressor& d, TIEBitmap& out, JSAMPLE* cmykRow, const jpeg::TRowsDecoded* watch) {
  if (setjmp(d.err.jump)) return false;
  jpeg_start_decompress(&d.cinfo);
  JSAMPROW rows[16];
  const bool inverted = d.cinfo.saw_Adobe_marker;
  while (d.cinfo.output_scanline < d.cinfo.output_height) {
    if (d.cmyk) {
      rows[0] = cmykRow;
      jpeg_read_scanlines(&d.cinfo, rows, 1);
      const int y = static_cast<int>(d.cinfo.output_scanline - 1);
      CmykToBgr(cmykRow, out.GetScanLine(y), d.cinfo.output_width, inverted);
      if (watch) (*watch)(out, y, 1);
      continue;
    }
    const JDIMENSION first = d.cinfo.output_scanline;
    const JDIMENSION n = std::min<JDIMENSION>(16, d.cinfo.output_height - first);
    for (JDIMENSION i = 0; i < n; ++i) rows[i] = out.GetScanLine(static_cast<int>(first + i));
    const JDIMENSION got = jpeg_read_scanlines(&d.cinfo, rows, n);
    if (watch && got > 0) (*watch)(out, static_cast<int>(first), static_cast<int>(got));
  }
  jpeg_finish_decompress(&d.cinfo);
  return true;
}

struct Compressor {
  jpeg_compress_struct cinfo{};
  ErrorMgr err{};
  bool created = false;
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  ~Compressor() {
    if (created) jpeg_destroy_compress(&cinfo);
    std::free(buffer);
  }
};

bool Compress(Compressor& c, const TIEBitmap& in, int quality, const std::vector<TJpegMarker>& markers, bool jfif,
              JSAMPLE* grayRow) {
  InitErrors(c.err);
  c.cinfo.err = &c.err.pub;
  if (setjmp(c.err.jump)) return false;
  jpeg_create_compress(&c.cinfo);
  c.created = true;
  jpeg_mem_dest(&c.cinfo, &c.buffer, &c.size);
  c.cinfo.image_width = static_cast<JDIMENSION>(in.Width());
  c.cinfo.image_height = static_cast<JDIMENSION>(in.Height());
  c.cinfo.input_components = 3;
  c.cinfo.in_color_space = JCS_EXT_BGR;
  jpeg_set_defaults(&c.cinfo);
  jpeg_set_quality(&c.cinfo, quality, TRUE);
  c.cinfo.write_JFIF_header = jfif ? TRUE : FALSE;
  jpeg_start_compress(&c.cinfo, TRUE);
  for (const TJpegMarker& m : markers)
    jpeg_write_marker(&c.cinfo, m.marker, m.data.data(), static_cast<unsigned>(m.data.size()));
  JSAMPROW rows[16];
  const bool bilevel = in.PixelFormat() == ie1g;
  while (c.cinfo.next_scanline < c.cinfo.image_height) {
    const JDIMENSION first = c.cinfo.next_scanline;
    if (bilevel) {
      const std::uint8_t* s = in.GetScanLine(static_cast<int>(first));
      for (int x = 0; x < in.Width(); ++x)
        std::memset(grayRow + 3 * x, ((s[x >> 3] >> (7 - (x & 7))) & 1) ? 255 : 0, 3);
      rows[0] = grayRow;
      jpeg_write_scanlines(&c.cinfo, rows, 1);
      continue;
    }
    const JDIMENSION n = std::min<JDIMENSION>(16, c.cinfo.image_height - first);
    for (JDIMENSION i = 0; i < n; ++i)
      rows[i] = const_cast<JSAMPROW>(in.GetScanLine(static_cast<int>(first + i)));
    jpeg_write_scanlines(&c.cinfo, rows, n);
  }
  jpeg_finish_compress(&c.cinfo);
  return true;
}

bool IsExif(const TJpegMarker& m) {
  return m.marker == JPEG_APP0 + 1 && m.data.size() >= 6 && std::memcmp(m.data.data(), "Exif\0\0", 6) == 0;
}
bool IsJfif(const TJpegMarker& m) {
  return m.marker == JPEG_APP0 && m.data.size() >= 5 &&
         (std::memcmp(m.data.data(), "JFIF\0", 5) == 0 || std::memcmp(m.data.data(), "JFXX\0", 5) == 0);
}
bool IsAdobe(const TJpegMarker& m) {
  return m.marker == JPEG_APP0 + 14 && m.data.size() >= 5 && std::memcmp(m.data.data(), "Adobe", 5) == 0;
}

}  // namespace

namespace jpeg {

TDecodedRowsWatch::TDecodedRowsWatch(TRowsDecoded rows) : rows_(std::move(rows)), outer_(rowsWatch) { rowsWatch = &rows_; }
TDecodedRowsWatch::~TDecodedRowsWatch() { rowsWatch = outer_; }

namespace {

void DecodeWatched(const std::uint8_t* data, std::size_t size, const std::string& name, TIEBitmap& out,
                   std::vector<TJpegMarker>* markers, const TRowsDecoded* watch) {
  Decompressor d;
  if (!ReadHeader(d, data, size, markers != nullptr)) ThrowRead(name, d.err.message);
  CheckImageSize(d.cinfo.output_width, d.cinfo.output_height, name);
  // Huffman coding spends at least one bit on the DC value of each 8x8
  // block of the full-resolution component, so a file holds at least one
  // byte per 512 pixels. Arithmetic coding has no such floor.
  if (!d.cinfo.arith_code) {
    const std::uint64_t pixels = static_cast<std::uint64_t>(d.cinfo.output_width) * d.cinfo.output_height;
    CheckDataSize(pixels / 512, size, d.cinfo.output_width, d.cinfo.output_height, name);
  }
  if (markers)
    for (jpeg_saved_marker_ptr m = d.cinfo.marker_list; m; m = m->next)
      markers->push_back(TJpegMarker{static_cast<std::uint8_t>(m->marker),
                                     std::vector<std::uint8_t>(m->data, m->data + m->data_length)});
  out.Allocate(static_cast<int>(d.cinfo.output_width), static_cast<int>(d.cinfo.output_height), ie24RGB);
  if (watch) (*watch)(out, 0, 0);
  std::vector<JSAMPLE> cmykRow(d.cmyk ? 4 * static_cast<std::size_t>(d.cinfo.output_width) : 0);
  if (!ReadPixels(d, out, cmykRow.data(), watch)) {
    // A watcher may still be reading the rows on another thread.
    if (watch) (*watch)(out, -1, 0);
    out.Free();
    ThrowRead(name, d.err.message);
  }
}

}  // namespace

void Decode(const std::uint8_t* data, std::size_t size, const std::string& name, TIEBitmap& out,
            std::vector<TJpegMarker>* markers) {
  DecodeWatched(data, size, name, out, markers, nullptr);
}

Encoded Encode(const TIEBitmap& in, int quality, const std::vector<TJpegMarker>& markers, bool jfif,
               const std::string& name) {
  if (in.Empty()) ThrowWrite(name, "the image is empty");
  if (in.Width() > JPEG_MAX_DIMENSION || in.Height() > JPEG_MAX_DIMENSION)
    ThrowWrite(name, "JPEG cannot hold an image of " + std::to_string(in.Width()) + "x" +
                         std::to_string(in.Height()) + " pixels");
  for (const TJpegMarker& m : markers)
    if (m.data.size() > 65533) ThrowWrite(name, "a marker segment is longer than JPEG allows");
  Compressor c;
  std::vector<JSAMPLE> grayRow(in.PixelFormat() == ie1g ? 3 * static_cast<std::size_t>(in.Width()) : 0);
  if (!Compress(c, in, std::clamp(quality, 1, 100), markers, jfif, grayRow.data())) ThrowWrite(name, c.err.message);
  Encoded e;
  e.data.reset(c.buffer);
  e.size = c.size;
  c.buffer = nullptr;
  return e;
}

}  // namespace jpeg

namespace codec {

void ReadJPEG(const std::string& path, TIEBitmap& out, TIOParams& params) {
  const std::vector<std::uint8_t> data = ReadWholeFile(path);
  std::vector<TJpegMarker> markers;
  TIEBitmap bmp;
  jpeg::DecodeWatched(data.data(), data.size(), path, bmp, &markers, rowsWatch);
  params.JPEG_Markers.clear();
  int orientation = 0;
  bool exifSeen = false;
  for (TJpegMarker& m : markers) {
    if (IsExif(m) && !exifSeen) {
      exifSeen = true;
      orientation = ReadExif(m.data.data() + 6, m.data.size() - 6, params);
    } else {
      params.JPEG_Markers.push_back(std::move(m));
    }
  }
  ApplyOrientation(bmp, orientation);
  out = std::move(bmp);
}

void ReadJPEGHeader(const std::string& path, TImageHeader& out, TIOParams& params) {
  // The segments before the first scan; EXIF and colour profiles rarely
  // reach past the first part of the file.
  ParseFileHead(path, 256 * 1024, [&](const std::vector<std::uint8_t>& data) {
    Decompressor d;
    if (!ReadHeader(d, data.data(), data.size(), true)) ThrowRead(path, d.err.message);
    CheckImageSize(d.cinfo.output_width, d.cinfo.output_height, path);
    int orientation = 0;
    for (jpeg_saved_marker_ptr m = d.cinfo.marker_list; m; m = m->next) {
      const TJpegMarker marker{static_cast<std::uint8_t>(m->marker),
                               std::vector<std::uint8_t>(m->data, m->data + m->data_length)};
      if (IsExif(marker)) {
        orientation = ReadExif(marker.data.data() + 6, marker.data.size() - 6, params);
        break;
      }
    }
    const bool turned = orientation >= 5 && orientation <= 8;
    out.Width = static_cast<int>(turned ? d.cinfo.output_height : d.cinfo.output_width);
    out.Height = static_cast<int>(turned ? d.cinfo.output_width : d.cinfo.output_height);
    out.PixelFormat = ie24RGB;
  });
}

void WriteJPEG(const std::string& path, const TIEBitmap& in, const TIOParams& params) {
  std::vector<TJpegMarker> markers;
  if (params.EXIF_HasEXIFData) {
    std::vector<std::uint8_t> tiff = BuildExif(params, in.Width(), in.Height(), path);
    TJpegMarker app1{JPEG_APP0 + 1, {'E', 'x', 'i', 'f', 0, 0}};
    app1.data.insert(app1.data.end(), tiff.begin(), tiff.end());
    markers.push_back(std::move(app1));
  }
  // libjpeg writes its own JFIF header and, where needed, its own Adobe
  // segment; a copied one would contradict the new stream's colour coding.
  // The EXIF segment is the one just built.
  for (const TJpegMarker& m : params.JPEG_Markers)
    if (!IsExif(m) && !IsJfif(m) && !IsAdobe(m)) markers.push_back(m);
  const jpeg::Encoded e = jpeg::Encode(in, params.JPEG_Quality, markers, true, path);
  WriteFileAtomic(path, e.data.get(), e.size);
}

}  // namespace codec

}  // namespace silbrix
