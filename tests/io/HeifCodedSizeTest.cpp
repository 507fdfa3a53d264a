// The coded picture size read out of HEVC and AV1 decoder configurations and
// streams, which a HEIF/AVIF reader compares with the size the container
// declares before letting the decoder allocate anything.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "CodecTestSupport.h"
#include "HeifFixtures.h"
#include "TestSupport.h"
#include "io/HeifCodedSize.h"
#include "io/HeifGrid.h"
#include "io/IOError.h"

namespace silbrix::test {
namespace {

std::vector<std::uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

std::optional<codec::CodedSize> CodedSizeOf(const codec::HeifCodedItem& item) {
  return item.av1 ? codec::Av1CodedSize(item.config, item.data) : codec::HevcCodedSize(item.config, item.data);
}

// What x265 and libaom write through libheif: every coded item (the image,
// or each tile of a grid) has a readable size, at least the declared one
// and within the encoder's block padding.
TEST(HeifCodedSize, FilesLibheifWritesCodeTheirDeclaredSize) {
  TempDir dir;
  const struct {
    const char* file;
    int width, height;
  } cases[] = {{"small.heic", 48, 32}, {"small.avif", 48, 32}, {"odd.heic", 97, 61},
               {"odd.avif", 97, 61},   {"grid.heic", 200, 130}, {"grid.avif", 200, 130}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    TIEBitmap src;
    MakePhotoLike(src, c.width, c.height, 2);
    TIOParams params;
    codec::WriteHEIF(dir.File(c.file), src, params);
    const std::string file = ReadFile(dir.File(c.file));
    const std::vector<codec::HeifCodedItem> items = codec::FindCodedItems(Bytes(file));
    ASSERT_FALSE(items.empty());
    for (const codec::HeifCodedItem& item : items) {
      SCOPED_TRACE("item " + std::to_string(item.id));
      ASSERT_TRUE(item.declared);
      const std::optional<codec::CodedSize> coded = CodedSizeOf(item);
      ASSERT_TRUE(coded.has_value());
      EXPECT_GE(coded->width, item.declaredWidth);
      EXPECT_GE(coded->height, item.declaredHeight);
      EXPECT_LE(coded->width, item.declaredWidth + 8);
      EXPECT_LE(coded->height, item.declaredHeight + 8);
    }
    TIEBitmap back;
    codec::ReadHEIF(dir.File(c.file), back, params);
    EXPECT_EQ(back.Width(), c.width);
  }
}

// The rewritten streams of the hostile-file table really say 20000x20000
// while the container keeps declaring 48x32, and the reader refuses them by
// name before decoding.
TEST(HeifCodedSize, RewrittenStreamsSayTheirNewSize) {
  TempDir dir;
  TIEBitmap src;
  MakePhotoLike(src, 48, 32, 5);
  TIOParams params;
  for (const char* name : {"in.heic", "in.avif"}) {
    SCOPED_TRACE(name);
    codec::WriteHEIF(dir.File(name), src, params);
    const std::string good = ReadFile(dir.File(name));
    const bool av1 = std::string(name) == "in.avif";
    const std::string bad =
        av1 ? Av1WithCodedSize(good, 48, 32, 20000, 20000) : HevcWithCodedSize(good, 48, 32, 20000, 20000);
    ASSERT_FALSE(bad.empty());
    const std::vector<codec::HeifCodedItem> items = codec::FindCodedItems(Bytes(bad));
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].declaredWidth, 48u);
    const std::optional<codec::CodedSize> coded = CodedSizeOf(items[0]);
    ASSERT_TRUE(coded.has_value());
    EXPECT_EQ(coded->width, 20000u);
    EXPECT_EQ(coded->height, 20000u);
    // The same rebuilding with the size unchanged still decodes, so the
    // refusal comes from the size alone.
    const std::string same = av1 ? Av1WithCodedSize(good, 48, 32, 48, 32) : HevcWithCodedSize(good, 48, 32, 48, 32);
    const std::string path = dir.File(std::string("bad.") + (av1 ? "avif" : "heic"));
    WriteFile(path, same);
    TIEBitmap out;
    EXPECT_NO_THROW(codec::ReadHEIF(path, out, params));
    WriteFile(path, bad);
    try {
      codec::ReadHEIF(path, out, params);
      ADD_FAILURE() << "read";
    } catch (const TIOError& e) {
      EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("20000x20000"), std::string::npos) << e.what();
    }
  }
}

// Hand-made configurations: the branches of the AV1 sequence header, and
// fields that run past their end.
TEST(HeifCodedSize, HandMadeConfigurations) {
  // av1C's four bytes, then one sequence header OBU with its size.
  auto av1 = [](const std::string& headerBits) {
    const std::string payload = FromBits(headerBits + "1");
    return Bytes(std::string("\x81\0\0\0", 4) + std::string(1, '\x0A') + std::string(1, static_cast<char>(payload.size())) +
                 payload);
  };
  const std::string size100x60 = "0110" "0101" + Binary(99, 7) + Binary(59, 6);
  // hvcC's 22 fixed bytes, one array of one SPS NAL unit.
  auto hevc = [](const std::string& spsBits) {
    const std::string sps = std::string("\x42\x01", 2) + Escape(FromBits(spsBits + "1"));
    return Bytes(std::string(22, '\0') + std::string(1, '\x01') + std::string(1, '\x21') + BE(1, 2) + BE(sps.size(), 2) + sps);
  };
  // vps id, no sub-layers, nesting, 96 bits of profile and level, sps id 0,
  // 4:2:0.
  const std::string spsHead = "0000" "000" "1" + std::string(96, '0') + Ue(0) + Ue(1);
  const struct {
    const char* label;
    bool isAv1;
    std::vector<std::uint8_t> config;
    std::optional<std::uint64_t> width, height;
  } cases[] = {
      {"AV1 reduced still picture header", true, av1("000" "1" "1" "00000" + size100x60), 100, 60},
      {"AV1 full header, one operating point", true, av1("000" "0" "0" "0" "0" "00000" + Binary(0, 12) + "00000" + size100x60), 100, 60},
      {"AV1 timing and decoder model", true,
       av1("000" "0" "0" "1" + std::string(64, '0') + "1" "010" "1" + "00100" + std::string(32, '0') + "00000" "00000" +
           "0" "00000" + Binary(0, 12) + "01000" "0" "1" "00000" "00000" "0" + size100x60),
       100, 60},
      {"AV1 header cut in its size", true, av1("000" "1" "1" "00000" "0110" "0101" "0"), std::nullopt, std::nullopt},
      {"AV1 size field of nine bytes", true, Bytes(std::string("\x81\0\0\0\x0A", 5) + std::string(9, '\x80')), std::nullopt, std::nullopt},
      {"HEVC 100x60", false, hevc(spsHead + Ue(100) + Ue(60) + "0"), 100, 60},
      {"HEVC 4:4:4 20000x20000", false, hevc("0000" "000" "1" + std::string(96, '0') + Ue(0) + Ue(3) + "0" + Ue(20000) + Ue(20000)), 20000, 20000},
      {"HEVC exp-Golomb of 33 zeros", false, hevc(spsHead + std::string(33, '0') + "1" + Ue(60)), std::nullopt, std::nullopt},
      {"HEVC NAL unit past the end", false, Bytes(std::string(22, '\0') + std::string("\x01\x21\0\x01\0\x40\x42\x01", 8)), std::nullopt, std::nullopt},
      {"HEVC configuration without SPS", false, Bytes(std::string(22, '\0') + std::string(1, '\0')), std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::optional<codec::CodedSize> got = c.isAv1 ? codec::Av1CodedSize(c.config, {}) : codec::HevcCodedSize(c.config, {});
    ASSERT_EQ(got.has_value(), c.width.has_value());
    if (got) {
      EXPECT_EQ(got->width, *c.width);
      EXPECT_EQ(got->height, *c.height);
    }
  }
}

}  // namespace
}  // namespace silbrix::test
