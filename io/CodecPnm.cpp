// The PNM family: PBM, PGM and PPM in their plain (ASCII) and raw forms, any
// maxval up to 65535. Bitmaps stay one-bit; gray and colour become 24-bit.
#include <cctype>
#include <cstring>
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

void ReadPNMHeader(const std::string& path, TImageHeader& out, TIOParams&) {
  // The numbers and comments of the header; a long comment may push it past
  // the first part of the file.
  ParseFileHead(path, 64 * 1024, [&](const std::vector<std::uint8_t>& data) {
    if (data.size() < 2 || data[0] != 'P' || data[1] < '1' || data[1] > '6')
      ThrowRead(path, "not a PBM, PGM or PPM file");
    const int kind = data[1] - '0';
    PnmParser p(data, path);
    const std::uint32_t w = p.Number(0x7FFFFFFF, "width");
    const std::uint32_t h = p.Number(0x7FFFFFFF, "height");
    CheckImageSize(w, h, path);
    const bool bitmap = kind == 1 || kind == 4;
    if (!bitmap && p.Number(65535, "maxval") == 0) ThrowRead(path, "corrupted maxval 0");
    out = TImageHeader{static_cast<int>(w), static_cast<int>(h), bitmap ? ie1g : ie24RGB};
  });
}

void ReadPNM(const std::string& path, TIEBitmap& out, TIOParams&) {
  const std::vector<std::uint8_t> data = ReadWholeFile(path);
  if (data.size() < 2 || data[0] != 'P' || data[1] < '1' || data[1] > '6')
    ThrowRead(path, "not a PBM, PGM or PPM file");
  const int kind = data[1] - '0';
  PnmParser p(data, path);
  const std::uint32_t w = p.Number(0x7FFFFFFF, "width");
  const std::uint32_t h = p.Number(0x7FFFFFFF, "height");
  CheckImageSize(w, h, path);
  const bool bitmap = kind == 1 || kind == 4;
  std::uint32_t maxval = 1;
  if (!bitmap) {
    maxval = p.Number(65535, "maxval");
    if (maxval == 0) ThrowRead(path, "corrupted maxval 0");
  }
  const bool raw = kind >= 4;
  if (raw) p.EndHeader();
  const int W = static_cast<int>(w), H = static_cast<int>(h);
  // The data the header promises, before allocating: raw rows in full; in
  // plain files a digit per sample, and a separator between numbers.
  const int channels = (kind == 3 || kind == 6) ? 3 : 1;
  const std::uint64_t samples = static_cast<std::uint64_t>(w) * h * static_cast<std::uint64_t>(channels);
  std::uint64_t leastBytes = 0;
  if (kind == 4) leastBytes = (w + 7u) / 8u * static_cast<std::uint64_t>(h);
  else if (raw) leastBytes = samples * (maxval > 255 ? 2u : 1u);
  else leastBytes = kind == 1 ? samples : 2 * samples - 1;
  CheckDataSize(leastBytes, p.Left(), w, h, path);

  if (bitmap) {
    // PBM stores 1 for black, ie1g 1 for white.
    out.Allocate(W, H, ie1g);
    const std::size_t bytes = (w + 7) / 8;
    for (int y = 0; y < H; ++y) {
      std::uint8_t* d = out.GetScanLine(y);
      if (raw) {
        const std::uint8_t* s = p.Take(bytes);
        for (std::size_t i = 0; i < bytes; ++i) d[i] = static_cast<std::uint8_t>(~s[i]);
        ClearTailBits(d, W);
      } else {
        for (int x = 0; x < W; ++x) SetBit(d, x, !p.Bit());
      }
    }
    return;
  }

  const int sampleBytes = maxval > 255 ? 2 : 1;
  // Scaling table to 8 bits, rounded; samples above maxval are corrupt.
  std::vector<std::uint8_t> scale(maxval + 1);
  for (std::uint32_t v = 0; v <= maxval; ++v)
    scale[v] = static_cast<std::uint8_t>((static_cast<std::uint64_t>(v) * 255 + maxval / 2) / maxval);
  auto checked = [&](std::uint32_t v) {
    if (v > maxval) ThrowRead(path, "sample exceeds maxval");
    return scale[v];
  };
  out.Allocate(W, H, ie24RGB);
  std::uint8_t c[3];
  for (int y = 0; y < H; ++y) {
    TRGB* d = out.Row24(y);
    const std::uint8_t* s =
        raw ? p.Take(static_cast<std::size_t>(W) * static_cast<std::size_t>(channels * sampleBytes)) : nullptr;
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
  ByteWriter w;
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
  WriteWholeFile(path, w.Buffer());
}

}  // namespace silbrix::codec
