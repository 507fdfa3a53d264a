#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/Parallel.h"

namespace silbrix {
namespace {

struct Split {
  int first, last, workers, chunk;
  bool progress;
};

const Split kSplits[] = {
    {0, 1000, 1, 0, false}, {0, 1000, 1, 0, true}, {0, 1000, 2, 0, false}, {0, 1000, 2, 0, true},
    {5, 1005, 3, 7, true},  {0, 1000, 4, 1, true}, {0, 3, 8, 0, true},      {-20, 17, 2, 5, false},
    {0, 1, 2, 0, true},     {7, 7, 2, 0, true},
};

// Every item is handed out exactly once, the worker numbers stay below the
// count used, and progress is heard on the calling thread only, growing to
// the whole range.
TEST(Parallel, EveryItemOnceAndProgressOnTheCallingThread) {
  for (const Split& s : kSplits) {
    const std::string name = std::to_string(s.first) + ".." + std::to_string(s.last) + " workers " +
                             std::to_string(s.workers) + " chunk " + std::to_string(s.chunk);
    const int n = s.last - s.first;
    std::vector<std::atomic<int>> seen(static_cast<std::size_t>(std::max(n, 0)));
    std::atomic<int> badWorker{0};
    std::vector<int> reports;
    bool otherThread = false;
    const std::thread::id caller = std::this_thread::get_id();
    ParallelDone done;
    if (s.progress)
      done = [&](int finished) {
        reports.push_back(finished);
        otherThread |= std::this_thread::get_id() != caller;
      };
    int used = 0;
    const ParallelBody body = [&](int b, int e, int w) {
      for (int i = b; i < e; ++i) ++seen[static_cast<std::size_t>(i - s.first)];
      if (w < 0 || w >= std::max(s.workers, 1)) ++badWorker;
    };
    used = ParallelChunks(s.first, s.last, s.workers, s.chunk, body, done);
    EXPECT_EQ(std::count_if(seen.begin(), seen.end(), [](const std::atomic<int>& c) { return c != 1; }), 0) << name;
    EXPECT_EQ(badWorker, 0) << name;
    EXPECT_LE(used, std::max(s.workers, 1)) << name;
    EXPECT_FALSE(otherThread) << name;
    if (s.progress && n > 0) {
      ASSERT_FALSE(reports.empty()) << name;
      EXPECT_EQ(reports.back(), n) << name;
      EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end())) << name;
      EXPECT_EQ(std::adjacent_find(reports.begin(), reports.end()), reports.end()) << name << ": a report repeated";
    } else {
      EXPECT_TRUE(reports.empty()) << name;
    }
  }
}

// A failing piece (here a failed allocation, the way a worker most often
// fails) reaches the caller as the exception it was, whichever worker ran
// it; no piece is started after the failure has been seen by all workers,
// and the call returns only once every worker has stopped.
TEST(Parallel, AFailingPieceReachesTheCaller) {
  struct Case {
    int workers, failing;
    bool progress;
  };
  const Case cases[] = {{1, 0, false}, {1, 63, true}, {2, 0, false}, {2, 40, true}, {4, 63, true}, {4, 5, false}};
  for (const Case& c : cases) {
    std::atomic<int> running{0}, afterReturn{0};
    std::atomic<bool> returned{false};
    try {
      ParallelChunks(
          0, 64, c.workers, 1,
          [&](int b, int, int) {
            ++running;
            if (b == c.failing) {
              --running;
              throw std::bad_alloc();
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            if (returned) ++afterReturn;
            --running;
          },
          c.progress ? ParallelDone([](int) {}) : ParallelDone{});
      ADD_FAILURE() << "no exception, workers " << c.workers << " failing " << c.failing;
    } catch (const std::bad_alloc&) {
      returned = true;
    }
    EXPECT_EQ(running, 0) << "workers " << c.workers << " failing " << c.failing;
    EXPECT_EQ(afterReturn, 0);
  }
}

// A progress listener that throws stops the work the same way; so does a
// failure of the task beside the main one.
TEST(Parallel, FailuresOfTheListenerAndOfTheSideTaskReachTheCaller) {
  for (int workers : {1, 2, 3}) {
    std::atomic<int> pieces{0};
    EXPECT_THROW(ParallelChunks(
                     0, 1000, workers, 10, [&](int, int, int) { ++pieces; },
                     [](int finished) {
                       if (finished >= 100) throw std::runtime_error("cancelled");
                     }),
                 std::runtime_error)
        << workers;
    if (workers == 1) {
      EXPECT_EQ(pieces, 10);
    }
  }
  EXPECT_THROW(ParallelBeside([] { throw std::runtime_error("side"); }, [] {}), std::runtime_error);
  try {
    ParallelBeside([] { throw std::logic_error("side"); }, [] { throw std::runtime_error("main"); });
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "main");
  }
  int side = 0, main = 0;
  ParallelBeside([&] { side = 1; }, [&] { main = 2; });
  EXPECT_EQ(side + main, 3);
}

TEST(Parallel, EachFinishedReportsEveryItemInOrder) {
  std::vector<int> items;
  ParallelDone done = EachFinished(10, [&](int i) { items.push_back(i); });
  for (int finished : {0, 3, 3, 7, 12}) done(finished);
  std::vector<int> want(12);
  for (int i = 0; i < 12; ++i) want[static_cast<std::size_t>(i)] = 10 + i;
  EXPECT_EQ(items, want);
}

TEST(Parallel, WorkerSetting) {
  EXPECT_GE(DefaultWorkers(), 1);
  EXPECT_EQ(WorkersFor(0), DefaultWorkers());
  EXPECT_EQ(WorkersFor(-3), DefaultWorkers());
  EXPECT_EQ(WorkersFor(5), 5);
}

}  // namespace
}  // namespace silbrix
