// Damaged input: every reader must throw TIOError naming the file, never
// crash, hang or hand back a half-decoded picture.
#include <gtest/gtest.h>

#include <ostream>

#include "CodecTestSupport.h"
#include "TestSupport.h"
#include "io/IOError.h"

namespace silbrix::test {
namespace {

// Runs the reader and fails if it returns. A TIOError must name file and, when what is not empty,
// contain that text too. Any other exception escapes to gtest and fails the test.
void ExpectReadError(codec::Reader read, const std::string& file, const std::string& what = "") {
  TIEBitmap out;
  TIOParams params;
  try {
    read(file, out, params);
    ADD_FAILURE() << "no error for " << file;
  } catch (const TIOError& e) {
    const std::string msg = e.what();
    EXPECT_NE(msg.find(file), std::string::npos) << msg;
    if (!what.empty()) {
      EXPECT_NE(msg.find(what), std::string::npos) << msg;
    }
  }
}

// Runs once for each entry of WritableCodecs, each giving a writer, a reader, an extension and a
// signature offset.
class Damaged : public ::testing::TestWithParam<WritableCodec> {};

TEST_P(Damaged, TruncatedFilesAreErrors) {
  const WritableCodec& c = GetParam();
  TempDir dir;
  TIEBitmap src;
  MakePhotoLike(src, 64, 48, 9);
  TIOParams params;
  const std::string good = dir.File(std::string("good.") + c.ext);
  c.write(good, src, params);
  const std::string bytes = ReadFile(good);
  // Prefixes of a valid file: 0 gives an empty file, 0.002 of a 10000-byte file keeps 20 bytes,
  // and 0.97 drops only the tail.
  for (const double part : {0.0, 0.002, 0.05, 0.4, 0.75, 0.97}) {
    SCOPED_TRACE(part);
    const std::string cut = dir.File(std::string("cut.") + c.ext);
    // The product is truncated toward zero, so a fraction below one never keeps the whole file.
    WriteFile(cut, bytes.substr(0, static_cast<std::size_t>(static_cast<double>(bytes.size()) * part)));
    ExpectReadError(c.read, cut);
  }
}

TEST_P(Damaged, GarbledSignatureIsAnError) {
  const WritableCodec& c = GetParam();
  TempDir dir;
  TIEBitmap src;
  MakePhotoLike(src, 20, 20);
  TIOParams params;
  const std::string file = dir.File(std::string("bad.") + c.ext);
  c.write(file, src, params);
  std::string bytes = ReadFile(file);
  // XOR with a nonzero constant changes each of the four bytes starting at signatureAt.
  for (std::size_t i = c.signatureAt; i < c.signatureAt + 4; ++i) bytes[i] = static_cast<char>(bytes[i] ^ 0x5A);
  WriteFile(file, bytes);
  ExpectReadError(c.read, file);
}

TEST_P(Damaged, MissingFileIsAnError) {
  TempDir dir;
  // The message must also carry the system's text for a missing file.
  ExpectReadError(GetParam().read, dir.File(std::string("absent.") + GetParam().ext), "No such file");
}

INSTANTIATE_TEST_SUITE_P(Codecs, Damaged, ::testing::ValuesIn(WritableCodecs()),
                         [](const auto& p) { return std::string(p.param.name); });

// Headers that ask for absurd sizes must be refused before any allocation.
struct Hostile {
  const char* name;
  const char* ext;
  codec::Reader read;
  std::string bytes;
};
// gtest uses this to print a Hostile parameter by its name alone.
void PrintTo(const Hostile& h, std::ostream* os) { *os << h.name; }

// Little-endian, low byte first; Le32 likewise writes its low half first.
std::string Le16(unsigned v) { return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }
std::string Le32(std::uint32_t v) { return Le16(v & 0xFFFF) + Le16(v >> 16); }

// A 14-byte file header (BM, size 0, reserved 0, pixel offset 54) followed by a 40-byte info
// header: size 40, width, height, one plane, depth, compression and 20 zero bytes, 54 bytes in
// all. Negative sizes keep their two's complement bits through the cast.
std::string BmpHeader(std::int32_t w, std::int32_t h, int bpp, std::uint32_t compression = 0) {
  return "BM" + Le32(0) + Le32(0) + Le32(54) + Le32(40) + Le32(static_cast<std::uint32_t>(w)) +
         Le32(static_cast<std::uint32_t>(h)) + Le16(1) + Le16(static_cast<unsigned>(bpp)) + Le32(compression) +
         std::string(20, '\0');
}
// An 18-byte TGA header: no ID, no colour map, the image type, nine zero bytes for the colour map
// fields and the origin, then width, height, depth and a zero descriptor.
std::string TgaHeader(unsigned w, unsigned h, int type, int bpp) {
  return std::string{0, 0, static_cast<char>(type)} + std::string(9, '\0') + Le16(w) + Le16(h) +
         std::string{static_cast<char>(bpp), 0};
}

class HostileHeader : public ::testing::TestWithParam<Hostile> {};

TEST_P(HostileHeader, IsRefused) {
  TempDir dir;
  const std::string file = dir.File(std::string("hostile.") + GetParam().ext);
  // 64 zero bytes follow each header, so the file does not end right at the header.
  WriteFile(file, GetParam().bytes + std::string(64, '\0'));
  ExpectReadError(GetParam().read, file);
}

// Strings that hold NUL bytes are built with explicit lengths, since a bare literal would stop at
// the first NUL.
INSTANTIATE_TEST_SUITE_P(
    CodecHeaders, HostileHeader,
    ::testing::Values(
        Hostile{"BmpHuge", "bmp", codec::ReadBMP, BmpHeader(100000, 100000, 24)},
        Hostile{"BmpZeroWidth", "bmp", codec::ReadBMP, BmpHeader(0, 10, 24)},
        Hostile{"BmpMinIntHeight", "bmp", codec::ReadBMP, BmpHeader(10, INT32_MIN, 24)},
        Hostile{"BmpBadDepth", "bmp", codec::ReadBMP, BmpHeader(10, 10, 7)},
        Hostile{"BmpRle8NoData", "bmp", codec::ReadBMP, BmpHeader(10, 10, 8, 1).substr(0, 54)},
        Hostile{"BmpHeaderSize", "bmp", codec::ReadBMP, "BM" + Le32(0) + Le32(0) + Le32(54) + Le32(999)},
        Hostile{"PpmHuge", "ppm", codec::ReadPNM, "P6\n100000 100000\n255\n"},
        Hostile{"PpmOverflow", "ppm", codec::ReadPNM, "P6\n99999999999999999999 1\n255\n"},
        Hostile{"PgmMaxvalZero", "pgm", codec::ReadPNM, "P5\n4 4\n0\n"},
        Hostile{"PgmSampleAboveMax", "pgm", codec::ReadPNM, "P2\n2 1\n15\n3 16\n"},
        Hostile{"PbmPlainBadDigit", "pbm", codec::ReadPNM, "P1\n2 1\n0 2\n"},
        Hostile{"TgaHuge", "tga", codec::ReadTGA, TgaHeader(65535, 65535, 2, 24)},
        Hostile{"TgaBadType", "tga", codec::ReadTGA, TgaHeader(4, 4, 7, 24)},
        Hostile{"TgaRleRunsOut", "tga", codec::ReadTGA, TgaHeader(100, 100, 10, 24) + "\xFF\x01\x02\x03"},
        Hostile{"GifHugeScreen", "gif", codec::ReadGIF,
                "GIF89a" + Le16(65535) + Le16(65535) + std::string{'\xF0', 0, 0} + std::string(6, '\0')},
        Hostile{"TiffNoDirectory", "tif", codec::ReadTIFF, std::string("II*\0\x08\0\0\0", 8)},
        Hostile{"Jp2BoxOnly", "jp2", codec::ReadJP2,
                std::string("\0\0\0\x0CjP  \x0D\x0A\x87\x0A", 12)},
        Hostile{"RawNotRaw", "nef", codec::ReadRAW, std::string("II*\0\x08\0\0\0", 8)},
        Hostile{"RawGarbage", "cr2", codec::ReadRAW, std::string(300, 'x')}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(CodecSizeLimit, SizeLimitComesFromTheEnvironment) {
  // A modest image above a lowered limit is refused by every reader that
  // checks its header; the limit is read at each call.
  TempDir dir;
  // 40x30 is 1200 pixels, above the limit of 1000 set below.
  TIEBitmap src;
  MakePhotoLike(src, 40, 30);
  TIOParams params;
  setenv("SILBRIX_MAX_PIXELS", "1000", 1);
  for (const WritableCodec& c : WritableCodecs()) {
    SCOPED_TRACE(c.name);
    const std::string file = dir.File(std::string("limit.") + c.ext);
    // The limit is lifted while writing so that only reading meets it, then set again.
    unsetenv("SILBRIX_MAX_PIXELS");
    c.write(file, src, params);
    setenv("SILBRIX_MAX_PIXELS", "1000", 1);
    if (!c.rendered) {
      ExpectReadError(c.read, file, "SILBRIX_MAX_PIXELS");
      continue;
    }
    // Documents are drawn smaller instead, keeping their aspect.
    TIEBitmap out;
    c.read(file, out, params);
    EXPECT_LE(out.Width() * out.Height(), 1000);
    // 36x27 keeps the 4:3 shape at 972 pixels, within the limit of 1000.
    EXPECT_EQ(out.Width(), 36);
    EXPECT_EQ(out.Height(), 27);
  }
  // Unset so that later tests read the default limit.
  unsetenv("SILBRIX_MAX_PIXELS");
}

}  // namespace
}  // namespace silbrix::test
