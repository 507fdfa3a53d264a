#pragma once
// The worker threads of the kernel resampler's row pass: created once, on
// first use, and shared by every call.
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace silbrix {

class ResamplePool {
 public:
  static ResamplePool& Instance();
  ~ResamplePool();
  ResamplePool(const ResamplePool&) = delete;
  ResamplePool& operator=(const ResamplePool&) = delete;

  // Threads that can work on one call, the calling thread included.
  int MaxThreads() const { return static_cast<int>(workers_.size()) + 1; }

  // Runs body(task) for every task in [0, count) on up to `threads` threads,
  // the calling thread among them, and returns when all are done. `tick`
  // runs on the calling thread only: after each task it finished itself and
  // periodically while it waits for the others. The first exception thrown
  // by a task is rethrown here.
  void Run(int count, int threads, const std::function<void(int)>& body, const std::function<void()>& tick);

 private:
  struct Job;
  explicit ResamplePool(int workers);
  void WorkerLoop();

  std::vector<std::thread> workers_;
  std::mutex runMutex_;  // one call at a time
  std::mutex m_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  Job* job_ = nullptr;
  unsigned generation_ = 0;
  bool stop_ = false;
};

}  // namespace silbrix
