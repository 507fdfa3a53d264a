#include <gtest/gtest.h>

#include <thread>

#include "TestSupport.h"
#include "core/ImageHost.h"
#include "core/TImageEnProc.h"
#include "filters/EnhanceMemory.h"

namespace silbrix {
namespace {

// Memory made ready for the image's size (either way round) is what the run
// takes, memory of another size is left alone, the pixels are the same
// either way, and nothing stays on offer once the offer is gone.
TEST(EnhanceMemory, RunsTakeOfferedMemoryOfTheirSizeOnly) {
  struct Case {
    const char* name;
    int offerW, offerH;
    bool taken;
  };
  const Case cases[] = {{"same size", 37, 23, true}, {"turned", 23, 37, true}, {"other size", 36, 23, false}};
  for (const auto& c : cases) {
    TPlainImageHost plain, offered;
    test::MakePhotoLike(plain.Bitmap(), 37, 23);
    offered.Bitmap().Assign(plain.Bitmap());
    TImageEnProc(&plain).AutoImageEnhance3(0.35, 85);
    {
      const TEnhanceMemoryOffer offer(MakeEnhanceMemory(c.offerW, c.offerH));
      EXPECT_TRUE(EnhancePlaneOffered()) << c.name;
      // An offer belongs to the thread that made it.
      bool seenElsewhere = true;
      std::thread([&] { seenElsewhere = EnhancePlaneOffered(); }).join();
      EXPECT_FALSE(seenElsewhere) << c.name;
      TImageEnProc(&offered).AutoImageEnhance3(0.35, 85);
      EXPECT_EQ(EnhancePlaneOffered(), !c.taken) << c.name;
    }
    EXPECT_FALSE(EnhancePlaneOffered()) << c.name;
    EXPECT_TRUE(test::SamePixels(plain.Bitmap(), offered.Bitmap())) << c.name;
  }
  EXPECT_EQ(MakeEnhanceMemory(0, 5).planeSize, 0u);
}

}  // namespace
}  // namespace silbrix
