#pragma once
// Splits a range of lines into contiguous bands, one per worker, and waits
// for all of them. Callers give every line the same arithmetic whichever band
// it falls in, so the result never depends on the number of workers.
#include <algorithm>
#include <atomic>
#include <exception>
#include <thread>
#include <vector>

namespace silbrix {

// Workers to use when a caller does not choose: every core.
inline int DefaultWorkers() {
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : static_cast<int>(n);
}

// Calls body(begin, end) on [first, last) split into at most `workers` bands.
// An exception from a band is rethrown after all bands have finished.
template <class Body>
void ParallelBands(int first, int last, int workers, const Body& body) {
  const int n = last - first;
  if (n <= 0) return;
  workers = std::clamp(workers, 1, n);
  if (workers == 1) {
    body(first, last);
    return;
  }
  std::vector<std::thread> pool;
  std::vector<std::exception_ptr> errors(static_cast<std::size_t>(workers));
  pool.reserve(static_cast<std::size_t>(workers - 1));
  auto run = [&](int w) {
    const int b = first + static_cast<int>(static_cast<long long>(n) * w / workers);
    const int e = first + static_cast<int>(static_cast<long long>(n) * (w + 1) / workers);
    try {
      body(b, e);
    } catch (...) {
      errors[static_cast<std::size_t>(w)] = std::current_exception();
    }
  };
  for (int w = 1; w < workers; ++w) pool.emplace_back(run, w);
  run(0);
  for (auto& t : pool) t.join();
  for (auto& e : errors)
    if (e) std::rethrow_exception(e);
}

// Calls body(begin, end, worker) on [first, last) cut into pieces of `chunk`
// lines, which the workers (numbered from 0, for scratch space of their own)
// take in turn as they become free: on a machine where a worker is held up,
// the others do its share. Callers must give every line the same result
// wherever the cuts fall (as for ParallelBands). Returns the number of
// workers used.
template <class Body>
int ParallelChunks(int first, int last, int workers, int chunk, const Body& body) {
  const int n = last - first;
  if (n <= 0) return 0;
  chunk = std::max(chunk, 1);
  const int pieces = (n - 1) / chunk + 1;
  workers = std::clamp(workers, 1, pieces);
  if (workers == 1) {
    for (int c = 0; c < pieces; ++c) body(first + c * chunk, std::min(last, first + (c + 1) * chunk), 0);
    return 1;
  }
  std::atomic<int> next{0};
  std::vector<std::thread> pool;
  std::vector<std::exception_ptr> errors(static_cast<std::size_t>(workers));
  pool.reserve(static_cast<std::size_t>(workers - 1));
  auto run = [&](int w) {
    try {
      for (int c = next.fetch_add(1); c < pieces; c = next.fetch_add(1))
        body(first + c * chunk, std::min(last, first + (c + 1) * chunk), w);
    } catch (...) {
      errors[static_cast<std::size_t>(w)] = std::current_exception();
      next.store(pieces);
    }
  };
  for (int w = 1; w < workers; ++w) pool.emplace_back(run, w);
  run(0);
  for (auto& t : pool) t.join();
  for (auto& e : errors)
    if (e) std::rethrow_exception(e);
  return workers;
}

}  // namespace silbrix
