#pragma once
// Small helpers shared by the image-file tests.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "core/ImageHost.h"
#include "io/TImageEnIO.h"

namespace silbrix::test {

// An image host with its reader/writer, as a view holds them.
struct Doc {
  TPlainImageHost host;
  TImageEnIO io{&host};
  TIEBitmap& Bmp() { return *host.CurrentBitmap(); }
};

// Writes `bmp` through SaveToFile with the given quality.
inline void Save(const TIEBitmap& bmp, const std::string& path, int quality = 90, int format = 0) {
  Doc d;
  d.host.Bitmap().Assign(bmp);
  d.io.Params.JPEG_Quality = quality;
  d.io.SaveToFile(path, format);
}

// Four flat quadrants: red, green / blue, white.
inline void Quadrants(TIEBitmap& bmp, int w, int h) {
  Fill24(bmp, w, h, [&](int x, int y) {
    const bool right = x >= w / 2, bottom = y >= h / 2;
    if (!bottom) return right ? RGB{0, 255, 0} : RGB{255, 0, 0};
    return right ? RGB{255, 255, 255} : RGB{0, 0, 255};
  });
}

inline bool Near(RGB a, RGB b, int tol = 40) {
  return std::abs(a.r - b.r) <= tol && std::abs(a.g - b.g) <= tol && std::abs(a.b - b.b) <= tol;
}

// JPEG marker segments before the scan: (marker, payload).
struct Segment {
  int marker;
  std::string data;
};
inline std::vector<Segment> Segments(const std::string& jpeg) {
  std::vector<Segment> out;
  std::size_t i = 2;
  while (i + 4 <= jpeg.size() && static_cast<unsigned char>(jpeg[i]) == 0xFF) {
    const int m = static_cast<unsigned char>(jpeg[i + 1]);
    const std::size_t len = static_cast<unsigned char>(jpeg[i + 2]) << 8 | static_cast<unsigned char>(jpeg[i + 3]);
    out.push_back({m, jpeg.substr(i + 4, len - 2)});
    if (m == 0xDA) break;
    i += 2 + len;
  }
  return out;
}

inline std::vector<std::string> FilesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  return names;
}

}  // namespace silbrix::test
