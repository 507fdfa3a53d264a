// Reads only as far as the picture size into HEVC parameter sets and AV1
// sequence headers. Every read is bounded by its buffer; a value that runs
// past the end, or an exp-Golomb code longer than 32 bits, gives up.
#include "io/HeifCodedSize.h"

#include <algorithm>
#include <cstddef>

namespace silbrix::codec {

namespace {

class Bits {
 public:
  Bits(const std::uint8_t* p, std::size_t n) : p_(p), bits_(n * 8) {}
  // The next `count` bits (0 to 64), most significant first; 0 past the
  // end, which also marks the reader as failed.
  std::uint64_t Get(unsigned count) {
    if (count > 64 || bits_ - pos_ < count) {
      ok_ = false;
      pos_ = bits_;
      return 0;
    }
    std::uint64_t v = 0;
    for (unsigned i = 0; i < count; ++i, ++pos_) v = v << 1 | ((p_[pos_ / 8] >> (7 - pos_ % 8)) & 1u);
    return v;
  }
  // Unsigned exp-Golomb, ue(v) in HEVC.
  std::uint64_t Ue() {
    unsigned zeros = 0;
    while (Get(1) == 0) {
      if (!ok_ || ++zeros > 32) return Fail();
    }
    return ((std::uint64_t{1} << zeros) - 1) + Get(zeros);
  }
  // AV1's uvlc(): the same code, with 32 or more leading zeros meaning 2^32 - 1.
  std::uint64_t Uvlc() {
    unsigned zeros = 0;
    while (Get(1) == 0) {
      if (!ok_) return 0;
      if (++zeros >= 32) return (std::uint64_t{1} << 32) - 1;
    }
    return ((std::uint64_t{1} << zeros) - 1) + Get(zeros);
  }
  bool Ok() const { return ok_; }

 private:
  std::uint64_t Fail() {
    ok_ = false;
    pos_ = bits_;
    return 0;
  }
  const std::uint8_t* p_;
  std::size_t bits_, pos_ = 0;
  bool ok_ = true;
};

// A NAL unit's payload without its emulation prevention bytes (the 03 of
// every 00 00 03).
std::vector<std::uint8_t> Unescape(const std::uint8_t* p, std::size_t n) {
  std::vector<std::uint8_t> out;
  out.reserve(n);
  int zeros = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (zeros >= 2 && p[i] == 3) {
      zeros = 0;
      continue;
    }
    zeros = p[i] == 0 ? zeros + 1 : 0;
    out.push_back(p[i]);
  }
  return out;
}

std::optional<CodedSize> SpsSize(const std::uint8_t* nal, std::size_t n) {
  if (n < 2) return std::nullopt;
  const std::vector<std::uint8_t> rbsp = Unescape(nal + 2, n - 2);  // after the 2-byte NAL header
  Bits b(rbsp.data(), rbsp.size());
  b.Get(4);  // sps_video_parameter_set_id
  const auto subLayers = static_cast<unsigned>(b.Get(3));  // sps_max_sub_layers_minus1
  b.Get(1);
  // profile_tier_level(1, sps_max_sub_layers_minus1): the general profile
  // (88 bits) and level (8), then per sub-layer flags and fields.
  b.Get(44);
  b.Get(44);
  b.Get(8);
  bool profile[8] = {}, level[8] = {};
  for (unsigned i = 0; i < subLayers; ++i) {
    profile[i] = b.Get(1) != 0;
    level[i] = b.Get(1) != 0;
  }
  if (subLayers > 0)
    for (unsigned i = subLayers; i < 8; ++i) b.Get(2);
  for (unsigned i = 0; i < subLayers; ++i) {
    if (profile[i]) b.Get(44), b.Get(44);
    if (level[i]) b.Get(8);
  }
  b.Ue();  // sps_seq_parameter_set_id
  if (b.Ue() == 3) b.Get(1);  // chroma_format_idc, separate_colour_plane_flag
  CodedSize s;
  s.width = b.Ue();
  s.height = b.Ue();
  if (!b.Ok()) return std::nullopt;
  return s;
}

std::uint32_t BE16(const std::uint8_t* p) { return static_cast<std::uint32_t>(p[0]) << 8 | p[1]; }

std::optional<CodedSize> SequenceHeaderSize(const std::uint8_t* p, std::size_t n) {
  Bits b(p, n);
  b.Get(3);  // seq_profile
  b.Get(1);  // still_picture
  if (b.Get(1)) {  // reduced_still_picture_header
    b.Get(5);      // seq_level_idx[0]
  } else {
    bool decoderModel = false;
    unsigned delayBits = 0;
    if (b.Get(1)) {  // timing_info_present_flag
      b.Get(32);     // num_units_in_display_tick
      b.Get(32);     // time_scale
      if (b.Get(1)) b.Uvlc();  // equal_picture_interval, num_ticks_per_picture_minus_1
      decoderModel = b.Get(1) != 0;
      if (decoderModel) {
        delayBits = static_cast<unsigned>(b.Get(5)) + 1;  // buffer_delay_length_minus_1
        b.Get(32);                                          // num_units_in_decoding_tick
        b.Get(5);                                           // buffer_removal_time_length_minus_1
        b.Get(5);                                           // frame_presentation_time_length_minus_1
      }
    }
    const bool displayDelay = b.Get(1) != 0;
    const auto points = static_cast<unsigned>(b.Get(5)) + 1;
    for (unsigned i = 0; i < points && b.Ok(); ++i) {
      b.Get(12);                 // operating_point_idc
      if (b.Get(5) > 7) b.Get(1);  // seq_level_idx, seq_tier
      if (decoderModel && b.Get(1)) {
        b.Get(delayBits);  // decoder_buffer_delay
        b.Get(delayBits);  // encoder_buffer_delay
        b.Get(1);          // low_delay_mode_flag
      }
      if (displayDelay && b.Get(1)) b.Get(4);  // initial_display_delay_minus_1
    }
  }
  const auto widthBits = static_cast<unsigned>(b.Get(4)) + 1, heightBits = static_cast<unsigned>(b.Get(4)) + 1;
  CodedSize s;
  s.width = b.Get(widthBits) + 1;
  s.height = b.Get(heightBits) + 1;
  if (!b.Ok()) return std::nullopt;
  return s;
}

}  // namespace

namespace {

// Keeps the larger of each side; a size that could not be read spoils the
// whole answer, so that the caller leaves the file to libheif.
struct Largest {
  std::optional<CodedSize> size;
  bool failed = false;
  void Add(const std::optional<CodedSize>& s) {
    if (!s) {
      failed = true;
      return;
    }
    if (!size) size = CodedSize{};
    size->width = std::max(size->width, s->width);
    size->height = std::max(size->height, s->height);
  }
  std::optional<CodedSize> Result() const { return failed ? std::nullopt : size; }
};

constexpr unsigned kSps = 33;

void HevcConfigSizes(const std::vector<std::uint8_t>& c, Largest& out) {
  // 22 bytes of profile, level and format fields, then numOfArrays; each
  // array: its NAL unit type, a count, and length-prefixed NAL units.
  if (c.size() < 23) return;
  const unsigned arrays = c[22];
  std::size_t at = 23;
  for (unsigned a = 0; a < arrays; ++a) {
    if (c.size() - at < 3) return out.Add(std::nullopt);
    const unsigned type = c[at] & 0x3F;
    const std::uint32_t count = BE16(&c[at + 1]);
    at += 3;
    for (std::uint32_t k = 0; k < count; ++k) {
      if (c.size() - at < 2) return out.Add(std::nullopt);
      const std::size_t length = BE16(&c[at]);
      at += 2;
      if (c.size() - at < length) return out.Add(std::nullopt);
      if (type == kSps) out.Add(SpsSize(&c[at], length));
      at += length;
    }
  }
}

// Sequence headers among OBUs that each carry their size (the low-overhead
// format of AV1 in HEIF); an OBU without one runs to the end.
void Av1ObuSizes(const std::uint8_t* p, std::size_t n, Largest& out) {
  constexpr unsigned kSequenceHeader = 1;
  std::size_t at = 0;
  while (at < n) {
    const std::uint8_t header = p[at++];
    const unsigned type = (header >> 3) & 15;
    if (header & 4) ++at;  // obu_extension_flag: one more header byte
    if (at > n) return out.Add(std::nullopt);
    std::size_t size = n - at;
    if (header & 2) {  // obu_has_size_field: leb128, at most 8 bytes
      std::uint64_t v = 0;
      for (unsigned i = 0;; ++i) {
        if (i == 8 || at >= n) return out.Add(std::nullopt);
        const std::uint8_t byte = p[at++];
        v |= std::uint64_t{byte & 0x7Fu} << (7 * i);
        if (!(byte & 0x80)) break;
      }
      if (v > n - at) return out.Add(std::nullopt);
      size = static_cast<std::size_t>(v);
    }
    if (type == kSequenceHeader) out.Add(SequenceHeaderSize(p + at, size));
    at += size;
  }
}

}  // namespace

std::optional<CodedSize> HevcCodedSize(const std::vector<std::uint8_t>& hvcC, const std::vector<std::uint8_t>& data) {
  Largest out;
  HevcConfigSizes(hvcC, out);
  // The item's NAL units, each behind a length of lengthSizeMinusOne + 1
  // bytes; only the two header bytes of each are looked at.
  const std::size_t lengthSize = hvcC.size() >= 23 ? (hvcC[21] & 3u) + 1 : 4;
  for (std::size_t at = 0; at < data.size();) {
    if (data.size() - at < lengthSize) return std::nullopt;
    std::uint64_t length = 0;
    for (std::size_t i = 0; i < lengthSize; ++i) length = length << 8 | data[at + i];
    at += lengthSize;
    if (length > data.size() - at) return std::nullopt;
    if (length >= 2 && ((data[at] >> 1) & 0x3F) == kSps) out.Add(SpsSize(&data[at], static_cast<std::size_t>(length)));
    at += static_cast<std::size_t>(length);
  }
  return out.Result();
}

std::optional<CodedSize> Av1CodedSize(const std::vector<std::uint8_t>& av1C, const std::vector<std::uint8_t>& data) {
  Largest out;
  // Four bytes of marker, version, profile and flags, then whole OBUs.
  if (av1C.size() > 4) Av1ObuSizes(av1C.data() + 4, av1C.size() - 4, out);
  Av1ObuSizes(data.data(), data.size(), out);
  return out.Result();
}

}  // namespace silbrix::codec
