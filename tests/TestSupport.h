#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "core/ImageHost.h"
#include "core/TIEBitmap.h"
#include "core/TImageEnProc.h"

namespace silbrix::test {

// A fresh folder under the temporary folder, removed with everything in it
// by the destructor.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& Path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A 24-bit image filled by f(x, y) -> {r, g, b}.
struct RGB {
  int r, g, b;
};
void Fill24(TIEBitmap& bmp, int w, int h, const std::function<RGB(int, int)>& f);
// A smooth, photo-like test image with gradients, edges and noise, fixed seed.
void MakePhotoLike(TIEBitmap& bmp, int w, int h, std::uint32_t seed = 1);
RGB Pixel(const TIEBitmap& bmp, int x, int y);
bool SamePixels(const TIEBitmap& a, const TIEBitmap& b);

// Runs a command line through the shell; returns its exit status and
// captures standard output and standard error.
struct RunResult {
  int status;
  std::string out;
  std::string err;
};
RunResult Run(const std::string& commandLine);
std::string Cli();  // path of silbrix-cli
std::string Quote(const std::string& s);

// Environment variables, the same way on every system.
void SetEnvVar(const char* name, const std::string& value);
void UnsetEnvVar(const char* name);
// The variables that name the temporary folder and the local
// application-data folder.
#ifdef _WIN32
inline constexpr const char* kTempDirVariable = "TMP";
inline constexpr const char* kAppDataVariable = "LOCALAPPDATA";
#else
inline constexpr const char* kTempDirVariable = "TMPDIR";
inline constexpr const char* kAppDataVariable = "XDG_DATA_HOME";
#endif

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& data);
bool Exists(const std::string& path);

}  // namespace silbrix::test
