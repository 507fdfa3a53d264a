#pragma once
// Small metafiles made record by record with known content, for the tests
// and the fuzzing seeds: no tool on this system writes Windows Metafiles.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>

namespace silbrix::test {

inline void Put16(std::string& s, int v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>((v >> 8) & 0xFF);
}
inline void Put32(std::string& s, std::uint32_t v) {
  Put16(s, static_cast<int>(v & 0xFFFF));
  Put16(s, static_cast<int>(v >> 16));
}

// A placeable metafile of 200x100 units at 96 units an inch: a light gray
// ground over the whole frame, a red rectangle without outline and a blue
// ellipse.
inline std::string MakeWmf() {
  std::string recs;
  auto rec = [&](int fn, std::initializer_list<int> words) {
    Put32(recs, static_cast<std::uint32_t>(3 + words.size()));
    Put16(recs, fn);
    for (const int w : words) Put16(recs, w);
  };
  rec(0x020B, {0, 0});                  // window origin y, x
  rec(0x020C, {100, 200});              // window extent y, x
  rec(0x02FC, {0, 0xC0C0, 0x00C0, 0});  // solid light gray brush
  rec(0x012D, {0});
  rec(0x02FA, {5, 0, 0, 0, 0});         // null pen
  rec(0x012D, {1});
  rec(0x041B, {100, 200, 0, 0});        // rectangle: bottom, right, top, left
  rec(0x02FC, {0, 0x00FF, 0x0000, 0});  // solid red brush
  rec(0x012D, {2});
  rec(0x041B, {60, 90, 10, 10});
  rec(0x02FC, {0, 0x0000, 0x00FF, 0});  // solid blue brush
  rec(0x012D, {3});
  rec(0x0418, {90, 190, 30, 110});      // ellipse
  rec(0x0000, {});
  std::string head;
  Put32(head, 0x9AC6CDD7);
  for (const int w : {0, 0, 0, 200, 100, 96, 0, 0}) Put16(head, w);
  int sum = 0;
  for (std::size_t i = 0; i < 20; i += 2) sum ^= static_cast<std::uint8_t>(head[i]) | static_cast<std::uint8_t>(head[i + 1]) << 8;
  Put16(head, sum);
  Put16(head, 1);
  Put16(head, 9);
  Put16(head, 0x0300);
  Put32(head, static_cast<std::uint32_t>((18 + recs.size()) / 2));
  Put16(head, 4);
  Put32(head, 8);
  Put16(head, 0);
  return head + recs;
}


// Enhanced Metafiles record by record: Rec adds one, Bytes puts the header
// and the end record around them.
struct EmfMaker {
  std::string records;
  void Rec(std::uint32_t type, std::initializer_list<std::uint32_t> words, const std::string& tail = "") {
    Put32(records, type);
    Put32(records, static_cast<std::uint32_t>(8 + 4 * words.size() + tail.size()));
    for (const std::uint32_t w : words) Put32(records, w);
    records += tail;
  }
  // Header of a w x h picture at (left, top), one device unit a pixel at
  // 96 dpi.
  std::string Bytes(int w, int h, int left = 0, int top = 0) const {
    std::string s;
    Put32(s, 1);
    Put32(s, 88);
    for (const int v : {left, top, left + w - 1, top + h - 1}) Put32(s, static_cast<std::uint32_t>(v));
    // Frame in 0.01 mm: w pixels at 96 dpi.
    for (const int v : {left, top, left + w, top + h}) Put32(s, static_cast<std::uint32_t>(v * 2540 / 96));
    Put32(s, 0x464D4520);
    Put32(s, 0x10000);
    std::string eof;
    Put32(eof, 14);
    Put32(eof, 20);
    Put32(eof, 0);
    Put32(eof, 16);
    Put32(eof, 20);
    Put32(s, static_cast<std::uint32_t>(88 + records.size() + eof.size()));
    Put32(s, 0);  // records, not checked
    Put16(s, 1);
    Put16(s, 0);
    Put32(s, 0);
    Put32(s, 0);
    Put32(s, 0);
    // Reference device: 96 pixels an inch.
    for (const std::uint32_t v : {960u, 960u, 254u, 254u}) Put32(s, v);
    return s + records + eof;
  }
};

// A 2x2 24-bit bottom-up DIB: red, green over blue, white.
inline std::string Dib2x2() {
  std::string s;
  for (const std::uint32_t v : {40u, 2u, 2u}) Put32(s, v);
  Put16(s, 1);
  Put16(s, 24);
  for (int i = 0; i < 6; ++i) Put32(s, 0);
  s += std::string("\xFF\0\0\xFF\xFF\xFF\0\0", 8);  // bottom row: blue, white, padding
  s += std::string("\0\0\xFF\0\xFF\0\0\0", 8);      // top row: red, green, padding
  return s;
}

}  // namespace silbrix::test

namespace silbrix::test {

// A 100x60 Enhanced Metafile: a stretched 2x2 bitmap, then a black
// rectangle through an anisotropic mapping.
inline std::string MakeEmf() {
  EmfMaker e;
  const std::string dib = Dib2x2();
  const std::uint32_t off = 8 + 72;
  e.Rec(81, {0, 0, 0, 0, 10, 10, 0, 0, 2, 2, off, 40, off + 40, 16, 0, 0x00CC0020, 40, 40}, dib);
  e.Rec(17, {8});
  e.Rec(9, {10, 10});
  e.Rec(11, {20, 20});
  e.Rec(37, {0x80000004});
  e.Rec(37, {0x80000008});
  e.Rec(43, {30, 5, 40, 15});
  return e.Bytes(100, 60);
}

}  // namespace silbrix::test
