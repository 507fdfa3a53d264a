#include "filters/EnhanceMemory.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <utility>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace silbrix {

namespace {

// Asks the system for the pages of a new block a few megabytes at a time:
// one call instead of a fault on the first touch of each page, less than
// half the system's time here. Each call holds the process's map of memory
// for reading, which stops any other thread from mapping a new block (the
// decoder its image) until it returns, so the calls are kept short. Where
// it cannot, the pages come one fault at a time as before.
void Populate(void* p, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
  constexpr std::uintptr_t kPiece = 4u << 20;
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto from = (reinterpret_cast<std::uintptr_t>(p) + page - 1) / page * page;
  const auto to = (reinterpret_cast<std::uintptr_t>(p) + bytes) / page * page;
  for (auto at = from; at < to; at += kPiece)
    madvise(reinterpret_cast<void*>(at), std::min(kPiece, to - at), MADV_POPULATE_WRITE);
#else
  (void)p;
  (void)bytes;
#endif
}

template <class T>
std::unique_ptr<T[]> Fresh(std::size_t n, TPages pages = TPages::Now) {
  std::unique_ptr<T[]> p(new T[n]);
  if (pages == TPages::Now) Populate(p.get(), n * sizeof(T));
  return p;
}

// One offer a thread: the run that takes from it is on the thread that
// made the offer, and batch workers each have their own.
thread_local TEnhanceMemory* offered = nullptr;

}  // namespace

TEnhanceMemory MakeEnhanceMemory(int width, int height) {
  TEnhanceMemory m;
  if (width <= 0 || height <= 0) return m;
  try {
    m.planeSize = static_cast<std::size_t>(width + kEnhanceBorder) * static_cast<std::size_t>(height + kEnhanceBorder);
    m.lumaSize = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    m.planes[0] = Fresh<float>(m.planeSize, TPages::Later);
    m.planes[1] = Fresh<float>(m.planeSize, TPages::Later);
    m.luma = Fresh<std::uint8_t>(m.lumaSize, TPages::Later);
  } catch (const std::bad_alloc&) {
    // Not having it ready is no error: the run asks again, and fails there
    // with the message it always gave.
    return TEnhanceMemory{};
  }
  return m;
}

TEnhanceMemoryOffer::TEnhanceMemoryOffer(TEnhanceMemory memory) {
  delete offered;
  offered = new TEnhanceMemory(std::move(memory));
}

TEnhanceMemoryOffer::~TEnhanceMemoryOffer() {
  delete offered;
  offered = nullptr;
}

std::unique_ptr<float[]> TakeEnhancePlane(std::size_t n, TPages pages) {
  if (offered && offered->planeSize == n)
    for (auto& p : offered->planes)
      if (p) return std::move(p);
  return Fresh<float>(n, pages);
}

void PopulateEnhanceMemory(void* p, std::size_t bytes) { Populate(p, bytes); }

std::unique_ptr<std::uint8_t[]> TakeEnhanceLuma(std::size_t n) {
  if (offered && offered->lumaSize == n && offered->luma) return std::move(offered->luma);
  return Fresh<std::uint8_t>(n);
}

void TPagesAhead::Add(void* p, std::size_t bytes) {
  if (!p || bytes == 0) return;
  blocks_.push_back({static_cast<char*>(p), bytes});
  total_ += bytes;
}

void TPagesAhead::Add(const TEnhanceMemory& memory) {
  for (const auto& plane : memory.planes) Add(plane.get(), memory.planeSize * sizeof(float));
  Add(memory.luma.get(), memory.lumaSize);
}

bool TPagesAhead::Step() {
  constexpr std::size_t kPiece = 4u << 20;
  if (done_.load(std::memory_order_relaxed)) return false;
  std::size_t at = next_.fetch_add(kPiece);
  if (at >= total_) {
    done_.store(true, std::memory_order_relaxed);
    return false;
  }
  std::size_t n = std::min(kPiece, total_ - at);
  for (const auto& [p, bytes] : blocks_) {
    if (at < bytes) {
      const std::size_t here = std::min(n, bytes - at);
      Populate(p + at, here);
      n -= here;
      at = 0;
      if (n == 0) break;
    } else {
      at -= bytes;
    }
  }
  return true;
}

bool EnhancePlaneOffered() { return offered && (offered->planes[0] || offered->planes[1]); }

}  // namespace silbrix
