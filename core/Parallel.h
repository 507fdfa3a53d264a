#pragma once
// The one place where work is split over threads. A range of items (rows,
// columns, bands) is cut into pieces that the workers take in turn as they
// become free; the calling thread is one of them. Callers give every item the
// same arithmetic wherever the cuts fall, so results never depend on the
// number of workers.
//
// Progress stays on the calling thread: `done` is called there, and only
// there, with the number of items finished so far, each time that number has
// grown (after each piece the caller finishes itself, and as the other
// workers finish theirs while the caller waits). A window that forwards these
// reports to a progress bar therefore sees them while the work runs, never
// from a worker.
#include <functional>

namespace silbrix {

// Workers to use when the caller does not choose: one per hardware thread.
int DefaultWorkers();
// A worker-thread setting (0: the default) as a count.
inline int WorkersFor(int setting) { return setting > 0 ? setting : DefaultWorkers(); }

using ParallelBody = std::function<void(int begin, int end, int worker)>;
using ParallelDone = std::function<void(int finished)>;

// Calls body(begin, end, worker) on [first, last) cut into pieces of `chunk`
// items (0: a size chosen here, small enough for smooth progress when `done`
// is given), workers numbered from 0 for scratch space of their own. The
// first exception thrown by a piece, or by `done`, stops the handing out of
// further pieces and is rethrown here once every worker has stopped. Returns
// the number of workers used.
int ParallelChunks(int first, int last, int workers, int chunk, const ParallelBody& body,
                   const ParallelDone& done = {});

// The same with pieces of the chosen size and no worker number.
template <class Body>
void ParallelFor(int first, int last, int workers, const Body& body, const ParallelDone& done = {}) {
  ParallelChunks(first, last, workers, 0, [&body](int b, int e, int) { body(b, e); }, done);
}

// Runs side() on a thread of its own while main() runs on the calling thread
// (main may split its own work with ParallelChunks, whose progress then still
// arrives on the calling thread). Waits for both; an exception from either is
// rethrown, main's first.
void ParallelBeside(const std::function<void()>& side, const std::function<void()>& main);

// A `done` that calls report(i) once for every item i from `first` on, in
// order, as the count of finished items grows: the item-by-item progress of a
// plain loop, sent while the pieces finish in any order.
template <class Report>
ParallelDone EachFinished(int first, Report report) {
  return [next = first, first, report](int finished) mutable {
    for (; next < first + finished; ++next) report(next);
  };
}

}  // namespace silbrix
