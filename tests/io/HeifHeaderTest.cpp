// The HEIF/AVIF header read from the boxes alone gives what libheif gives:
// the turned size and the EXIF block, for files as encoders write them; and
// where the boxes do not settle the file, libheif answers as before.
#include <gtest/gtest.h>
#include <libheif/heif.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "TestSupport.h"
#include "io/Codecs.h"
#include "io/HeifHeader.h"
#include "io/IOError.h"

namespace silbrix::test {
namespace {

// Runs the box parser over a string in memory. The read callback refuses any range that does not
// lie wholly inside the bytes, so a box that claims more than the file holds shows up as a failed
// read. An empty result is what the tests below call leaving the file to libheif.
std::optional<codec::THeifHeader> ParseBytes(const std::string& bytes) {
  const auto read = [&bytes](std::uint64_t offset, std::size_t size, std::uint8_t* to) {
    // The check is written as size > length - offset, after offset <= length is known, so a huge
    // offset or size cannot wrap around and pass.
    if (offset > bytes.size() || size > bytes.size() - offset) return false;
    std::memcpy(to, bytes.data() + offset, size);
    return true;
  };
  return codec::ParseHeifHeader(read, bytes.size());
}

// Holds the result of one header reader, thrown or not, so two readers can be compared field by
// field.
struct Outcome {
  std::string error;  // empty: read
  codec::TImageHeader header;
  TIOParams params;
};

// Only TIOError is caught; any other exception escapes and fails the test. After a throw, header
// and params keep their defaults, and those defaults are compared too.
Outcome Read(codec::HeaderReader reader, const std::string& file) {
  Outcome o;
  try {
    reader(file, o.header, o.params);
  } catch (const TIOError& e) {
    o.error = e.what();
  }
  return o;
}

// The error text must match exactly, so a box reader that falls back has to surface libheif's own
// message. FileType is not compared here.
void ExpectSame(const Outcome& boxes, const Outcome& lib) {
  EXPECT_EQ(boxes.error, lib.error);
  EXPECT_EQ(boxes.header.Width, lib.header.Width);
  EXPECT_EQ(boxes.header.Height, lib.header.Height);
  EXPECT_EQ(boxes.header.PixelFormat, lib.header.PixelFormat);
  EXPECT_EQ(boxes.params.EXIF_HasEXIFData, lib.params.EXIF_HasEXIFData);
  EXPECT_EQ(boxes.params.EXIF_Orientation, lib.params.EXIF_Orientation);
  EXPECT_EQ(boxes.params.EXIF_Software, lib.params.EXIF_Software);
  EXPECT_EQ(boxes.params.EXIF_Raw, lib.params.EXIF_Raw);
}

// Deleters for unique_ptr, so the context and handle are released on every return, including the
// early return from a failed ASSERT.
struct HeifCtx {
  void operator()(heif_context* c) const { heif_context_free(c); }
};
struct HeifHandle {
  void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};

// A w x h picture through libheif with the given EXIF orientation, which
// libheif stores as rotation and mirror boxes (1: none). A size its coder
// does not take whole becomes a grid of one cut tile.
void WriteTurnedHeif(const std::string& path, int orientation, bool avif, int w = 40, int h = 24) {
  heif_init(nullptr);
  std::unique_ptr<heif_context, HeifCtx> ctx(heif_context_alloc());
  heif_encoder* enc = nullptr;
  ASSERT_EQ(heif_context_get_encoder_for_format(ctx.get(), avif ? heif_compression_AV1 : heif_compression_HEVC, &enc)
                .code,
            heif_error_Ok);
  heif_image* img = nullptr;
  ASSERT_EQ(heif_image_create(w, h, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &img).code, heif_error_Ok);
  heif_image_add_plane(img, heif_channel_interleaved, w, h, 8);
  int stride = 0;
  std::uint8_t* px = heif_image_get_plane(img, heif_channel_interleaved, &stride);
  // Each row is filled with one byte value, 40 + 3*y, so rows differ down the picture. For the
  // largest height used, 64, the last row gets 40 + 189 = 229, which still fits in a byte.
  for (int y = 0; y < h; ++y) std::memset(px + y * stride, 40 + 3 * y, static_cast<std::size_t>(3 * w));
  heif_encoding_options* opts = heif_encoding_options_alloc();
  // The number is cast straight to heif_orientation, so cases use the EXIF numbering 1 to 8.
  opts->image_orientation = static_cast<heif_orientation>(orientation);
  const heif_error e = heif_context_encode_image(ctx.get(), img, enc, opts, nullptr);
  heif_encoding_options_free(opts);
  heif_encoder_release(enc);
  heif_image_release(img);
  ASSERT_EQ(e.code, heif_error_Ok) << e.message;
  ASSERT_EQ(heif_context_write_to_file(ctx.get(), path.c_str()).code, heif_error_Ok);
}

// Gives -1 when libheif cannot open the file or its primary image, so a comparison against it
// fails instead of touching a null handle.
int LibheifLumaBits(const std::string& path) {
  std::unique_ptr<heif_context, HeifCtx> ctx(heif_context_alloc());
  if (heif_context_read_from_file(ctx.get(), path.c_str(), nullptr).code != heif_error_Ok) return -1;
  heif_image_handle* h = nullptr;
  if (heif_context_get_primary_image_handle(ctx.get(), &h).code != heif_error_Ok) return -1;
  std::unique_ptr<heif_image_handle, HeifHandle> handle(h);
  return heif_image_handle_get_luma_bits_per_pixel(h);
}

struct GoodCase {
  const char* name;
  const char* ext;
  int width, height;  // written picture
  int orientation;    // 0: through our writer, else libheif's with this orientation
  bool exif;
};
void PrintTo(const GoodCase& c, std::ostream* os) { *os << c.name; }

class HeifBoxHeader : public ::testing::TestWithParam<GoodCase> {};

// The box parser must accept every file here, agree with libheif on luma bit depth and size, and
// then the full ReadHEIFBoxHeader outcome must equal ReadHEIFHeader's.
TEST_P(HeifBoxHeader, AnswersAsLibheifDoes) {
  const GoodCase& c = GetParam();
  TempDir dir;
  const std::string file = dir.File(std::string("in.") + c.ext);
  if (c.orientation == 0) {
    TIEBitmap src;
    MakePhotoLike(src, c.width, c.height, 7);
    TIOParams params;
    if (c.exif) {
      params.EXIF_HasEXIFData = true;
      params.EXIF_Software = "Boxes 1.0";
    }
    codec::WriteHEIF(file, src, params);
  } else {
    WriteTurnedHeif(file, c.orientation, std::string(c.ext) == "avif", c.width, c.height);
  }
  const std::optional<codec::THeifHeader> boxes = ParseBytes(ReadFile(file));
  ASSERT_TRUE(boxes.has_value()) << "the box reader gave the file to libheif";
  EXPECT_EQ(boxes->bitDepth, LibheifLumaBits(file));
  const Outcome lib = Read(codec::ReadHEIFHeader, file);
  ASSERT_EQ(lib.error, "");
  EXPECT_EQ(static_cast<int>(boxes->width), lib.header.Width);
  EXPECT_EQ(static_cast<int>(boxes->height), lib.header.Height);
  // EXIF is present only when WriteHEIF was asked for it; files written through WriteTurnedHeif
  // carry none.
  EXPECT_EQ(boxes->hasExif, c.exif);
  EXPECT_EQ(lib.params.EXIF_Software, c.exif ? "Boxes 1.0" : "");
  ExpectSame(Read(codec::ReadHEIFBoxHeader, file), lib);
}

// Orientations 5 to 8 turn the picture a quarter turn, so the expected size is the one libheif
// reports, not the written one. 128x64 is named as written without a grid, unlike the 40x24 cases.
const GoodCase kGoodCases[] = {
    {"Plain", "heic", 48, 32, 0, false},
    {"WithExif", "heic", 48, 32, 0, true},
    {"GridOfCutTiles", "heic", 200, 130, 0, true},
    {"Avif", "avif", 30, 20, 0, true},
    {"Mirrored", "heic", 40, 24, 2, false},
    {"HalfTurn", "heic", 40, 24, 3, false},
    {"MirroredAndTurned", "heic", 40, 24, 5, false},
    {"QuarterTurn", "heic", 40, 24, 6, false},
    {"QuarterTurnNoGrid", "heic", 128, 64, 6, false},
    {"ThreeQuarterTurn", "heic", 40, 24, 8, false},
    {"AvifQuarterTurn", "avif", 40, 24, 6, false},
};
INSTANTIATE_TEST_SUITE_P(Encoded, HeifBoxHeader, ::testing::ValuesIn(kGoodCases),
                         [](const auto& p) { return std::string(p.param.name); });

// Swaps the four-character code at the first match only. The length is unchanged, so every box
// size in the file stays valid.
void Rename(std::string& s, const char* from, const char* to) {
  const std::size_t at = s.find(from);
  ASSERT_NE(at, std::string::npos) << from;
  s.replace(at, 4, to);
}

// Files the box reader leaves to libheif: the outcome, error or header, is
// libheif's.
TEST(HeifBoxHeader, LeavesWhatItDoesNotFollowToLibheif) {
  TempDir dir;
  // One coded picture, turned: its boxes are the primary image's.
  const std::string good = dir.File("good.heic");
  WriteTurnedHeif(good, 3, false, 64, 64);
  const std::string bytes = ReadFile(good);
  // Both untouched files must parse, so each refusal below comes from the single change made to
  // it.
  ASSERT_TRUE(ParseBytes(bytes).has_value());
  // A turned grid: the tile's boxes come first.
  const std::string grid = dir.File("grid.heic");
  WriteTurnedHeif(grid, 6, false);
  const std::string gridBytes = ReadFile(grid);
  ASSERT_TRUE(ParseBytes(gridBytes).has_value());
  struct Spoilt {
    const char* label;
    std::string bytes;
  };
  std::vector<Spoilt> cases;
  std::string s = bytes;
  Rename(s, "irot", "clap");  // a crop box, here too short to be one
  cases.push_back({"crop box", s});
  s = bytes;
  Rename(s, "pict", "vide");
  cases.push_back({"not a picture handler", s});
  s = bytes;
  Rename(s, "pitm", "pitx");
  cases.push_back({"no primary item", s});
  s = bytes;
  Rename(s, "ispe", "ispx");
  cases.push_back({"no size property", s});
  s = bytes;
  Rename(s, "hvcC", "hvcX");
  cases.push_back({"no decoder configuration", s});
  s = bytes;
  // The first box now claims 0x1000 = 4096 bytes.
  s.replace(0, 4, std::string("\0\0\x10\0", 4));  // file type box longer than the file's start
  cases.push_back({"file type box too long", s});
  s = gridBytes;
  Rename(s, "hvcC", "hvcX");
  cases.push_back({"tile without decoder configuration", s});
  // The cut falls just before the type "iloc", which leaves its size field in place and ends the
  // file inside the meta box.
  cases.push_back({"cut in the meta box", bytes.substr(0, bytes.find("iloc"))});
  // The cut is 4 bytes earlier, before mdat's size field, so the file ends exactly at a box
  // boundary with no coded data at all.
  cases.push_back({"cut before the coded data", bytes.substr(0, bytes.find("mdat") - 4)});
  // The appended mdat header declares 4096 bytes but carries no body.
  s = bytes + std::string("\0\0\x10\0mdat", 8);
  cases.push_back({"last box runs past the end", s});
  // Each spoilt file must be refused by the box parser, and ReadHEIFBoxHeader must then give
  // libheif's outcome, error or header.
  for (const Spoilt& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_FALSE(ParseBytes(c.bytes).has_value());
    const std::string file = dir.File("spoilt.heic");
    WriteFile(file, c.bytes);
    ExpectSame(Read(codec::ReadHEIFBoxHeader, file), Read(codec::ReadHEIFHeader, file));
  }
}

}  // namespace
}  // namespace silbrix::test
