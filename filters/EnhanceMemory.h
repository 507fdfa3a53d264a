#pragma once
// Memory of the adaptive shadow lift made ready ahead of a run. A run on a
// photo takes two planes of floats the size of the bordered image and the
// luma as bytes, a few hundred megabytes for a large photo, and the system
// takes a page fault on the first touch of every page: about a tenth of a
// conversion's time. Where a core has nothing else to do (while the photo is
// decoded), those faults can be taken there instead of inside the run.
#include <cstddef>
#include <cstdint>
#include <memory>

namespace silbrix {

// Columns added on the left and rows at the bottom of the image the lift
// works on.
constexpr int kEnhanceBorder = 8;

struct TEnhanceMemory {
  std::unique_ptr<float[]> planes[2];
  std::unique_ptr<std::uint8_t[]> luma;
  std::size_t planeSize = 0, lumaSize = 0;
};

// Memory for the lift on a width x height image (either way round), every
// page touched. Empty where the size is not positive or the memory is not
// there.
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

// When the pages of fresh memory are asked for: at once, or by the caller
// (PopulateEnhanceMemory) or the first touch, where another thread can take
// the system's time while the work runs.
enum class TPages { Now, Later };

// For the lift: n floats or n bytes from this thread's offer, or fresh
// memory when nothing of that size is on offer.
std::unique_ptr<float[]> TakeEnhancePlane(std::size_t n, TPages pages = TPages::Now);
// Asks the system for every page of the block that it has not provided yet.
void PopulateEnhanceMemory(void* p, std::size_t bytes);
std::unique_ptr<std::uint8_t[]> TakeEnhanceLuma(std::size_t n);
// Whether this thread's offer still holds a plane (for tests).
bool EnhancePlaneOffered();

}  // namespace silbrix
