#pragma once
// Helpers shared by the tonal filter tests: run one operation on a plain
// host and record what it reported.
#include <functional>
#include <vector>

#include "TestSupport.h"

namespace silbrix::test {

using TonalOp = std::function<void(TImageEnProc&)>;

struct TonalRun {
  std::vector<int> progress;
  int finished = 0;
};

inline TonalRun RunOn(TPlainImageHost& host, const TonalOp& op) {
  TImageEnProc proc(&host);
  TonalRun run;
  proc.OnProgress = [&](TImageEnProc&, int p) { run.progress.push_back(p); };
  proc.OnFinishWork = [&](TImageEnProc&) { ++run.finished; };
  op(proc);
  return run;
}

inline bool AllGray(const TIEBitmap& bmp) {
  for (int y = 0; y < bmp.Height(); ++y)
    for (int x = 0; x < bmp.Width(); ++x) {
      const TRGB p = bmp.Row24(y)[x];
      if (p.r != p.g || p.g != p.b) return false;
    }
  return true;
}

// A photo-like image with every pixel replaced by its green value.
inline void MakeGrayPhoto(TIEBitmap& bmp, int w, int h, std::uint32_t seed = 1) {
  MakePhotoLike(bmp, w, h, seed);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      TRGB& p = bmp.Row24(y)[x];
      p.r = p.b = p.g;
    }
}

}  // namespace silbrix::test
