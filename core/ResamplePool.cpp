/*
 * Runs a fixed set of worker threads that share one indexed batch of tasks with the calling
 * thread. Run publishes a Job that lives on its own stack through job_ and a new generation_, both
 * set under m_, and then takes tasks itself. Woken workers join up to the job's helper count and
 * take task indices from the same atomic counter. The caller waits on idle_ until no worker is
 * active, then clears job_ and rethrows the first exception. runMutex_ allows one Run at a time.
 */
#include "core/ResamplePool.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>

namespace silbrix {

struct ResamplePool::Job {
  const std::function<void(int)>* body = nullptr;
  int count = 0;
  int helpers = 0;  // workers allowed to join
  int joined = 0;   // guarded by m_
  int active = 0;   // guarded by m_
  std::atomic<int> next{0};
  std::atomic<bool> failed{false};
  std::exception_ptr error;  // first failure, guarded by m_
};

ResamplePool& ResamplePool::Instance() {
  // One worker fewer than hardware threads, since the caller works too; a reported count of 0 or 1
  // gives no workers, so Run does all tasks on the calling thread.
  static ResamplePool pool(std::max(1, static_cast<int>(std::thread::hardware_concurrency())) - 1);
  return pool;
}

ResamplePool::ResamplePool(int workers) {
  for (int i = 0; i < workers; ++i) workers_.emplace_back([this] { WorkerLoop(); });
}

ResamplePool::~ResamplePool() {
  {
    std::lock_guard<std::mutex> lk(m_);
    stop_ = true;
  }
  wake_.notify_all();
  for (auto& t : workers_) t.join();
}

namespace {

// Takes tasks until none is left; returns false after a failure.
template <class After>
void Drain(int count, std::atomic<int>& next, std::atomic<bool>& failed, const std::function<void(int)>& body,
           After after) {
  for (;;) {
    // A failure stops further tasks from being taken; tasks already started run to their end.
    if (failed.load(std::memory_order_relaxed)) return;
    const int t = next.fetch_add(1, std::memory_order_relaxed);
    if (t >= count) return;
    body(t);
    after();
  }
}

}  // namespace

void ResamplePool::WorkerLoop() {
  unsigned seen = 0;
  std::unique_lock<std::mutex> lk(m_);
  for (;;) {
    wake_.wait(lk, [&] { return stop_ || (job_ && generation_ != seen); });
    if (stop_) return;
    seen = generation_;
    Job* job = job_;
    // seen is already updated, so a worker past the helper count sleeps until the next job rather
    // than waking again for this one.
    if (job->joined >= job->helpers) continue;
    ++job->joined;
    ++job->active;
    lk.unlock();
    try {
      Drain(job->count, job->next, job->failed, *job->body, [] {});
    } catch (...) {
      std::lock_guard<std::mutex> g(m_);
      if (!job->error) job->error = std::current_exception();
      job->failed = true;
    }
    lk.lock();
    if (--job->active == 0) idle_.notify_all();
  }
}

void ResamplePool::Run(int count, int threads, const std::function<void(int)>& body,
                       const std::function<void()>& tick) {
  if (count <= 0) return;
  std::lock_guard<std::mutex> serial(runMutex_);
  Job job;
  job.body = &body;
  job.count = count;
  // Helpers exclude the caller: threads 4, count 10 and 7 workers give 3 helpers; count 1 gives 0,
  // and then no worker is woken.
  job.helpers = std::clamp(std::min(threads, count) - 1, 0, static_cast<int>(workers_.size()));
  if (job.helpers > 0) {
    {
      std::lock_guard<std::mutex> lk(m_);
      job_ = &job;
      ++generation_;
    }
    wake_.notify_all();
  }
  std::exception_ptr own;
  try {
    Drain(count, job.next, job.failed, body, [&] {
      if (tick) tick();
    });
  } catch (...) {
    own = std::current_exception();
    job.failed = true;
  }
  if (job.helpers > 0) {
    std::unique_lock<std::mutex> lk(m_);
    // The Job lives in this stack frame, so Run must not return while any worker still reads it.
    while (job.active > 0) {
      idle_.wait_for(lk, std::chrono::milliseconds(20));
      if (tick && !own && job.active > 0) {
        lk.unlock();
        try {
          tick();
        } catch (...) {
          // The workers still hold the job: wait for them before leaving.
          own = std::current_exception();
          job.failed = true;
        }
        lk.lock();
      }
    }
    // Workers that wake from now on find no job and go back to sleep.
    job_ = nullptr;
    if (!own) own = job.error;
  }
  if (own) std::rethrow_exception(own);
}

}  // namespace silbrix
