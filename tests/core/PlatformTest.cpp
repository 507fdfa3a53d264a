#include <gtest/gtest.h>

#include <filesystem>

#include "core/Platform.h"
#include "core/TIEBitmap.h"

namespace silbrix {
namespace {

// A temporary image file has no name once it is mapped, so a killed process
// leaves nothing in the temporary folder; the data stay usable.
TEST(MappedTempFile, HasNoNameOnceMapped) {
  for (const bool initial : {false, true}) {
    const std::uint8_t bytes[5] = {1, 2, 3, 4, 5};
    platform::MappedTempFile f(sizeof bytes, initial ? bytes : nullptr);
    EXPECT_FALSE(std::filesystem::exists(f.Path())) << f.Path();
    f.Data()[4] = 9;
    EXPECT_EQ(f.Data()[0], initial ? 1 : 0);
    EXPECT_EQ(f.Data()[4], 9);
  }
  TIEBitmap b;
  b.SetMinFileSize(0);
  b.Allocate(64, 64, ie24RGB);
  EXPECT_TRUE(b.IsInFile());
  b.Row24(63)[63] = TRGB{1, 2, 3};
  EXPECT_EQ(b.Row24(63)[63].g, 2);
}

}  // namespace
}  // namespace silbrix
