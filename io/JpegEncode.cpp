// JPEG encoding into memory through libjpeg-turbo, for the file codec and the
// EXIF thumbnail.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

#include "core/Simd.h"
#include "io/IOError.h"
#include "io/JpegErrors.h"
#include "io/JpegMemory.h"

namespace silbrix::jpeg {

namespace {

// A destination that grows in memory and always knows how many bytes it
// holds, so that the place after the stream's header can be told exactly
// and a failure at any point frees what was written.
struct GrowingDest {
  jpeg_destination_mgr pub{};
  unsigned char* data = nullptr;
  std::size_t capacity = 0;

  std::size_t Written() const { return capacity - pub.free_in_buffer; }

  static void Init(j_compress_ptr c) {
    auto* d = reinterpret_cast<GrowingDest*>(c->dest);
    if (!d->data) {
      d->data = static_cast<unsigned char*>(std::malloc(kFirstSize));
      if (!d->data) ERREXIT1(c, JERR_OUT_OF_MEMORY, 10);
      d->capacity = kFirstSize;
    }
    d->pub.next_output_byte = d->data;
    d->pub.free_in_buffer = d->capacity;
  }
  // Called when the whole buffer is full.
  static boolean Grow(j_compress_ptr c) {
    auto* d = reinterpret_cast<GrowingDest*>(c->dest);
    const std::size_t size = d->capacity * 2;
    auto* more = static_cast<unsigned char*>(std::realloc(d->data, size));
    if (!more) ERREXIT1(c, JERR_OUT_OF_MEMORY, 10);
    d->data = more;
    d->pub.next_output_byte = more + d->capacity;
    d->pub.free_in_buffer = size - d->capacity;
    d->capacity = size;
    return TRUE;
  }
  static void Term(j_compress_ptr) {}

  static constexpr std::size_t kFirstSize = 64 * 1024;
};

struct Compressor {
  jpeg_compress_struct cinfo{};
  ErrorMgr err{};
  GrowingDest dest{};
  bool created = false;
  Compressor() {
    dest.pub.init_destination = &GrowingDest::Init;
    dest.pub.empty_output_buffer = &GrowingDest::Grow;
    dest.pub.term_destination = &GrowingDest::Term;
  }
  ~Compressor() {
    if (created) jpeg_destroy_compress(&cinfo);
    std::free(dest.data);
  }
  Compressor(const Compressor&) = delete;
  Compressor& operator=(const Compressor&) = delete;
};

// Everything up to the first pixels: settings, the stream's header and the
// markers. `gap` receives the place after the header, before the markers.
void Start(Compressor& c, const TIEBitmap& in, int quality, const std::vector<TJpegMarker>& markers, bool jfif,
           bool rawGray, std::size_t* gap) {
  InitErrors(c.err);
  c.cinfo.err = &c.err.pub;
  jpeg_create_compress(&c.cinfo);
  c.created = true;
  c.cinfo.dest = &c.dest.pub;
  c.cinfo.image_width = static_cast<JDIMENSION>(in.Width());
  c.cinfo.image_height = static_cast<JDIMENSION>(in.Height());
  c.cinfo.input_components = 3;
  // Both input spaces lead jpeg_set_defaults to the same YCbCr stream with
  // 2x2 luma and 1x1 chroma sampling and the same tables.
  c.cinfo.in_color_space = rawGray ? JCS_YCbCr : JCS_EXT_BGR;
  jpeg_set_defaults(&c.cinfo);
  jpeg_set_quality(&c.cinfo, quality, TRUE);
  c.cinfo.write_JFIF_header = jfif ? TRUE : FALSE;
  c.cinfo.raw_data_in = rawGray ? TRUE : FALSE;
  jpeg_start_compress(&c.cinfo, TRUE);
  if (gap) *gap = c.dest.Written();
  for (const TJpegMarker& m : markers)
    jpeg_write_marker(&c.cinfo, m.marker, m.data.data(), static_cast<unsigned>(m.data.size()));
}

bool Compress(Compressor& c, const TIEBitmap& in, int quality, const std::vector<TJpegMarker>& markers, bool jfif,
              JSAMPLE* grayRow, std::size_t* gap) {
  if (setjmp(c.err.jump)) return false;
  Start(c, in, quality, markers, jfif, false, gap);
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

// Copies each pixel's green to `y` and tells whether every pixel of the row
// is gray. Branch-free, so that the compiler vectorises it.
SILBRIX_SIMD_CLONES bool GrayRow(const std::uint8_t* bgr, std::uint8_t* y, int width) {
  unsigned differ = 0;
  for (int x = 0; x < width; ++x) {
    const unsigned b = bgr[3 * x], g = bgr[3 * x + 1], r = bgr[3 * x + 2];
    y[x] = static_cast<std::uint8_t>(g);
    differ |= (b ^ g) | (r ^ g);
  }
  return differ == 0;
}

// Whether rows spread evenly over the picture, the last one included, are
// all gray: a colour picture with gray rows at the top (a white border, a
// black bar) then goes the ordinary way at once, instead of after those
// rows were encoded for nothing. `scratch` takes one row of luma.
bool SampledRowsGray(const TIEBitmap& in, JSAMPLE* scratch) {
  constexpr int kSamples = 32;
  const int h = in.Height();
  for (int k = 1; k <= kSamples; ++k) {
    const int y = static_cast<int>(static_cast<std::int64_t>(h) * k / kSamples) - 1;
    if (y >= 0 && !GrayRow(in.GetScanLine(y), scratch, in.Width())) return false;
  }
  return true;
}

// Rows and sizes of the gray path's planes: luma rows padded to whole
// blocks, one row of constant chroma.
struct GrayPlanes {
  JSAMPLE* luma;  // 16 rows of lumaStride
  int lumaStride;
  JSAMPLE* chroma;  // one row of chromaStride, all 128
  int chromaStride;
};

// For gray pixels libjpeg's fixed-point conversion gives Y = the gray
// exactly (the luma weights FIX(0.299) + FIX(0.587) + FIX(0.114) sum to 2^16)
// and Cb = Cr = 128 (each chroma row's weights sum to 0), and averaging 2x2
// blocks of a constant 128 plane gives 128. Its edge handling repeats the
// last column and the last row to whole blocks, as done here, and chroma
// outside the picture is 128 either way. Handing over these planes raw thus
// gives the same coefficients, hence the same bytes, as the ordinary path.
// Returns 1 when written, 0 on a libjpeg error, -1 when a pixel is not gray
// (nothing is kept; the caller starts over the ordinary way).
int CompressGray(Compressor& c, const TIEBitmap& in, int quality, const std::vector<TJpegMarker>& markers, bool jfif,
                 const GrayPlanes& planes, std::size_t* gap) {
  if (setjmp(c.err.jump)) return 0;
  Start(c, in, quality, markers, jfif, true, gap);
  const jpeg_component_info* comp = c.cinfo.comp_info;
  // The sampling this path is built on; anything else goes the ordinary way.
  if (c.cinfo.num_components != 3 || c.cinfo.max_v_samp_factor != 2 || comp[0].h_samp_factor != 2 ||
      comp[0].v_samp_factor != 2 || comp[1].h_samp_factor != 1 || comp[1].v_samp_factor != 1 ||
      comp[2].h_samp_factor != 1 || comp[2].v_samp_factor != 1 ||
      static_cast<int>(comp[0].width_in_blocks) * DCTSIZE > planes.lumaStride ||
      static_cast<int>(comp[1].width_in_blocks) * DCTSIZE > planes.chromaStride)
    return -1;
  const int width = in.Width(), height = in.Height();
  const int lumaWidth = static_cast<int>(comp[0].width_in_blocks) * DCTSIZE;
  JSAMPROW luma[16], chroma[8];
  for (JSAMPROW& r : chroma) r = planes.chroma;
  JSAMPARRAY data[3] = {luma, chroma, chroma};
  while (c.cinfo.next_scanline < c.cinfo.image_height) {
    const int top = static_cast<int>(c.cinfo.next_scanline);
    for (int i = 0; i < 16; ++i) {
      if (top + i >= height) {
        luma[i] = luma[i - 1];
        continue;
      }
      JSAMPLE* row = planes.luma + static_cast<std::ptrdiff_t>(i) * planes.lumaStride;
      if (!GrayRow(in.GetScanLine(top + i), row, width)) return -1;
      std::memset(row + width, row[width - 1], static_cast<std::size_t>(lumaWidth - width));
      luma[i] = row;
    }
    jpeg_write_raw_data(&c.cinfo, data, 16);
  }
  jpeg_finish_compress(&c.cinfo);
  return 1;
}

void CheckEncodable(const TIEBitmap& in, const std::vector<TJpegMarker>& markers, const std::string& name) {
  if (in.Empty()) ThrowWrite(name, "the image is empty");
  if (in.Width() > JPEG_MAX_DIMENSION || in.Height() > JPEG_MAX_DIMENSION)
    ThrowWrite(name, "JPEG cannot hold an image of " + std::to_string(in.Width()) + "x" +
                         std::to_string(in.Height()) + " pixels");
  for (const TJpegMarker& m : markers)
    if (m.data.size() > 65533) ThrowWrite(name, "a marker segment is longer than JPEG allows");
}

Encoded Take(Compressor& c) {
  Encoded e;
  e.size = c.dest.Written();
  e.data.reset(c.dest.data);
  c.dest.data = nullptr;
  return e;
}

TEncodedWithGap EncodeAt(const TIEBitmap& in, int quality, const std::vector<TJpegMarker>& markers, bool jfif,
                         const std::string& name, TGrayInput gray, bool wantGap) {
  CheckEncodable(in, markers, name);
  quality = std::clamp(quality, 1, 100);
  TEncodedWithGap out;
  std::size_t* gap = wantGap ? &out.gap : nullptr;
  if (gray == TGrayInput::Detect && in.PixelFormat() == ie24RGB) {
    const int blocks = (in.Width() + 15) / 16;
    std::vector<JSAMPLE> luma(static_cast<std::size_t>(16) * blocks * 16);
    std::vector<JSAMPLE> chroma(static_cast<std::size_t>(blocks) * 8, 128);
    const GrayPlanes planes{luma.data(), blocks * 16, chroma.data(), blocks * 8};
    if (SampledRowsGray(in, luma.data())) {
      Compressor c;
      const int done = CompressGray(c, in, quality, markers, jfif, planes, gap);
      if (done == 0) ThrowWrite(name, c.err.message);
      if (done == 1) {
        out.bytes = Take(c);
        return out;
      }
    }
  }
  Compressor c;
  std::vector<JSAMPLE> grayRow(in.PixelFormat() == ie1g ? 3 * static_cast<std::size_t>(in.Width()) : 0);
  if (!Compress(c, in, quality, markers, jfif, grayRow.data(), gap)) ThrowWrite(name, c.err.message);
  out.bytes = Take(c);
  return out;
}

}  // namespace

Encoded Encode(const TIEBitmap& in, int quality, const std::vector<TJpegMarker>& markers, bool jfif,
               const std::string& name, TGrayInput gray) {
  return EncodeAt(in, quality, markers, jfif, name, gray, false).bytes;
}

TEncodedWithGap EncodeWithGap(const TIEBitmap& in, int quality, const std::vector<TJpegMarker>& markers, bool jfif,
                              const std::string& name, TGrayInput gray) {
  return EncodeAt(in, quality, markers, jfif, name, gray, true);
}

std::vector<std::uint8_t> SegmentBytes(const TJpegMarker& marker, const std::string& name) {
  if (marker.data.size() > 65533) ThrowWrite(name, "a marker segment is longer than JPEG allows");
  const std::size_t length = marker.data.size() + 2;
  std::vector<std::uint8_t> s;
  s.reserve(length + 2);
  s.push_back(0xFF);
  s.push_back(marker.marker);
  s.push_back(static_cast<std::uint8_t>(length >> 8));
  s.push_back(static_cast<std::uint8_t>(length & 0xFF));
  s.insert(s.end(), marker.data.begin(), marker.data.end());
  return s;
}

}  // namespace silbrix::jpeg
