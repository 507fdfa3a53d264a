#include "core/Parallel.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace silbrix {

int DefaultWorkers() {
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : static_cast<int>(n);
}

namespace {

// With a progress listener, pieces of at most 1/64 of the range keep the
// reports a percent or two apart; without one, a few pieces per worker are
// enough to even out a worker that is held up.
int ChosenChunk(int n, int workers, bool progress) {
  const int pieces = progress ? 64 : (workers <= 1 ? 1 : 4 * workers);
  return static_cast<int>((static_cast<long long>(n) + pieces - 1) / pieces);
}

struct Shared {
  std::atomic<int> next{0};
  std::mutex m;
  std::condition_variable changed;
  int finished = 0;      // items, guarded by m
  int running = 0;       // workers other than the caller, guarded by m
  std::exception_ptr error;  // the first failure, guarded by m

  void Fail(std::exception_ptr e, int pieces) {
    {
      const std::lock_guard<std::mutex> lock(m);
      if (!error) error = std::move(e);
    }
    next.store(pieces);
  }
};

}  // namespace

int ParallelChunks(int first, int last, int workers, int chunk, const ParallelBody& body, const ParallelDone& done) {
  const long long n = static_cast<long long>(last) - first;
  if (n <= 0) return 0;
  if (chunk <= 0) chunk = ChosenChunk(static_cast<int>(n), workers, static_cast<bool>(done));
  const int pieces = static_cast<int>((n - 1) / chunk + 1);
  auto begin = [&](int c) { return static_cast<int>(first + static_cast<long long>(c) * chunk); };
  auto end = [&](int c) { return static_cast<int>(std::min<long long>(last, first + static_cast<long long>(c + 1) * chunk)); };
  workers = std::clamp(workers, 1, pieces);
  if (workers == 1) {
    for (int c = 0; c < pieces; ++c) {
      body(begin(c), end(c), 0);
      if (done) done(end(c) - first);
    }
    return 1;
  }

  Shared s;
  s.running = workers - 1;
  auto take = [&](int w, bool caller) {
    for (int c = s.next.fetch_add(1); c < pieces; c = s.next.fetch_add(1)) {
      body(begin(c), end(c), w);
      {
        const std::lock_guard<std::mutex> lock(s.m);
        s.finished += end(c) - begin(c);
      }
      if (caller) return true;  // back to the caller to report
      if (done) s.changed.notify_one();
    }
    return false;
  };
  std::vector<std::thread> pool;
  pool.reserve(static_cast<std::size_t>(workers - 1));
  for (int w = 1; w < workers; ++w) {
    auto run = [&, w] {
      try {
        take(w, false);
      } catch (...) {
        s.Fail(std::current_exception(), pieces);
      }
      {
        const std::lock_guard<std::mutex> lock(s.m);
        --s.running;
      }
      s.changed.notify_one();
    };
    try {
      pool.emplace_back(run);
    } catch (...) {
      // No thread to be had: the ones started and the caller do the rest.
      const std::lock_guard<std::mutex> lock(s.m);
      s.running -= workers - w;
      break;
    }
  }

  // The caller works like any worker and reports after each of its pieces;
  // once none is left it waits for the others, reporting as they finish.
  int reported = 0;
  auto report = [&](std::unique_lock<std::mutex>& lock) {
    if (!done || s.error || s.finished == reported) return;
    reported = s.finished;
    lock.unlock();
    try {
      done(reported);
    } catch (...) {
      s.Fail(std::current_exception(), pieces);
    }
    lock.lock();
  };
  try {
    while (take(0, true)) {
      std::unique_lock<std::mutex> lock(s.m);
      report(lock);
    }
  } catch (...) {
    s.Fail(std::current_exception(), pieces);
  }
  {
    std::unique_lock<std::mutex> lock(s.m);
    for (;;) {
      report(lock);
      if (s.running == 0) break;
      s.changed.wait(lock, [&] { return s.running == 0 || (done && !s.error && s.finished != reported); });
    }
  }
  for (auto& t : pool) t.join();
  if (s.error) std::rethrow_exception(s.error);
  return workers;
}

void ParallelBeside(const std::function<void()>& side, const std::function<void()>& main) {
  std::exception_ptr sideError, mainError;
  std::thread helper([&] {
    try {
      side();
    } catch (...) {
      sideError = std::current_exception();
    }
  });
  try {
    main();
  } catch (...) {
    mainError = std::current_exception();
  }
  helper.join();
  if (mainError) std::rethrow_exception(mainError);
  if (sideError) std::rethrow_exception(sideError);
}

}  // namespace silbrix
