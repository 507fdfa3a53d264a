// PNG through libpng. libpng reports errors by longjmp, so each phase that
// calls it runs under its own setjmp with only trivially destructible
// locals; the size check and the allocation happen between the phases.
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <new>
#include <system_error>
#include <vector>

#include "core/Parallel.h"
#include "io/CodecUtil.h"
#include "io/Codecs.h"
#include "io/Exif.h"
#include "io/IOError.h"
#include "io/Orientation.h"

namespace silbrix {

namespace {

struct State {
  char message[256] = "";
};

void OnError(png_structp png, png_const_charp msg) {
  auto* st = static_cast<State*>(png_get_error_ptr(png));
  std::strncpy(st->message, msg ? msg : "damaged file", sizeof st->message - 1);
  png_longjmp(png, 1);
}

// Warnings cover recoverable oddities (a damaged ancillary chunk, an
// incorrect embedded profile); damage to the image data itself is an error
// in libpng.
void OnWarning(png_structp, png_const_charp) {}

constexpr const char* kTruncated = "the file ends before the image data do (truncated)";

// Where libpng's bytes come from: the file itself, read front to back, so
// that neither the compressed file nor the image exists twice in memory; or
// a PNG already held in memory (an icon's image).
struct Source {
  std::FILE* file = nullptr;
  const std::uint8_t* data = nullptr;
  std::size_t size = 0, pos = 0;
  bool failed = false;  // a read error of the file, not its end

  // Exactly n bytes or false.
  bool Read(std::uint8_t* out, std::size_t n) {
    if (file) {
      if (std::fread(out, 1, n, file) == n) return true;
      failed = std::ferror(file) != 0;
      return false;
    }
    if (n > size - pos) return false;
    std::memcpy(out, data + pos, n);
    pos += n;
    return true;
  }
};

void ReadSource(png_structp png, png_bytep out, png_size_t n) {
  auto* src = static_cast<Source*>(png_get_io_ptr(png));
  if (!src->Read(out, n)) png_error(png, src->failed ? "read error" : kTruncated);
}

struct PngReader {
  State st;
  Source src;
  png_structp png = nullptr;
  png_infop info = nullptr;
  png_uint_32 width = 0, height = 0;
  int depth = 0, type = 0, interlace = 0, channels = 0, passes = 1;
  bool bilevel = false;
  ~PngReader() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

// The chunks up to the image data, after the signature; nothing of the
// image's size is allocated yet.
bool ReadInfo(PngReader& r) {
  if (setjmp(png_jmpbuf(r.png))) return false;
  r.info = png_create_info_struct(r.png);
  if (!r.info) png_error(r.png, "out of memory");
  png_set_read_fn(r.png, &r.src, &ReadSource);
  png_set_sig_bytes(r.png, 8);
  // The size is checked against the program's own limit instead.
  png_set_user_limits(r.png, 0x7FFFFFFF, 0x7FFFFFFF);
  png_read_info(r.png, r.info);
  png_get_IHDR(r.png, r.info, &r.width, &r.height, &r.depth, &r.type, &r.interlace, nullptr, nullptr);
  r.channels = png_get_channels(r.png, r.info);
  // One-bit gray without a transparent colour stays one-bit; everything
  // else becomes 24-bit colour.
  r.bilevel = r.depth == 1 && r.type == PNG_COLOR_TYPE_GRAY && !png_get_valid(r.png, r.info, PNG_INFO_tRNS);
  return true;
}

// The header of the PNG r.src delivers, for the reader and for the header
// alone alike: signature, the chunks before the image data, the size check.
void ReadHeader(PngReader& r, const std::string& path) {
  std::uint8_t signature[8];
  if (!r.src.Read(signature, sizeof signature) || png_sig_cmp(signature, 0, sizeof signature) != 0) {
    if (r.src.failed) ThrowRead(path, "read error");
    ThrowRead(path, "not a PNG file");
  }
  r.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &r.st, &OnError, &OnWarning);
  if (!r.png) ThrowRead(path, "out of memory");
  if (!ReadInfo(r)) ThrowRead(path, r.st.message);
  CheckImageSize(r.width, r.height, path);
}

// Sets the conversions; libpng then allocates its row buffers, sized by the
// width the caller has checked.
bool StartRows(PngReader& r) {
  if (setjmp(png_jmpbuf(r.png))) return false;
  const int depth = r.depth, type = r.type;
  if (!r.bilevel) {
    // 24-bit colour: palettes and gray expanded, 16 bits cut to 8, alpha
    // dropped (colour values kept as stored).
    if (type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(r.png);
    if (type == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(r.png);
    if (type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(r.png);
    if (depth == 16) png_set_strip_16(r.png);
    png_set_strip_alpha(r.png);
    png_set_bgr(r.png);
  }
  r.passes = png_set_interlace_handling(r.png);
  png_read_update_info(r.png, r.info);
  const png_size_t want = r.bilevel ? (r.width + 7) / 8 : static_cast<png_size_t>(r.width) * 3;
  if (png_get_rowbytes(r.png, r.info) != want) png_error(r.png, "unsupported pixel layout");
  return true;
}

// Row by row straight into the image: no list of row pointers, whose size
// would follow the height alone. An interlaced file passes over the rows
// once per pass, libpng merging each pass into what the row holds.
bool ReadRows(PngReader& r, TIEBitmap& bmp) {
  if (setjmp(png_jmpbuf(r.png))) return false;
  for (int pass = 0; pass < r.passes; ++pass)
    for (png_uint_32 y = 0; y < r.height; ++y) png_read_row(r.png, bmp.GetScanLine(static_cast<int>(y)), nullptr);
  // The chunks after the image (an eXIf may be there) and the end marker: a
  // file cut off here is truncated too.
  png_read_end(r.png, r.info);
  return true;
}

// Everything after the header: r has read the chunks up to the image data
// of a file of fileBytes bytes.
void ReadImage(PngReader& r, std::uint64_t fileBytes, const std::string& path, TIEBitmap& out, TIOParams& params) {
  // Deflate packs at most 1032 bytes into one, so the stored samples bound
  // the file's size from below.
  constexpr std::uint64_t kDeflateMaxRatio = 1032;
  const std::uint64_t rowBits = static_cast<std::uint64_t>(r.width) * static_cast<std::uint64_t>(r.depth * r.channels);
  const std::uint64_t sampleBytes = (rowBits + 7) / 8 * r.height;
  CheckDataSize(sampleBytes / kDeflateMaxRatio, fileBytes, r.width, r.height, path);
  if (!StartRows(r)) ThrowRead(path, r.st.message);
  TIEBitmap bmp(static_cast<int>(r.width), static_cast<int>(r.height), r.bilevel ? ie1g : ie24RGB);
  if (!ReadRows(r, bmp)) ThrowRead(path, r.st.message);
  png_bytep exif = nullptr;
  png_uint_32 exifSize = 0;
  int orientation = 0;
  if (png_get_eXIf_1(r.png, r.info, &exifSize, &exif) && exif && exifSize > 0)
    orientation = ReadExif(exif, exifSize, params);
  ApplyOrientation(bmp, orientation);
  out = std::move(bmp);
}

using FilePtr = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

// The file opened for reading front to back, and its size.
FilePtr OpenInput(const std::string& path, std::uint64_t& size) {
  CheckOrdinaryInput(path);
  FilePtr f(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!f) ThrowRead(path, std::strerror(errno));
  std::error_code ec;
  size = std::filesystem::file_size(path, ec);
  if (ec) ThrowRead(path, ec.message());
  // libpng asks for a few kilobytes at a time; fewer, larger reads.
  std::setvbuf(f.get(), nullptr, _IOFBF, 256 * 1024);
  return f;
}

std::uint32_t Be32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

// The eXIf chunk of a file that stores it after the image data: the chunks
// are walked by their lengths, the image data skipped unread. Empty when
// there is none (or the file ends first: reading it would fail anyway).
std::vector<std::uint8_t> TrailingExif(const std::string& path) {
  FilePtr f(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!f || std::fseek(f.get(), 8, SEEK_SET) != 0) return {};
  // An EXIF block larger than this is no camera's.
  constexpr std::uint32_t kMaxExif = 16u << 20;
  std::uint8_t head[8];
  while (std::fread(head, 1, 8, f.get()) == 8) {
    const std::uint32_t length = Be32(head);
    if (length > 0x7FFFFFFFu) return {};
    if (std::memcmp(head + 4, "IEND", 4) == 0) return {};
    if (std::memcmp(head + 4, "eXIf", 4) == 0) {
      if (length == 0 || length > kMaxExif) return {};
      std::vector<std::uint8_t> exif(length);
      if (std::fread(exif.data(), 1, length, f.get()) != length) return {};
      return exif;
    }
    if (std::fseek(f.get(), static_cast<long>(length) + 4, SEEK_CUR) != 0) return {};
  }
  return {};
}

// Written bytes go to a ByteWriter whose sink may throw (a full disk); the
// exception waits here while libpng unwinds by its longjmp.
struct PngWriter {
  State st;
  codec::ByteWriter* out = nullptr;
  std::exception_ptr failure;
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~PngWriter() { png_destroy_write_struct(&png, info ? &info : nullptr); }
};

void WriteOut(png_structp png, png_bytep data, png_size_t n) {
  auto* w = static_cast<PngWriter*>(png_get_io_ptr(png));
  try {
    w->out->Bytes(data, n);
  } catch (...) {
    w->failure = std::current_exception();
  }
  if (w->failure) png_error(png, "write failed");
}
void FlushOut(png_structp) {}

enum class Layout { Bilevel, Gray, Colour };

// The image data of the file: every row behind its filter byte 0 (none, as
// libvips writes by default; libpng's own default, the adaptive choice among
// all five filters, makes a photograph's file about a third smaller but its
// saving some 40 % slower), deflated at zlib's level 6, libpng's and
// libvips' default alike.
//
// Deflate is most of a save's time and runs on one core, so the rows are cut
// into strips of a fixed size that the workers compress apart: each strip is
// a raw deflate stream ending on a byte boundary (a sync flush; the last one
// finishes), so the strips joined behind one zlib header form a single valid
// stream, whose checksum is combined from the strips'. The cuts depend on the
// image alone, so the file's bytes do not depend on the number of workers.
class RowDeflater {
 public:
  RowDeflater(const TIEBitmap& in, Layout layout, const std::string& path)
      : in_(in), layout_(layout), path_(path) {
    const std::size_t W = static_cast<std::size_t>(in.Width());
    rowBytes_ = 1 + (layout == Layout::Bilevel ? (W + 7) / 8 : layout == Layout::Gray ? W : 3 * W);
    rowsPerStrip_ = static_cast<int>(std::max<std::size_t>(1, kStripBytes / rowBytes_));
  }

  // The zlib stream of all rows.
  std::vector<std::uint8_t> Run() {
    const int H = in_.Height();
    const int strips = (H + rowsPerStrip_ - 1) / rowsPerStrip_;
    std::vector<Strip> done(static_cast<std::size_t>(strips));
    ParallelChunks(0, strips, DefaultWorkers(), 1, [&](int begin, int end, int) {
      for (int s = begin; s < end; ++s) Deflate(s, s + 1 == strips, done[static_cast<std::size_t>(s)]);
    });
    std::size_t total = 6;
    for (const Strip& st : done) total += st.out.size();
    std::vector<std::uint8_t> z;
    z.reserve(total);
    // CMF: deflate, 32 KB window; FLG: level field 2 (what zlib writes for
    // level 6), no dictionary, check bits.
    z.push_back(0x78);
    z.push_back(0x9C);
    uLong adler = adler32(0, nullptr, 0);
    for (const Strip& st : done) {
      z.insert(z.end(), st.out.begin(), st.out.end());
      adler = adler32_combine(adler, st.adler, static_cast<z_off_t>(st.length));
    }
    for (int shift = 24; shift >= 0; shift -= 8) z.push_back(static_cast<std::uint8_t>(adler >> shift));
    return z;
  }

 private:
  static constexpr std::size_t kStripBytes = 4u << 20;

  struct Strip {
    std::vector<std::uint8_t> out;
    uLong adler = 0;
    std::size_t length = 0;  // uncompressed bytes
  };

  // Row y as the file stores it, behind its filter byte.
  void Row(int y, std::uint8_t* row) const {
    row[0] = 0;
    std::uint8_t* d = row + 1;
    if (layout_ == Layout::Gray) {
      const TRGB* px = in_.Row24(y);
      for (int x = 0, W = in_.Width(); x < W; ++x) d[x] = px[x].g;
    } else if (layout_ == Layout::Colour) {
      const TRGB* px = in_.Row24(y);
      for (int x = 0, W = in_.Width(); x < W; ++x) {
        d[3 * x] = px[x].r;
        d[3 * x + 1] = px[x].g;
        d[3 * x + 2] = px[x].b;
      }
    } else {
      std::memcpy(d, in_.GetScanLine(y), rowBytes_ - 1);
    }
  }

  void Deflate(int strip, bool last, Strip& st) const {
    const int first = strip * rowsPerStrip_;
    const int end = std::min(in_.Height(), first + rowsPerStrip_);
    z_stream z{};
    if (deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) ThrowWrite(path_, "out of memory");
    const std::unique_ptr<z_stream, int (*)(z_stream*)> guard(&z, &deflateEnd);
    const std::size_t rawBytes = rowBytes_ * static_cast<std::size_t>(end - first);
    st.out.resize(deflateBound(&z, static_cast<uLong>(rawBytes)) + 16);
    z.next_out = st.out.data();
    z.avail_out = static_cast<uInt>(st.out.size());
    std::vector<std::uint8_t> row(rowBytes_);
    st.adler = adler32(0, nullptr, 0);
    for (int y = first; y < end; ++y) {
      Row(y, row.data());
      st.adler = adler32(st.adler, row.data(), static_cast<uInt>(rowBytes_));
      z.next_in = row.data();
      z.avail_in = static_cast<uInt>(rowBytes_);
      const int flush = y + 1 < end ? Z_NO_FLUSH : last ? Z_FINISH : Z_SYNC_FLUSH;
      const int rc = deflate(&z, flush);
      // The output holds the bound of the whole strip, so every row is taken
      // and the last one ends the stream.
      const bool ok = flush == Z_FINISH ? rc == Z_STREAM_END : rc == Z_OK;
      if (!ok || z.avail_in != 0) ThrowWrite(path_, "compression failed");
    }
    st.out.resize(st.out.size() - z.avail_out);
    st.length = rawBytes;
  }

  const TIEBitmap& in_;
  Layout layout_;
  const std::string& path_;
  std::size_t rowBytes_ = 0;
  int rowsPerStrip_ = 1;
};

// libpng writes the signature, the header and the EXIF chunk; the image data
// arrive compressed already and go in as IDAT chunks, then the end marker.
bool Compress(PngWriter& w, const TIEBitmap& in, Layout layout, const std::vector<std::uint8_t>& exif,
              const std::vector<std::uint8_t>& data) {
  if (setjmp(png_jmpbuf(w.png))) return false;
  w.info = png_create_info_struct(w.png);
  if (!w.info) png_error(w.png, "out of memory");
  png_set_write_fn(w.png, &w, &WriteOut, &FlushOut);
  png_set_IHDR(w.png, w.info, static_cast<png_uint_32>(in.Width()), static_cast<png_uint_32>(in.Height()),
               layout == Layout::Bilevel ? 1 : 8,
               layout == Layout::Colour ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (!exif.empty())
    png_set_eXIf_1(w.png, w.info, static_cast<png_uint_32>(exif.size()), const_cast<png_bytep>(exif.data()));
  png_write_info(w.png, w.info);
  constexpr std::size_t kChunk = 1u << 20;
  for (std::size_t at = 0; at < data.size(); at += kChunk)
    png_write_chunk(w.png, reinterpret_cast<png_const_bytep>("IDAT"), data.data() + at,
                    std::min(kChunk, data.size() - at));
  png_write_chunk(w.png, reinterpret_cast<png_const_bytep>("IEND"), nullptr, 0);
  return true;
}

}  // namespace

namespace codec {

void ReadPNG(const std::string& path, TIEBitmap& out, TIOParams& params) {
  PngReader r;
  std::uint64_t fileBytes = 0;
  const FilePtr f = OpenInput(path, fileBytes);
  r.src.file = f.get();
  ReadHeader(r, path);
  ReadImage(r, fileBytes, path, out, params);
}

void DecodePNG(const std::vector<std::uint8_t>& data, const std::string& path, TIEBitmap& out, TIOParams& params) {
  PngReader r;
  r.src.data = data.data();
  r.src.size = data.size();
  ReadHeader(r, path);
  ReadImage(r, data.size(), path, out, params);
}

void ReadPNGHeader(const std::string& path, TImageHeader& out, TIOParams& params) {
  // libpng stops at the image data: whatever precedes them is read, however
  // large its text or profile chunks, and nothing after.
  PngReader r;
  std::uint64_t fileBytes = 0;
  const FilePtr f = OpenInput(path, fileBytes);
  r.src.file = f.get();
  ReadHeader(r, path);
  png_bytep exif = nullptr;
  png_uint_32 exifSize = 0;
  int orientation = 0;
  if (png_get_eXIf_1(r.png, r.info, &exifSize, &exif) && exif && exifSize > 0) {
    orientation = ReadExif(exif, exifSize, params);
  } else {
    const std::vector<std::uint8_t> trailing = TrailingExif(path);
    if (!trailing.empty()) orientation = ReadExif(trailing.data(), trailing.size(), params);
  }
  const bool turned = orientation >= 5 && orientation <= 8;
  out.Width = static_cast<int>(turned ? r.height : r.width);
  out.Height = static_cast<int>(turned ? r.width : r.height);
  out.PixelFormat = r.bilevel ? ie1g : ie24RGB;
}

void WritePNG(const std::string& path, const TIEBitmap& in, const TIOParams& params) {
  if (in.Empty()) ThrowWrite(path, "the image is empty");
  if (in.PixelFormat() != ie24RGB && in.PixelFormat() != ie1g)
    ThrowWrite(path, "PNG writer takes 24-bit or 1-bit images");
  // A black-and-white result often is gray: one sample per pixel then, a
  // third of the data to compress; reading gives the same 24-bit pixels.
  const Layout layout = in.PixelFormat() == ie1g ? Layout::Bilevel : IsGray(in) ? Layout::Gray : Layout::Colour;
  std::vector<std::uint8_t> exif;
  if (params.EXIF_HasEXIFData) exif = BuildExif(params, in.Width(), in.Height(), path);
  const std::vector<std::uint8_t> data = RowDeflater(in, layout, path).Run();
  WriteStreamed(path, [&](ByteWriter& out) {
    PngWriter w;
    w.out = &out;
    w.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &w.st, &OnError, &OnWarning);
    if (!w.png) ThrowWrite(path, "out of memory");
    if (!Compress(w, in, layout, exif, data)) {
      if (w.failure) std::rethrow_exception(w.failure);
      ThrowWrite(path, w.st.message);
    }
  });
}

}  // namespace codec

}  // namespace silbrix
