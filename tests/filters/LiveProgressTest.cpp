#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "core/BWConvert.h"

namespace silbrix {
namespace {

using Clock = std::chrono::steady_clock;

struct Call {
  Clock::time_point at;
  int percent;
  bool otherThread;
};

struct Pass {
  std::vector<Call> calls;
  Clock::time_point start, end;

  // Where in the pass (0 at its start, 1 at its end) the first value of at
  // least `percent` arrived.
  double ArrivalOf(int percent) const {
    const double whole = std::chrono::duration<double>(end - start).count();
    for (const Call& c : calls)
      if (c.percent >= percent) return std::chrono::duration<double>(c.at - start).count() / whole;
    return 2.0;
  }
};

struct Op {
  const char* name;
  std::function<void(TImageEnProc&, TIEBitmap&)> run;
};

// Records every progress call of one operation with its time and thread.
Pass Record(const Op& op, const TIEBitmap& image, int threads) {
  TPlainImageHost host;
  host.Bitmap().Assign(image);
  TImageEnProc proc(&host);
  proc.Threads = threads;
  Pass pass;
  const std::thread::id caller = std::this_thread::get_id();
  proc.OnProgress = [&](TImageEnProc&, int p) {
    pass.calls.push_back({Clock::now(), p, std::this_thread::get_id() != caller});
  };
  pass.start = Clock::now();
  op.run(proc, host.Bitmap());
  pass.end = Clock::now();
  return pass;
}

// On a large image the progress of every long pass arrives while the pass
// runs, from the calling thread, instead of in one burst after the work.
// This looks only at where the calls fall within the pass's own duration,
// not at how long it takes. (The sharpening is left out: its edge map, most
// of its time, sends nothing, and its sharpening pass has always reported
// block by block.)
TEST(LiveProgress, ArrivesWhileTheWorkRunsOnTheCallingThread) {
  TIEBitmap image;
  test::MakePhotoLike(image, 4000, 3000, 11);
  TIEBitmap unfiltered;
  unfiltered.Assign(image);
  for (int y = 0; y < unfiltered.Height(); ++y)
    for (int x = 0; x < unfiltered.Width(); ++x) unfiltered.Row24(y)[x].g ^= 0x55;
  const Op ops[] = {
      {"gain-offset", [](TImageEnProc& p, TIEBitmap&) { p.AdjustGainOffset(); }},
      {"gray-world", [](TImageEnProc& p, TIEBitmap&) { p.WhiteBalance_GrayWorld(); }},
      {"contrast", [](TImageEnProc& p, TIEBitmap&) { p.Contrast2(0.37); }},
      {"merge", [&](TImageEnProc& p, TIEBitmap&) { p.Merge(unfiltered, 20); }},
      {"enhance", [](TImageEnProc& p, TIEBitmap&) { p.AutoImageEnhance3(0.35, 85); }},
      {"black and white",
       [](TImageEnProc& p, TIEBitmap& bmp) {
         ConvertToBW(bmp, [&](int position) { p.DoProgress(position); }, p.WorkerCount());
       }},
  };
  for (const Op& op : ops)
    for (int threads : {1, 2}) {
      const Pass pass = Record(op, image, threads);
      const std::string name = std::string(op.name) + ", " + std::to_string(threads) + " thread(s)";
      ASSERT_FALSE(pass.calls.empty()) << name;
      int fromWorkers = 0;
      for (const Call& c : pass.calls) fromWorkers += c.otherThread;
      EXPECT_EQ(fromWorkers, 0) << name;
      // Reports sent after the work would all arrive in one burst at the
      // end, within microseconds of a pass that takes a large fraction of a
      // second; here the values 1 to 99 are spread over a visible part of it.
      // Not a larger part: a pass whose statistics come before its reporting
      // pass, slowed by the sanitizers or a busy machine, may send its values
      // in the last few percent of its time and still be live.
      EXPECT_GT(pass.ArrivalOf(99) - pass.ArrivalOf(1), 0.01) << name;
    }
}

}  // namespace
}  // namespace silbrix
