// The PNM family: PBM, PGM and PPM in their plain (ASCII) and raw forms, any
// maxval up to 65535. Bitmaps stay one-bit; gray and colour become 24-bit.
#include <cctype>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "io/CodecUtil.h"
#include "io/Codecs.h"

namespace silbrix::codec {

namespace {

class PnmParser {
 public:
  PnmParser(const std::vector<std::uint8_t>& d, const std::string& path) : d_(d), path_(path) {}

  // Skips white space and comments ('#' to the end of the line).
  void SkipSpace() {
    while (pos_ < d_.size()) {
      if (d_[pos_] == '#') {
        while (pos_ < d_.size() && d_[pos_] != '\n' && d_[pos_] != '\r') ++pos_;
      } else if (std::isspace(d_[pos_])) {
        ++pos_;
      } else {
        break;
      }
    }
  }
  std::uint32_t Number(std::uint32_t limit, const char* what) {
    SkipSpace();
    if (pos_ >= d_.size()) ThrowRead(path_, "file is truncated");
    if (!std::isdigit(d_[pos_])) ThrowRead(path_, std::string("corrupted ") + what);
    std::uint64_t v = 0;
    while (pos_ < d_.size() && std::isdigit(d_[pos_])) {
      v = v * 10 + static_cast<std::uint64_t>(d_[pos_++] - '0');
      if (v > limit) ThrowRead(path_, std::string(what) + " out of range");
    }
    return static_cast<std::uint32_t>(v);
  }
  // A plain PBM digit; digits need not be separated.
  std::size_t Left() const { return d_.size() - pos_; }
  bool Bit() {
    SkipSpace();
    if (pos_ >= d_.size()) ThrowRead(path_, "file is truncated");
    const std::uint8_t c = d_[pos_++];
    if (c != '0' && c != '1') ThrowRead(path_, "corrupted bitmap data");
    return c == '1';
  }
  // The single white-space byte between header and raster of the raw forms.
  void EndHeader() {
    if (pos_ >= d_.size() || !std::isspace(d_[pos_])) ThrowRead(path_, "corrupted header");
    ++pos_;
  }
  std::size_t Pos() const { return pos_; }
  const std::uint8_t* Take(std::size_t n) {
    if (d_.size() - pos_ < n) ThrowRead(path_, "file is truncated");
    const std::uint8_t* p = d_.data() + pos_;
    pos_ += n;
    return p;
  }

 private:
  const std::vector<std::uint8_t>& d_;
  const std::string& path_;
  std::size_t pos_ = 2;
};

}  // namespace

namespace {

constexpr std::size_t kHeadBytes = 64 * 1024;

struct PnmHeader {
  int kind;  // 1..6 of "P1".."P6"
  std::uint32_t w, h, maxval;
  bool bitmap, raw;
  std::size_t rasterStart;  // offset of the first sample (raw forms)
};

// The header, checked; `p` is left at the first sample.
PnmHeader ParseHeader(const std::vector<std::uint8_t>& data, PnmParser& p, const std::string& path) {
  if (data.size() < 2 || data[0] != 'P' || data[1] < '1' || data[1] > '6')
    ThrowRead(path, "not a PBM, PGM or PPM file");
  PnmHeader hd{};
  hd.kind = data[1] - '0';
  hd.w = p.Number(0x7FFFFFFF, "width");
  hd.h = p.Number(0x7FFFFFFF, "height");
  CheckImageSize(hd.w, hd.h, path);
  hd.bitmap = hd.kind == 1 || hd.kind == 4;
  hd.maxval = 1;
  if (!hd.bitmap) {
    hd.maxval = p.Number(65535, "maxval");
    if (hd.maxval == 0) ThrowRead(path, "corrupted maxval 0");
  }
  hd.raw = hd.kind >= 4;
  if (hd.raw) p.EndHeader();
  hd.rasterStart = p.Pos();
  return hd;
}

}  // namespace

void ReadPNMHeader(const std::string& path, TImageHeader& out, TIOParams&) {
  // A long comment may push the header past the first part of the file.
  ParseFileHead(path, kHeadBytes, [&](const std::vector<std::uint8_t>& data) {
    PnmParser p(data, path);
    const PnmHeader hd = ParseHeader(data, p, path);
    out = TImageHeader{static_cast<int>(hd.w), static_cast<int>(hd.h), hd.bitmap ? ie1g : ie24RGB};
  });
}

void ReadPNM(const std::string& path, TIEBitmap& out, TIOParams&) {
  // Raw forms take their rows straight from the file after a header read
  // from its first part; plain forms, and a header longer than that part,
  // are parsed from the whole file in memory.
  std::vector<std::uint8_t> data = ReadFileHead(path, kHeadBytes);
  bool whole = data.size() < kHeadBytes;
  const bool rawKind = data.size() >= 2 && data[1] >= '4' && data[1] <= '6';
  if (!whole && !rawKind) {
    data = ReadWholeFile(path);
    whole = true;
  }
  std::optional<PnmParser> parser;
  PnmHeader hd{};
  try {
    parser.emplace(data, path);
    hd = ParseHeader(data, *parser, path);
  } catch (const TIOError&) {
    if (whole) throw;
    data = ReadWholeFile(path);
    whole = true;
    parser.emplace(data, path);
    hd = ParseHeader(data, *parser, path);
  }
  PnmParser& p = *parser;
  const auto [kind, w, h, maxval, bitmap, raw, rasterStart] = hd;
  const int W = static_cast<int>(w), H = static_cast<int>(h);
  const int channels = (kind == 3 || kind == 6) ? 3 : 1;
  const int sampleBytes = maxval > 255 ? 2 : 1;
  const std::size_t rowBytes = kind == 4 ? (w + 7u) / 8u : static_cast<std::size_t>(w) * channels * sampleBytes;
  // Raw rows: from the file, or from memory when the file was read whole.
  std::unique_ptr<FileRows> rows;
  if (raw && !whole) rows = std::make_unique<FileRows>(path, rasterStart, rowBytes);
  auto nextRow = [&]() -> const std::uint8_t* { return rows ? rows->Next() : p.Take(rowBytes); };

  // The data the header promises, before allocating: raw rows in full; in
  // plain files a digit per sample, and a separator between numbers.
  const std::uint64_t samples = static_cast<std::uint64_t>(w) * h * static_cast<std::uint64_t>(channels);
  std::uint64_t leastBytes = 0;
  if (raw) leastBytes = static_cast<std::uint64_t>(rowBytes) * h;
  else leastBytes = kind == 1 ? samples : 2 * samples - 1;
  CheckDataSize(leastBytes, rows ? rows->BytesLeft() : p.Left(), w, h, path);

  if (bitmap) {
    // PBM stores 1 for black, ie1g 1 for white.
    out.Allocate(W, H, ie1g);
    for (int y = 0; y < H; ++y) {
      std::uint8_t* d = out.GetScanLine(y);
      if (raw) {
        const std::uint8_t* s = nextRow();
        for (std::size_t i = 0; i < rowBytes; ++i) d[i] = static_cast<std::uint8_t>(~s[i]);
        ClearTailBits(d, W);
      } else {
        for (int x = 0; x < W; ++x) SetBit(d, x, !p.Bit());
      }
    }
    return;
  }

  out.Allocate(W, H, ie24RGB);
  if (raw && maxval == 255) {
    // The common photo: bytes as they are, only their order turned.
    for (int y = 0; y < H; ++y) {
      const std::uint8_t* s = nextRow();
      TRGB* d = out.Row24(y);
      if (channels == 3) {
        for (int x = 0; x < W; ++x, s += 3) d[x] = TRGB{s[2], s[1], s[0]};
      } else {
        for (int x = 0; x < W; ++x) d[x] = TRGB{s[x], s[x], s[x]};
      }
    }
    return;
  }
  // Scaling table to 8 bits, rounded; samples above maxval are corrupt.
  std::vector<std::uint8_t> scale(maxval + 1);
  for (std::uint32_t v = 0; v <= maxval; ++v)
    scale[v] = static_cast<std::uint8_t>((static_cast<std::uint64_t>(v) * 255 + maxval / 2) / maxval);
  // A plain copy: lambdas may not capture structured bindings before C++20 in every compiler.
  const std::uint32_t maxSample = maxval;
  auto checked = [&](std::uint32_t v) {
    if (v > maxSample) ThrowRead(path, "sample exceeds maxval");
    return scale[v];
  };
  std::uint8_t c[3];
  for (int y = 0; y < H; ++y) {
    TRGB* d = out.Row24(y);
    const std::uint8_t* s = raw ? nextRow() : nullptr;
    for (int x = 0; x < W; ++x) {
      for (int k = 0; k < channels; ++k) {
        std::uint32_t v;
        if (!raw) {
          v = p.Number(0xFFFFFFFF, "sample");
        } else if (sampleBytes == 1) {
          v = *s++;
        } else {
          v = static_cast<std::uint32_t>(s[0] << 8 | s[1]);
          s += 2;
        }
        c[k] = checked(v);
      }
      d[x] = channels == 3 ? TRGB{c[2], c[1], c[0]} : TRGB{c[0], c[0], c[0]};
    }
  }
}

void WritePNM(const std::string& path, const TIEBitmap& in, const TIOParams&) {
  TIEBitmap scratch;
  const bool mono = in.PixelFormat() == ie1g && !in.Empty();
  const TIEBitmap& img = mono ? in : As24(in, scratch, path);
  const int W = img.Width(), H = img.Height();
  // Streamed a block at a time: no second copy of the picture in memory.
  WriteStreamed(path, [&](ByteWriter& w) {
    w.Text(std::string(mono ? "P4\n" : "P6\n") + std::to_string(W) + " " + std::to_string(H) + "\n" +
           (mono ? "" : "255\n"));
    if (mono) {
      const std::size_t bytes = (static_cast<std::size_t>(W) + 7) / 8;
      std::vector<std::uint8_t> row(bytes);
      for (int y = 0; y < H; ++y) {
        const std::uint8_t* s = img.GetScanLine(y);
        for (std::size_t i = 0; i < bytes; ++i) row[i] = static_cast<std::uint8_t>(~s[i]);
        if (W & 7) row[bytes - 1] &= static_cast<std::uint8_t>(0xFF00u >> (W & 7));
        w.Bytes(row.data(), bytes);
      }
    } else {
      std::vector<std::uint8_t> row(static_cast<std::size_t>(W) * 3);
      for (int y = 0; y < H; ++y) {
        const TRGB* s = img.Row24(y);
        for (int x = 0; x < W; ++x) {
          row[3 * static_cast<std::size_t>(x)] = s[x].r;
          row[3 * static_cast<std::size_t>(x) + 1] = s[x].g;
          row[3 * static_cast<std::size_t>(x) + 2] = s[x].b;
        }
        w.Bytes(row.data(), row.size());
      }
    }
  });
}

}  // namespace silbrix::codec
