/*
 * Shared helpers for the tests: a uniquely named temporary folder that is removed with its
 * contents, builders and comparers of 24-bit images, whole-file reading and writing, a shell
 * runner, and environment setters that work the same on each platform. Run makes its own TempDir
 * for the files that catch standard output and standard error, so those files are gone once it has
 * read them back.
 */
#include "TestSupport.h"

#ifndef _WIN32
#include <sys/wait.h>
#endif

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
  // create_directory is false for a name that exists, so a folder is never shared.
  std::random_device rd;
  const fs::path base = fs::temp_directory_path();
  // Up to 100 random names are tried, and the loop stops as soon as one folder is made, because
  // path_ is then no longer empty.
  for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
    char name[32];
    std::snprintf(name, sizeof name, "silbrix-test-%08x", static_cast<unsigned>(rd()));
    if (fs::create_directory(base / name)) path_ = (base / name).string();
  }
  // Reached only when all 100 attempts failed to make a folder.
  if (path_.empty()) throw std::runtime_error("cannot create a test folder in " + base.string());
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing, and any removal failure is
  // ignored.
  fs::remove_all(path_, ec);
}

void Fill24(TIEBitmap& bmp, int w, int h, const std::function<RGB(int, int)>& f) {
  bmp.Allocate(w, h, ie24RGB);
  for (int y = 0; y < h; ++y) {
    TRGB* row = bmp.Row24(y);
    for (int x = 0; x < w; ++x) {
      const RGB c = f(x, y);
      // The initializer lists blue, green, red in that order, and the cast keeps only the low
      // eight bits, so f must give each channel within 0..255.
      row[x] = TRGB{static_cast<std::uint8_t>(c.b), static_cast<std::uint8_t>(c.g), static_cast<std::uint8_t>(c.r)};
    }
  }
}

void MakePhotoLike(TIEBitmap& bmp, int w, int h, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> noise(-6, 6);
  Fill24(bmp, w, h, [&](int x, int y) {
    // Example with w=97, h=61, x=48, y=30: base = 30 + 7680/97 (79) + 1200/61 (19) = 128.
    const int base = 30 + (160 * x) / std::max(w, 1) + (40 * y) / std::max(h, 1);
    // The edge bands fall where (x/37 + y/23) is a multiple of 5, which includes the block at
    // x<37, y<23; there red gains 40 and blue loses 20.
    const bool edge = ((x / 37) + (y / 23)) % 5 == 0;
    auto clamp = [](int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); };
    // A braced list is evaluated left to right, so each pixel draws its noise for red, green and
    // blue in that order, and a seed always gives the same image.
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
  // This is the row length in bytes, rounded up: 10 pixels at 1 bit give (10+7)/8 = 2 bytes, and
  // padding past the last pixel is not compared.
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
  // Each single quote closes the quoting, adds an escaped quote and reopens it, so it's becomes
  // 'it'\''s'.
  for (char c : s) r += (c == '\'') ? std::string("'\\''") : std::string(1, c);
  return r + "'";
}

std::string Cli() { return SILBRIX_CLI; }

RunResult Run(const std::string& commandLine) {
  TempDir dir;
  const std::string out = dir.File("out"), err = dir.File("err");
#ifdef _WIN32
  // Windows quotes with double quotes and reads standard input from NUL instead.
  const std::string full = commandLine + " >\"" + out + "\" 2>\"" + err + "\" <NUL";
  const int status = std::system(full.c_str());
#else
  const std::string full = commandLine + " >" + Quote(out) + " 2>" + Quote(err) + " </dev/null";
  const int raw = std::system(full.c_str());
  // The raw status from system is decoded: a normal exit gives its exit code, and a signal gives
  // 128 plus the signal number.
  const int status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
#endif
  return RunResult{status, ReadFile(out), ReadFile(err)};
}

void SetEnvVar(const char* name, const std::string& value) {
#ifdef _WIN32
  _putenv_s(name, value.c_str());
#else
  setenv(name, value.c_str(), 1);
#endif
}

void UnsetEnvVar(const char* name) {
#ifdef _WIN32
  _putenv_s(name, "");  // an empty value removes the variable there
#else
  unsetenv(name);
#endif
}

}  // namespace silbrix::test
