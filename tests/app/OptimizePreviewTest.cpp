#include <gtest/gtest.h>

#include "app/OptimizePreview.h"

namespace silbrix {
namespace {

struct PreviewCase {
  int W, H;
  int w, h;
};

TEST(PreviewSize, LongerSideBecomes400OtherTruncated) {
  const PreviewCase cases[] = {
      {3000, 2000, 400, 266},  // 800000 div 3000 = 266.67 truncated
      {2000, 3000, 266, 400},
      {1000, 1000, 400, 400},  // square: the height is the 400 side
      {200, 100, 400, 200},    // small images are enlarged
      {1000, 2, 400, 2},       // 800 div 1000 = 0: the source's height
      {2, 1000, 2, 400},
      {401, 1, 400, 1},
      {6000, 4000, 400, 266},
      {4000, 6000, 266, 400},
      {1, 1, 400, 400},
      {999, 998, 400, 399},    // 399200 div 999 = 399.6
      {400, 400, 400, 400},
  };
  for (const auto& c : cases) {
    const TPreviewSize s = PreviewSize(c.W, c.H);
    EXPECT_EQ(s.width, c.w) << c.W << " x " << c.H;
    EXPECT_EQ(s.height, c.h) << c.W << " x " << c.H;
  }
}

}  // namespace
}  // namespace silbrix
