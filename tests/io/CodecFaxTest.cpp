// Bare Group 3 fax streams under the fax names. The reference streams come
// from libtiff's own fax encoder (the raw strip of a CCITT Group 3 TIFF), so
// the decoder's code tables are checked against an independent encoder.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstring>
#include <random>
#include <string>

#include "TestSupport.h"
#include "core/ImageHost.h"
#include "io/IOError.h"
#include "io/TImageEnIO.h"

namespace silbrix::test {
namespace {

constexpr int kW = 1728;
constexpr std::size_t kRowBytes = kW / 8;

void PaintRun(TIEBitmap& bmp, int y, int from, int to, bool white) {
  std::uint8_t* row = bmp.GetScanLine(y);
  for (int x = from; x < to; ++x) {
    const auto m = static_cast<std::uint8_t>(0x80u >> (x & 7));
    row[x >> 3] = white ? static_cast<std::uint8_t>(row[x >> 3] | m) : static_cast<std::uint8_t>(row[x >> 3] & ~m);
  }
}

// Rows that between them need every make-up code of both colours, rows that
// start black, all white and all black, then random runs for the
// terminating codes.
TIEBitmap MakePage() {
  constexpr int kCover = 27, kRandom = 120;
  TIEBitmap bmp;
  bmp.Allocate(kW, 2 * kCover + 2 + kRandom, ie1g);
  int y = 0;
  for (int m = 1; m <= kCover; ++m) {
    const int run = std::min(64 * m + m % 64, kW);
    PaintRun(bmp, y, 0, run, true);
    PaintRun(bmp, y++, run, kW, false);
    PaintRun(bmp, y, 0, run, false);
    PaintRun(bmp, y++, run, kW, true);
  }
  PaintRun(bmp, y++, 0, kW, true);
  PaintRun(bmp, y++, 0, kW, false);
  std::mt19937 rng(7);
  for (; y < bmp.Height(); ++y) {
    bool white = rng() % 2 == 0;
    for (int x = 0; x < kW; white = !white) {
      const int run = static_cast<int>(rng() % 4 == 0 ? rng() % 700 : rng() % 64);
      const int end = std::min(kW, x + run);
      PaintRun(bmp, y, x, end, white);
      x = end;
    }
  }
  return bmp;
}

// libtiff's Group 3 one-dimensional coding of the page, most significant bit
// first, an end-of-line code before every row.
std::string EncodeG3(const TIEBitmap& page, bool byteAlignedEols, const std::string& scratch) {
  TIFF* t = TIFFOpen(scratch.c_str(), "w");
  if (!t) return {};
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(kW));
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(page.Height()));
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, static_cast<std::uint16_t>(1));
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, static_cast<std::uint16_t>(1));
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX3);
  TIFFSetField(t, TIFFTAG_GROUP3OPTIONS, static_cast<std::uint32_t>(byteAlignedEols ? GROUP3OPT_FILLBITS : 0));
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(page.Height()));
  std::vector<std::uint8_t> line(kRowBytes);
  for (int y = 0; y < page.Height(); ++y) {
    for (std::size_t i = 0; i < kRowBytes; ++i) line[i] = static_cast<std::uint8_t>(~page.GetScanLine(y)[i]);
    TIFFWriteScanline(t, line.data(), static_cast<std::uint32_t>(y), 0);
  }
  TIFFClose(t);
  t = TIFFOpen(scratch.c_str(), "r");
  if (!t) return {};
  std::string raw(static_cast<std::size_t>(TIFFRawStripSize(t, 0)), '\0');
  const tmsize_t got = TIFFReadRawStrip(t, 0, raw.data(), static_cast<tmsize_t>(raw.size()));
  TIFFClose(t);
  raw.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  return raw;
}

std::string ReverseBits(std::string s) {
  for (char& c : s) {
    unsigned b = static_cast<unsigned char>(c), r = 0;
    for (int i = 0; i < 8; ++i) r |= ((b >> i) & 1u) << (7 - i);
    c = static_cast<char>(r);
  }
  return s;
}

// '0'/'1' characters packed most significant bit first, zero-padded; other
// characters only space the codes for reading.
std::string Bits(const std::string& text) {
  std::string out;
  int n = 0;
  for (char c : text) {
    if (c != '0' && c != '1') continue;
    if (n % 8 == 0) out += '\0';
    if (c == '1') out.back() = static_cast<char>(out.back() | (0x80 >> (n % 8)));
    ++n;
  }
  return out;
}

const std::string kEol = "000000000001 ";
// Return to control, byte-aligned: each end-of-line code after four fill bits.
const std::string kAlignedRtc = Bits("0000" + kEol + "0000" + kEol + "0000" + kEol + "0000" + kEol + "0000" + kEol +
                                     "0000" + kEol);

TIEBitmap Load(const std::string& file) {
  TPlainImageHost host;
  host.Bitmap();
  TImageEnIO io(&host);
  EXPECT_TRUE(io.LoadFromFileAuto(file));
  EXPECT_EQ(io.Params.FileType, 1);
  return std::move(host.Bitmap());
}

// Each stored row shown `repeat` times.
void ExpectRows(const TIEBitmap& got, const TIEBitmap& want, int repeat) {
  ASSERT_EQ(got.PixelFormat(), ie1g);
  ASSERT_EQ(got.Width(), kW);
  ASSERT_EQ(got.Height(), want.Height() * repeat);
  for (int y = 0; y < got.Height(); ++y)
    ASSERT_EQ(std::memcmp(got.GetScanLine(y), want.GetScanLine(y / repeat), kRowBytes), 0) << "row " << y;
}

TEST(CodecFax, BareStreamsReadInEitherBitOrder) {
  TempDir dir;
  const TIEBitmap page = MakePage();
  const std::string plain = EncodeG3(page, false, dir.File("plain.tif"));
  const std::string aligned = EncodeG3(page, true, dir.File("aligned.tif"));
  ASSERT_GT(plain.size(), 100u);
  ASSERT_NE(plain, aligned);
  struct Case {
    const char* name;
    std::string stream;
    bool lsbFirst;
    int repeat;  // normal resolution is shown with each row twice
  } cases[] = {
      {"page.fax", plain + kAlignedRtc, false, 2},
      {"page.g3f", aligned + kAlignedRtc + "\xFF\x13 trailing bytes after the page", true, 1},
      {"page.g3n", aligned, false, 2},
      {"PAGE.FAX", plain, true, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = dir.File(c.name);
    WriteFile(file, c.lsbFirst ? ReverseBits(c.stream) : c.stream);
    ExpectRows(Load(file), page, c.repeat);
  }
}

TEST(CodecFax, ShortRowsArePaddedWhiteAndLeadingFillIsSkipped) {
  TempDir dir;
  const std::string file = dir.File("short.g3f");
  // Fill, two end-of-line codes, then: white 4, black 2 and an early end of
  // line; a full white row (make-up 1728, terminating 0); the page end.
  WriteFile(file, Bits("0000000 " + kEol + kEol + "1011 11 " + kEol + "010011011 00110101 " + kEol + kEol + kEol));
  TIEBitmap want;
  want.Allocate(kW, 2, ie1g);
  PaintRun(want, 0, 0, kW, true);
  PaintRun(want, 0, 4, 6, false);
  PaintRun(want, 1, 0, kW, true);
  ExpectRows(Load(file), want, 1);
}

TEST(CodecFax, DamagedStreamsAreErrorsNamingTheFile) {
  TempDir dir;
  const std::string stream = EncodeG3(MakePage(), false, dir.File("ref.tif"));
  std::mt19937 rng(3);
  std::string garbage(4096, '\0');
  for (char& c : garbage) c = static_cast<char>(rng());
  const std::string fullWhite = "010011011 00110101 ";
  struct Case {
    const char* name;
    std::string data;
  } cases[] = {
      {"truncated", stream.substr(0, stream.size() / 2 + 1)},
      {"truncated, bits reversed", ReverseBits(stream.substr(0, stream.size() / 3))},
      {"random bytes", garbage},
      {"text", "This is a letter, not a fax.\n"},
      {"empty file", ""},
      {"only end-of-line codes", kAlignedRtc},
      // white 1728, white 63: one pixel run past the row's end
      {"row too long", Bits(kEol + "010011011 00110100 " + kEol + kEol)},
      // a second row without the end-of-line code in front of it
      {"rows run together", Bits(kEol + fullWhite + fullWhite + kEol + kEol)},
      // white 1728 then eight zero bits and a one: not a code, not an EOL
      {"invalid code", Bits(kEol + "010011011 000000001 " + kEol + kEol)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = dir.File("bad.fax");
    WriteFile(file, c.data);
    TPlainImageHost host;
    host.Bitmap();
    TImageEnIO io(&host);
    try {
      io.LoadFromFileAuto(file);
      ADD_FAILURE() << "read without error";
    } catch (const TIOError& e) {
      EXPECT_NE(std::string(e.what()).find(file), std::string::npos) << e.what();
    }
    EXPECT_TRUE(host.Bitmap().Empty());
  }
}

TEST(CodecFax, HeaderlessFileUnderATiffNameIsNoFax) {
  TempDir dir;
  const std::string stream = EncodeG3(MakePage(), false, dir.File("ref.tif"));
  const std::string file = dir.File("page.tif");
  WriteFile(file, stream);
  TPlainImageHost host;
  host.Bitmap();
  TImageEnIO io(&host);
  EXPECT_THROW(io.LoadFromFileAuto(file), TIOError);
}

}  // namespace
}  // namespace silbrix::test
