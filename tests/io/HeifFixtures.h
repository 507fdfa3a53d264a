#pragma once
// HEIF and AVIF files put together here from the coded stream of a small
// file libheif wrote, with the picture size inside the stream rewritten:
// files whose container declares one size while the stream says another.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "io/HeifCodedSize.h"

namespace silbrix::test {

// ---- bits as text, most significant first ----

inline std::string ToBits(const std::string& bytes) {
  std::string bits;
  for (const char c : bytes)
    for (int i = 7; i >= 0; --i) bits.push_back(((static_cast<unsigned char>(c) >> i) & 1) ? '1' : '0');
  return bits;
}
inline std::string FromBits(std::string bits) {
  while (bits.size() % 8) bits.push_back('0');
  std::string out;
  for (std::size_t i = 0; i < bits.size(); i += 8) out.push_back(static_cast<char>(std::stoi(bits.substr(i, 8), nullptr, 2)));
  return out;
}
inline std::string Binary(std::uint64_t v, int width) {
  std::string s;
  for (int i = width - 1; i >= 0; --i) s.push_back(((v >> i) & 1) ? '1' : '0');
  return s;
}
// Unsigned exp-Golomb.
inline std::string Ue(std::uint64_t v) {
  const std::string code = Binary(v + 1, 64).substr(Binary(v + 1, 64).find('1'));
  return std::string(code.size() - 1, '0') + code;
}

// A payload that ends in a stop bit and zeros to the byte, with the first
// `from` in its bits replaced by `to`; empty when `from` is not there.
inline std::string ReplaceBits(const std::string& payload, const std::string& from, const std::string& to) {
  std::string bits = ToBits(payload);
  const std::size_t at = bits.find(from);
  if (at == std::string::npos) return {};
  bits.replace(at, from.size(), to);
  bits.erase(bits.find_last_of('1'));  // the old stop bit and padding
  return FromBits(bits + "1");
}

// HEVC's emulation prevention: 03 after two zero bytes where the next byte
// could be taken for a start code.
inline std::string Unescape(const std::string& s) {
  std::string out;
  int zeros = 0;
  for (const char c : s) {
    if (zeros >= 2 && c == 3) {
      zeros = 0;
      continue;
    }
    zeros = c == 0 ? zeros + 1 : 0;
    out.push_back(c);
  }
  return out;
}
inline std::string Escape(const std::string& s) {
  std::string out;
  int zeros = 0;
  for (const char c : s) {
    if (zeros >= 2 && static_cast<unsigned char>(c) <= 3) {
      out.push_back(3);
      zeros = 0;
    }
    zeros = c == 0 ? zeros + 1 : 0;
    out.push_back(c);
  }
  return out;
}

// ---- boxes ----

inline std::string BE(std::uint64_t v, int bytes) {
  std::string s;
  for (int i = bytes - 1; i >= 0; --i) s.push_back(static_cast<char>(v >> (8 * i)));
  return s;
}
inline std::string MakeBox(const std::string& type, const std::string& body) { return BE(body.size() + 8, 4) + type + body; }
// The body of the first box of this type in a file; empty when none.
inline std::string BoxBody(const std::string& file, const std::string& type) {
  const std::size_t at = file.find(type);
  if (at == std::string::npos || at < 4) return {};
  const auto size = static_cast<std::size_t>(std::stoul(ToBits(file.substr(at - 4, 4)), nullptr, 2));
  if (size < 8 || at - 4 + size > file.size()) return {};
  return file.substr(at + 4, size - 8);
}

// One coded image item ('hvc1' or 'av01') of the declared size, with its
// decoder configuration property and its data in 'mdat'.
inline std::string SingleItemFile(const std::string& itemType, const std::string& configBox, std::uint32_t w,
                                  std::uint32_t h, const std::string& data) {
  const std::string brand = itemType == "av01" ? "avif" : "heic";
  const std::string ftyp = MakeBox("ftyp", brand + BE(0, 4) + "mif1" + brand);
  const std::string full0 = BE(0, 4);
  const std::string hdlr = MakeBox("hdlr", full0 + BE(0, 4) + "pict" + std::string(13, '\0'));
  const std::string pitm = MakeBox("pitm", full0 + BE(1, 2));
  const std::string infe = MakeBox("infe", BE(2u << 24, 4) + BE(1, 2) + BE(0, 2) + itemType + std::string(1, '\0'));
  const std::string iinf = MakeBox("iinf", full0 + BE(1, 2) + infe);
  const std::string ispe = MakeBox("ispe", full0 + BE(w, 4) + BE(h, 4));
  const std::string ipma = MakeBox("ipma", full0 + BE(1, 4) + BE(1, 2) + BE(2, 1) + BE(0x81, 1) + BE(2, 1));
  const std::string iprp = MakeBox("iprp", MakeBox("ipco", configBox + ispe) + ipma);
  // iloc version 0: 4-byte offsets and lengths, one item of one extent.
  auto iloc = [&](std::uint64_t offset) {
    return MakeBox("iloc", full0 + BE(0x44, 1) + BE(0, 1) + BE(1, 2) + BE(1, 2) + BE(0, 2) + BE(1, 2) + BE(offset, 4) +
                               BE(data.size(), 4));
  };
  auto meta = [&](std::uint64_t offset) { return MakeBox("meta", full0 + hdlr + pitm + iinf + iloc(offset) + iprp); };
  const std::uint64_t offset = ftyp.size() + meta(0).size() + 8;
  return ftyp + meta(offset) + MakeBox("mdat", data);
}

inline std::vector<std::uint8_t> AsBytes(const std::string& s) { return {s.begin(), s.end()}; }

// The single-image HEVC file libheif wrote, rebuilt with its sequence
// parameter set saying w x h instead of what it says; the container
// declares `declaredW` x `declaredH`. Empty when the stream is not as
// expected.
inline std::string HevcWithCodedSize(const std::string& file, std::uint32_t declaredW, std::uint32_t declaredH,
                                     std::uint32_t w, std::uint32_t h) {
  const std::string hvcC = BoxBody(file, "hvcC"), data = BoxBody(file, "mdat");
  if (hvcC.size() < 23 || data.empty()) return {};
  const std::optional<codec::CodedSize> coded = codec::HevcCodedSize(AsBytes(hvcC), {});
  if (!coded) return {};
  std::string out = hvcC.substr(0, 23);
  bool done = false;
  std::size_t at = 23;
  for (int a = 0; a < static_cast<unsigned char>(hvcC[22]); ++a) {
    const int type = hvcC[at] & 0x3F;
    const std::size_t count = std::stoul(ToBits(hvcC.substr(at + 1, 2)), nullptr, 2);
    out += hvcC.substr(at, 3);
    at += 3;
    for (std::size_t k = 0; k < count; ++k) {
      const std::size_t n = std::stoul(ToBits(hvcC.substr(at, 2)), nullptr, 2);
      std::string nal = hvcC.substr(at + 2, n);
      at += 2 + n;
      if (type == 33) {
        const std::string rbsp = ReplaceBits(Unescape(nal.substr(2)), Ue(coded->width) + Ue(coded->height), Ue(w) + Ue(h));
        if (rbsp.empty()) return {};
        nal = nal.substr(0, 2) + Escape(rbsp);
        done = true;
      }
      out += BE(nal.size(), 2) + nal;
    }
  }
  if (!done) return {};
  return SingleItemFile("hvc1", MakeBox("hvcC", out), declaredW, declaredH, data);
}

// The OBUs of an AV1 stream with each sequence header's frame size fields
// (4 and 4 bits of field widths, then the sizes less one) rewritten; nothing
// when a sequence header does not hold `from`.
inline std::optional<std::string> RewriteSequenceHeaders(const std::string& obus, const std::string& from, const std::string& to) {
  std::string out;
  std::size_t at = 0;
  while (at < obus.size()) {
    const auto header = static_cast<unsigned char>(obus[at]);
    const std::size_t headerBytes = (header & 4) ? 2 : 1;
    if (!(header & 2)) return std::nullopt;  // every OBU here carries its size
    std::size_t size = 0, shift = 0, p = at + headerBytes;
    for (;; shift += 7) {
      const auto b = static_cast<unsigned char>(obus[p++]);
      size |= static_cast<std::size_t>(b & 0x7F) << shift;
      if (!(b & 0x80)) break;
    }
    std::string payload = obus.substr(p, size);
    if (((header >> 3) & 15) == 1) {
      payload = ReplaceBits(payload, from, to);
      if (payload.empty()) return std::nullopt;
    }
    std::string leb;
    for (std::size_t v = payload.size();; v >>= 7) {
      leb.push_back(static_cast<char>((v & 0x7F) | (v > 0x7F ? 0x80 : 0)));
      if (v <= 0x7F) break;
    }
    out += obus.substr(at, headerBytes) + leb + payload;
    at = p + size;
  }
  return out;
}

// The single-image AV1 file libheif wrote, rebuilt with its sequence
// headers (in 'av1C' and in the stream) saying w x h in 15-bit fields; the
// container declares `declaredW` x `declaredH`.
inline std::string Av1WithCodedSize(const std::string& file, std::uint32_t declaredW, std::uint32_t declaredH,
                                    std::uint32_t w, std::uint32_t h) {
  const std::string av1C = BoxBody(file, "av1C"), data = BoxBody(file, "mdat");
  if (av1C.size() < 4 || data.empty()) return {};
  const std::optional<codec::CodedSize> coded = codec::Av1CodedSize(AsBytes(av1C), AsBytes(data));
  if (!coded) return {};
  // The field widths the encoder chose are not known here: try each.
  const std::string to = Binary(14, 4) + Binary(14, 4) + Binary(w - 1, 15) + Binary(h - 1, 15);
  for (int bw = 1; bw <= 16; ++bw)
    for (int bh = 1; bh <= 16; ++bh) {
      if (((coded->width - 1) >> bw) != 0 || ((coded->height - 1) >> bh) != 0) continue;
      const std::string from =
          Binary(bw - 1, 4) + Binary(bh - 1, 4) + Binary(coded->width - 1, bw) + Binary(coded->height - 1, bh);
      const std::optional<std::string> config = RewriteSequenceHeaders(av1C.substr(4), from, to);
      const std::optional<std::string> stream = RewriteSequenceHeaders(data, from, to);
      if (config && stream && *stream != data)
        return SingleItemFile("av01", MakeBox("av1C", av1C.substr(0, 4) + *config), declaredW, declaredH, *stream);
    }
  return {};
}

}  // namespace silbrix::test
