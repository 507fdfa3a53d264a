// Bare Group 3 fax streams: one-dimensional Modified Huffman rows of 1728
// pixels with no container around them, as fax modems and fax software
// store pages under .fax, .g3f and .g3n names. Nothing in such a file says
// which bit order it was written in, so both are tried.
#include <array>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "io/CodecUtil.h"
#include "io/Codecs.h"
#include "io/FormatTable.h"

namespace silbrix::codec {

namespace {

constexpr int kFaxWidth = 1728;
constexpr int kRowBytes = kFaxWidth / 8;
constexpr int kMaxCodeBits = 13;
// No run code starts with eight zero bits; an end-of-line code is eleven
// zeros and a one, and fill bits are more zeros in front of it.
constexpr int kEolZeros = 11;

struct Code {
  int run;
  const char* bits;
};

// Terminating codes (runs 0..63) and make-up codes (multiples of 64).
constexpr Code kWhite[] = {
    {0, "00110101"},     {1, "000111"},       {2, "0111"},         {3, "1000"},         {4, "1011"},
    {5, "1100"},         {6, "1110"},         {7, "1111"},         {8, "10011"},        {9, "10100"},
    {10, "00111"},       {11, "01000"},       {12, "001000"},      {13, "000011"},      {14, "110100"},
    {15, "110101"},      {16, "101010"},      {17, "101011"},      {18, "0100111"},     {19, "0001100"},
    {20, "0001000"},     {21, "0010111"},     {22, "0000011"},     {23, "0000100"},     {24, "0101000"},
    {25, "0101011"},     {26, "0010011"},     {27, "0100100"},     {28, "0011000"},     {29, "00000010"},
    {30, "00000011"},    {31, "00011010"},    {32, "00011011"},    {33, "00010010"},    {34, "00010011"},
    {35, "00010100"},    {36, "00010101"},    {37, "00010110"},    {38, "00010111"},    {39, "00101000"},
    {40, "00101001"},    {41, "00101010"},    {42, "00101011"},    {43, "00101100"},    {44, "00101101"},
    {45, "00000100"},    {46, "00000101"},    {47, "00001010"},    {48, "00001011"},    {49, "01010010"},
    {50, "01010011"},    {51, "01010100"},    {52, "01010101"},    {53, "00100100"},    {54, "00100101"},
    {55, "01011000"},    {56, "01011001"},    {57, "01011010"},    {58, "01011011"},    {59, "01001010"},
    {60, "01001011"},    {61, "00110010"},    {62, "00110011"},    {63, "00110100"},    {64, "11011"},
    {128, "10010"},      {192, "010111"},     {256, "0110111"},    {320, "00110110"},   {384, "00110111"},
    {448, "01100100"},   {512, "01100101"},   {576, "01101000"},   {640, "01100111"},   {704, "011001100"},
    {768, "011001101"},  {832, "011010010"},  {896, "011010011"},  {960, "011010100"},  {1024, "011010101"},
    {1088, "011010110"}, {1152, "011010111"}, {1216, "011011000"}, {1280, "011011001"}, {1344, "011011010"},
    {1408, "011011011"}, {1472, "010011000"}, {1536, "010011001"}, {1600, "010011010"}, {1664, "011000"},
    {1728, "010011011"},
};

constexpr Code kBlack[] = {
    {0, "0000110111"},     {1, "010"},            {2, "11"},             {3, "10"},
    {4, "011"},            {5, "0011"},           {6, "0010"},           {7, "00011"},
    {8, "000101"},         {9, "000100"},         {10, "0000100"},       {11, "0000101"},
    {12, "0000111"},       {13, "00000100"},      {14, "00000111"},      {15, "000011000"},
    {16, "0000010111"},    {17, "0000011000"},    {18, "0000001000"},    {19, "00001100111"},
    {20, "00001101000"},   {21, "00001101100"},   {22, "00000110111"},   {23, "00000101000"},
    {24, "00000010111"},   {25, "00000011000"},   {26, "000011001010"},  {27, "000011001011"},
    {28, "000011001100"},  {29, "000011001101"},  {30, "000001101000"},  {31, "000001101001"},
    {32, "000001101010"},  {33, "000001101011"},  {34, "000011010010"},  {35, "000011010011"},
    {36, "000011010100"},  {37, "000011010101"},  {38, "000011010110"},  {39, "000011010111"},
    {40, "000001101100"},  {41, "000001101101"},  {42, "000011011010"},  {43, "000011011011"},
    {44, "000001010100"},  {45, "000001010101"},  {46, "000001010110"},  {47, "000001010111"},
    {48, "000001100100"},  {49, "000001100101"},  {50, "000001010010"},  {51, "000001010011"},
    {52, "000000100100"},  {53, "000000110111"},  {54, "000000111000"},  {55, "000000100111"},
    {56, "000000101000"},  {57, "000001011000"},  {58, "000001011001"},  {59, "000000101011"},
    {60, "000000101100"},  {61, "000001011010"},  {62, "000001100110"},  {63, "000001100111"},
    {64, "0000001111"},    {128, "000011001000"}, {192, "000011001001"}, {256, "000001011011"},
    {320, "000000110011"}, {384, "000000110100"}, {448, "000000110101"}, {512, "0000001101100"},
    {576, "0000001101101"},  {640, "0000001001010"},  {704, "0000001001011"},  {768, "0000001001100"},
    {832, "0000001001101"},  {896, "0000001110010"},  {960, "0000001110011"},  {1024, "0000001110100"},
    {1088, "0000001110101"}, {1152, "0000001110110"}, {1216, "0000001110111"}, {1280, "0000001010010"},
    {1344, "0000001010011"}, {1408, "0000001010100"}, {1472, "0000001010101"}, {1536, "0000001011010"},
    {1600, "0000001011011"}, {1664, "0000001100100"}, {1728, "0000001100101"},
};

// Make-up codes beyond 1728 shared by both colours; no row of this width
// needs them, but recognising them turns them into a "row too long" error
// rather than an unknown code.
constexpr Code kExtended[] = {
    {1792, "00000001000"},  {1856, "00000001100"},  {1920, "00000001101"},  {1984, "000000010010"},
    {2048, "000000010011"}, {2112, "000000010100"}, {2176, "000000010101"}, {2240, "000000010110"},
    {2304, "000000010111"}, {2368, "000000011100"}, {2432, "000000011101"}, {2496, "000000011110"},
    {2560, "000000011111"},
};

struct Entry {
  std::int16_t run = -1;  // -1: no code starts with these bits
  std::uint8_t bits = 0;
};
using Table = std::array<Entry, 1u << kMaxCodeBits>;

void Add(Table& t, const Code& c) {
  const int len = static_cast<int>(std::strlen(c.bits));
  unsigned v = 0;
  for (int i = 0; i < len; ++i) v = v << 1 | (c.bits[i] == '1' ? 1u : 0u);
  const unsigned first = v << (kMaxCodeBits - len), count = 1u << (kMaxCodeBits - len);
  for (unsigned i = 0; i < count; ++i) t[first + i] = Entry{static_cast<std::int16_t>(c.run), static_cast<std::uint8_t>(len)};
}

// Every 13-bit look-ahead maps to the code it starts with, per colour.
const Table& Lookup(bool black) {
  static const std::array<Table, 2> tables = [] {
    std::array<Table, 2> t{};
    for (const Code& c : kWhite) Add(t[0], c);
    for (const Code& c : kBlack) Add(t[1], c);
    for (const Code& c : kExtended) {
      Add(t[0], c);
      Add(t[1], c);
    }
    return t;
  }();
  return tables[black ? 1 : 0];
}

class BitReader {
 public:
  BitReader(const std::vector<std::uint8_t>& data, bool lsbFirst) : bytes_(data) {
    if (lsbFirst)
      for (std::uint8_t& b : bytes_) {
        b = static_cast<std::uint8_t>((b & 0xF0) >> 4 | (b & 0x0F) << 4);
        b = static_cast<std::uint8_t>((b & 0xCC) >> 2 | (b & 0x33) << 2);
        b = static_cast<std::uint8_t>((b & 0xAA) >> 1 | (b & 0x55) << 1);
      }
    total_ = bytes_.size() * 8;
  }
  std::size_t Left() const { return total_ - pos_; }
  // The next kMaxCodeBits bits, zeros past the end.
  unsigned Peek() const {
    const std::size_t i = pos_ >> 3;
    std::uint32_t w = 0;
    for (std::size_t k = 0; k < 3; ++k) w = w << 8 | (i + k < bytes_.size() ? bytes_[i + k] : 0u);
    return (w >> (24 - kMaxCodeBits - (pos_ & 7))) & ((1u << kMaxCodeBits) - 1);
  }
  // Zero bits from here up to the next one bit or the end of the data.
  std::size_t Zeros() const {
    std::size_t p = pos_;
    while (p < total_ && !((bytes_[p >> 3] >> (7 - (p & 7))) & 1u)) ++p;
    return p - pos_;
  }
  void Skip(std::size_t n) { pos_ += n; }

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t total_ = 0;
  std::size_t pos_ = 0;
};

struct Page {
  std::vector<std::uint8_t> rows;  // kRowBytes a row, 1 = white, MSB first
  int height = 0;
  std::string error;               // empty when the page decoded
};

void PaintBlack(std::uint8_t* row, int from, int to) {
  for (int x = from; x < to; ++x) row[x >> 3] = static_cast<std::uint8_t>(row[x >> 3] & ~(0x80u >> (x & 7)));
}

Page Decode(const std::vector<std::uint8_t>& data, bool lsbFirst, int rowRepeat, const std::string& path) {
  Page page;
  BitReader in(data, lsbFirst);
  int eolsSinceRow = 0;
  for (;;) {
    // Between rows: fill bits and end-of-line codes.
    const std::size_t zeros = in.Zeros();
    // Only fill bits left. Many writers leave out the page-end sequence, so
    // a page may simply end after a whole row; a stream cut exactly there
    // cannot be told from one, while a cut inside a row is an error below.
    if (zeros == in.Left()) break;
    if (zeros >= kEolZeros) {
      in.Skip(zeros + 1);
      // A page starts with an end-of-line code; two in a row after the
      // first picture row are the return-to-control sequence ending the page
      // (six of them, but a damaged tail may have fewer).
      if (++eolsSinceRow >= 2 && page.height > 0) break;
      continue;
    }
    // Every row, the first included, follows an end-of-line code. Holding to
    // that is what tells a fax stream from other data, which a code this
    // dense would otherwise often read as a few rows of noise, and it is how
    // the wrong bit order fails at once.
    if (eolsSinceRow == 0) {
      page.error = page.height == 0 ? std::string("not a fax stream: no end-of-line code before the first row")
                                    : "no end-of-line code before fax row " + std::to_string(page.height + 1);
      return page;
    }
    // Each stored row counts against the pixel limit before it is kept, so a
    // long stream of tiny rows cannot grow memory past that limit.
    CheckImageSize(kFaxWidth, (static_cast<std::int64_t>(page.height) + 1) * rowRepeat, path);
    page.rows.resize(page.rows.size() + kRowBytes, 0xFF);
    std::uint8_t* row = page.rows.data() + page.rows.size() - kRowBytes;
    const int rowNo = page.height + 1;
    int x = 0;
    bool black = false;
    for (;;) {
      if (in.Left() == 0) {
        page.error = "fax data ends inside row " + std::to_string(rowNo);
        return page;
      }
      const Entry e = Lookup(black)[in.Peek()];
      if (e.run < 0) {
        const std::size_t z = in.Zeros();
        if (z == in.Left()) {
          page.error = "fax data ends inside row " + std::to_string(rowNo);
          return page;
        }
        // An end-of-line code before the row is full: fax machines send short
        // rows when the rest of the line is white.
        if (z >= kEolZeros) break;
        page.error = "invalid fax code in row " + std::to_string(rowNo);
        return page;
      }
      if (e.bits > in.Left()) {
        page.error = "fax data ends inside row " + std::to_string(rowNo);
        return page;
      }
      in.Skip(e.bits);
      if (x + e.run > kFaxWidth) {
        page.error = "fax row " + std::to_string(rowNo) + " is longer than " + std::to_string(kFaxWidth) + " pixels";
        return page;
      }
      if (black) PaintBlack(row, x, x + e.run);
      x += e.run;
      if (e.run < 64) {  // a terminating code ends the run
        black = !black;
        if (x == kFaxWidth) break;
      }
    }
    ++page.height;
    eolsSinceRow = 0;
  }
  if (page.height == 0) page.error = "no fax rows found";
  return page;
}

}  // namespace

void ReadG3Fax(const std::string& path, TIEBitmap& out, TIOParams&) {
  // Normal-resolution pages (.g3n, and .fax, the name most fax software uses
  // for them) have 98 rows an inch against 204 pixels across; each row is
  // shown twice so the page keeps its proportions. Fine pages (.g3f, 196
  // rows an inch) are close enough to square as they are.
  std::string ext = ExtensionOf(path);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const int repeat = ext == "g3f" ? 1 : 2;

  const std::vector<std::uint8_t> data = ReadWholeFile(path);
  // The order in which the bits of each byte were written is not recorded;
  // the wrong order fails within the first rows.
  Page page = Decode(data, false, repeat, path);
  if (!page.error.empty()) {
    Page other = Decode(data, true, repeat, path);
    if (other.error.empty() || other.height > page.height) page = std::move(other);
  }
  if (!page.error.empty()) ThrowRead(path, page.error);

  const int h = page.height * repeat;
  CheckImageSize(kFaxWidth, h, path);
  out.Allocate(kFaxWidth, h, ie1g);
  for (int y = 0; y < h; ++y)
    std::memcpy(out.GetScanLine(y), page.rows.data() + static_cast<std::size_t>(y / repeat) * kRowBytes, kRowBytes);
}

}  // namespace silbrix::codec
