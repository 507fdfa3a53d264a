#pragma once
// Memory of the adaptive shadow lift made ready ahead of a run. A run on a
// photo takes two planes of floats the size of the bordered image and the
// luma as bytes, a few hundred megabytes for a large photo, and the system
// takes a page fault on the first touch of every page: about a tenth of a
// conversion's time. Where a core has nothing else to do (while the photo is
// decoded), those faults can be taken there instead of inside the run.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace silbrix {

// Columns added on the left and rows at the bottom of the image the lift
// works on.
constexpr int kEnhanceBorder = 8;

struct TEnhanceMemory {
  std::unique_ptr<float[]> planes[2];
  std::unique_ptr<std::uint8_t[]> luma;
  std::size_t planeSize = 0, lumaSize = 0;
};

// When the pages of fresh memory are asked for: at once, or by the caller
// (PopulateEnhanceMemory, TPagesAhead) or the first touch, where another
// thread can take the system's time while the work runs.
enum class TPages { Now, Later };

// Memory for the lift on a width x height image (either way round), its
// pages not asked for yet (see TPagesAhead). Empty where the size is not
// positive or the memory is not there.
TEnhanceMemory MakeEnhanceMemory(int width, int height);

// Offers memory to the runs of the lift on this thread while it lives; a run
// takes what fits its size, and what is left goes when the offer does.
class TEnhanceMemoryOffer {
 public:
  explicit TEnhanceMemoryOffer(TEnhanceMemory memory);
  ~TEnhanceMemoryOffer();
  TEnhanceMemoryOffer(const TEnhanceMemoryOffer&) = delete;
  TEnhanceMemoryOffer& operator=(const TEnhanceMemoryOffer&) = delete;
};

// For the lift: n floats or n bytes from this thread's offer, or fresh
// memory when nothing of that size is on offer.
std::unique_ptr<float[]> TakeEnhancePlane(std::size_t n, TPages pages = TPages::Now);
// Asks the system for every page of the block that it has not provided yet.
void PopulateEnhanceMemory(void* p, std::size_t bytes);
std::unique_ptr<std::uint8_t[]> TakeEnhanceLuma(std::size_t n);

// Pages of new memory asked for piece by piece by whichever thread has a
// moment, in the order the blocks were added.
class TPagesAhead {
 public:
  void Add(void* p, std::size_t bytes);
  // Adds every block of `memory`.
  void Add(const TEnhanceMemory& memory);
  // Asks for the pages of the next piece; false once every piece has been
  // taken.
  bool Step();

 private:
  std::vector<std::pair<char*, std::size_t>> blocks_;
  std::size_t total_ = 0;
  std::atomic<std::size_t> next_{0};
  std::atomic<bool> done_{false};
};
// Whether this thread's offer still holds a plane (for tests).
bool EnhancePlaneOffered();

}  // namespace silbrix
