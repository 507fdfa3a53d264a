// JPEG files through libjpeg-turbo: decoding, and the file codec's reader
// and writer (the encoder itself is in JpegEncode.cpp).
#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <utility>

#include "core/Parallel.h"
#include "io/CodecUtil.h"
#include "io/Codecs.h"
#include "io/Exif.h"
#include "io/IOError.h"
#include "io/JpegErrors.h"
#include "io/JpegMemory.h"
#include "io/JpegRows.h"
#include "io/Orientation.h"

namespace silbrix {

namespace {

using jpeg::ErrorMgr;
using jpeg::InitErrors;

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

namespace {

// The EXIF segment for an image of width x height from the parameters'
// EXIF fields.
TJpegMarker ExifSegment(const TIOParams& params, int width, int height, const std::string& path) {
  const std::vector<std::uint8_t> tiff = BuildExif(params, width, height, path);
  static constexpr std::uint8_t kHead[6] = {'E', 'x', 'i', 'f', 0, 0};
  TJpegMarker app1{JPEG_APP0 + 1, std::vector<std::uint8_t>(sizeof kHead + tiff.size())};
  std::copy(std::begin(kHead), std::end(kHead), app1.data.begin());
  std::copy(tiff.begin(), tiff.end(), app1.data.begin() + sizeof kHead);
  return app1;
}

// The kept segments written again after the EXIF segment. libjpeg writes its
// own JFIF header and, where needed, its own Adobe segment; a copied one
// would contradict the new stream's colour coding. The EXIF segment is made
// anew.
std::vector<TJpegMarker> KeptMarkers(const TIOParams& params) {
  std::vector<TJpegMarker> markers;
  for (const TJpegMarker& m : params.JPEG_Markers)
    if (!IsExif(m) && !IsJfif(m) && !IsAdobe(m)) markers.push_back(m);
  return markers;
}

}  // namespace

void WriteJPEG(const std::string& path, const TIEBitmap& in, const TIOParams& params) {
  std::vector<TJpegMarker> markers;
  if (params.EXIF_HasEXIFData) markers.push_back(ExifSegment(params, in.Width(), in.Height(), path));
  std::vector<TJpegMarker> kept = KeptMarkers(params);
  markers.insert(markers.end(), std::make_move_iterator(kept.begin()), std::make_move_iterator(kept.end()));
  const jpeg::Encoded e = jpeg::Encode(in, params.JPEG_Quality, markers, true, path);
  WriteFileAtomic(path, e.data.get(), e.size);
}

void WriteJPEGBeside(const std::string& path, const TIEBitmap& in, TIOParams& params,
                     const std::function<void()>& finishExif) {
  // The encoding thread reads only these copies; the calling thread is free
  // to change the EXIF fields meanwhile.
  const std::vector<TJpegMarker> kept = KeptMarkers(params);
  const int quality = params.JPEG_Quality;
  jpeg::TEncodedWithGap pixels;
  std::vector<std::uint8_t> exif;
  // The EXIF side runs on the calling thread, so that its errors come first,
  // as they do when it runs before the encoding.
  ParallelBeside([&] { pixels = jpeg::EncodeWithGap(in, quality, kept, true, path); },
                 [&] {
                   finishExif();
                   if (params.EXIF_HasEXIFData)
                     exif = jpeg::SegmentBytes(ExifSegment(params, in.Width(), in.Height(), path), path);
                 });
  const std::uint8_t* bytes = pixels.bytes.data.get();
  WriteFileAtomic(path, {{bytes, pixels.gap},
                         {exif.data(), exif.size()},
                         {bytes + pixels.gap, pixels.bytes.size - pixels.gap}});
}

}  // namespace codec

}  // namespace silbrix
