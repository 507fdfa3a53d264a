#include "TestSupport.h"

#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace silbrix::test {

namespace fs = std::filesystem;

TempDir::TempDir() {
  std::string tmpl = (fs::temp_directory_path() / "silbrix-test-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

void Fill24(TIEBitmap& bmp, int w, int h, const std::function<RGB(int, int)>& f) {
  bmp.Allocate(w, h, ie24RGB);
  for (int y = 0; y < h; ++y) {
    TRGB* row = bmp.Row24(y);
    for (int x = 0; x < w; ++x) {
      const RGB c = f(x, y);
      row[x] = TRGB{static_cast<std::uint8_t>(c.b), static_cast<std::uint8_t>(c.g), static_cast<std::uint8_t>(c.r)};
    }
  }
}

void MakePhotoLike(TIEBitmap& bmp, int w, int h, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> noise(-6, 6);
  Fill24(bmp, w, h, [&](int x, int y) {
    const int base = 30 + (160 * x) / std::max(w, 1) + (40 * y) / std::max(h, 1);
    const bool edge = ((x / 37) + (y / 23)) % 5 == 0;
    auto clamp = [](int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); };
    return RGB{clamp(base + 20 + noise(rng) + (edge ? 40 : 0)), clamp(base + noise(rng)),
               clamp(base - 25 + noise(rng) - (edge ? 20 : 0))};
  });
}

RGB Pixel(const TIEBitmap& bmp, int x, int y) {
  const TRGB p = bmp.Row24(y)[x];
  return RGB{p.r, p.g, p.b};
}

bool SamePixels(const TIEBitmap& a, const TIEBitmap& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height() || a.PixelFormat() != b.PixelFormat()) return false;
  const std::size_t n = static_cast<std::size_t>((a.Width() * BitsPerPixel(a.PixelFormat()) + 7) / 8);
  for (int y = 0; y < a.Height(); ++y)
    if (std::memcmp(a.GetScanLine(y), b.GetScanLine(y), n) != 0) return false;
  return true;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary);
  out << data;
}

bool Exists(const std::string& path) { return fs::exists(path); }

std::string Quote(const std::string& s) {
  std::string r = "'";
  for (char c : s) r += (c == '\'') ? std::string("'\\''") : std::string(1, c);
  return r + "'";
}

std::string Cli() { return SILBRIX_CLI; }

RunResult Run(const std::string& commandLine) {
  TempDir dir;
  const std::string out = dir.File("out"), err = dir.File("err");
  const std::string full = commandLine + " >" + Quote(out) + " 2>" + Quote(err) + " </dev/null";
  const int raw = std::system(full.c_str());
  RunResult r{WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw), ReadFile(out), ReadFile(err)};
  return r;
}

}  // namespace silbrix::test
