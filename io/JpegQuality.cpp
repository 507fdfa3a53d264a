// Estimate of the quality setting a JPEG file was written with, by comparing
// its first quantization-table segment with the example tables of the JPEG
// standard that encoders scale by quality.
#include <array>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <istream>
#include <vector>

#include "io/IOError.h"
#include "io/TImageEnIO.h"

namespace silbrix {

namespace {

// ITU-T T.81 Annex K tables K.1 (luminance) and K.2 (chrominance), in the
// zigzag order in which a DQT segment stores its entries.
constexpr std::array<int, 64> kLuminance = {
    16, 11, 12, 14, 12, 10, 16, 14, 13, 14, 18,  17,  16,  19,  24,  40,  26,  24,  22,  22,  24, 49,
    35, 37, 29, 40, 58, 51, 61, 60, 57, 51, 56,  55,  64,  72,  92,  78,  64,  68,  87,  69,  55, 56,
    80, 109, 81, 87, 95, 98, 103, 104, 103, 62, 77, 113, 121, 112, 100, 120, 92, 101, 103, 99};
constexpr std::array<int, 64> kChrominance = {
    17, 18, 18, 24, 21, 24, 47, 26, 26, 47, 99, 66, 56, 66, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

constexpr int kEof = std::char_traits<char>::eof();
constexpr std::size_t kMaxEstimates = 15;

class Reader {
 public:
  explicit Reader(std::streambuf* sb) : sb_(sb) {}
  int Byte() {
    const int c = sb_->sbumpc();
    if (c != kEof) ++pos_;
    return c;
  }
  // Big-endian 16-bit value, or -1 at the end of the stream.
  long Word() {
    const int hi = Byte();
    if (hi == kEof) return -1;
    const int lo = Byte();
    if (lo == kEof) return -1;
    return static_cast<long>(hi) << 8 | lo;
  }
  std::streamoff Pos() const { return pos_; }
  // Moves to an absolute position (a length below 2 moves back into the
  // length field itself); false at the end of the stream.
  bool SkipTo(std::streamoff target) {
    if (target == pos_) return true;
    const std::streampos got = sb_->pubseekoff(target - pos_, std::ios::cur, std::ios::in);
    if (got != std::streampos(std::streamoff(-1))) {
      pos_ = target;
      return sb_->sgetc() != kEof;
    }
    if (target < pos_) return false;
    while (pos_ < target)
      if (Byte() == kEof) return false;
    return true;
  }

 private:
  std::streambuf* sb_;
  std::streamoff pos_ = 0;
};

// Reads one DQT segment (positioned after its marker) and appends the
// qualities of its tables 0 and 1.
void ReadDqt(Reader& in, std::vector<int>& estimates) {
  const long length = in.Word();
  if (length < 0) return;
  // An unsigned 16-bit count: a length below 2 wraps around, and the tables
  // are read until the stream ends or enough estimates exist.
  std::uint16_t remaining = static_cast<std::uint16_t>(length - 2);
  while (remaining > 0) {
    const int p = in.Byte();
    if (p == kEof) return;
    --remaining;
    const int number = p & 0x0F;
    const bool wide = (p >> 4) != 0;
    const std::array<int, 64>* ref = number == 0 ? &kLuminance : number == 1 ? &kChrominance : nullptr;
    double sum = 0.0;
    bool allOnes = true;
    for (int k = 0; k < 64; ++k) {
      long q;
      if (wide) {
        q = in.Word();
        remaining = static_cast<std::uint16_t>(remaining - 2);
      } else {
        q = in.Byte();
        remaining = static_cast<std::uint16_t>(remaining - 1);
      }
      if (q < 0) return;  // the table runs past the end of the stream
      if (ref) {
        const double s = static_cast<double>(q) * 100.0 / static_cast<double>((*ref)[static_cast<std::size_t>(k)]);
        sum += s;
        allOnes = allOnes && q == 1;
      }
    }
    if (!ref) continue;
    const long double a = static_cast<long double>(sum) / 64.0L;
    const long double quality = allOnes ? 100.0L : a <= 100.0L ? (200.0L - a) / 2.0L : 5000.0L / a;
    estimates.push_back(static_cast<int>(std::nearbyint(quality)));
    if (estimates.size() == kMaxEstimates) return;
  }
}

}  // namespace

std::vector<int> ReadJpegTableQualities(std::istream& Stream) {
  std::vector<int> estimates;
  std::streambuf* sb = Stream.rdbuf();
  if (!sb) return estimates;
  sb->pubseekpos(0, std::ios::in);  // from the stream's start; harmless where it cannot seek
  Reader in(sb);
  for (;;) {
    int c = in.Byte();
    if (c == kEof) break;
    if (c != 0xFF) continue;
    const int m = in.Byte();
    if (m == kEof) break;
    if (m <= 0xBF || (m >= 0xD0 && m <= 0xD8) || m == 0xFF) continue;
    if (m == 0xD9) break;
    if (m == 0xDB) {
      ReadDqt(in, estimates);
      break;
    }
    // 0xC0..0xCF, 0xDA, 0xDC..0xFE: a segment with a length; skip it.
    const std::streamoff lengthPos = in.Pos();
    const long length = in.Word();
    if (length < 0 || !in.SkipTo(lengthPos + length)) break;
  }
  return estimates;
}

int EstimateJpegQuality(const std::string& FileName) {
  CheckOrdinaryInput(FileName);
  std::ifstream file(FileName, std::ios::binary);
  if (!file) ThrowRead(FileName, "cannot open the file");
  const std::vector<int> estimates = ReadJpegTableQualities(file);
  long long sum = 0;
  for (int e : estimates) sum += e;
  if (sum == 0) return -1;
  return static_cast<int>(sum / static_cast<long long>(estimates.size()));
}

}  // namespace silbrix
