// Rendered documents run through RunConfined: its result, the failures it
// passes on and the limits that stop a runaway renderer.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "core/Platform.h"

#if defined(__SANITIZE_ADDRESS__)
#define SILBRIX_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SILBRIX_TEST_ASAN 1
#endif
#endif
#ifndef SILBRIX_TEST_ASAN
#define SILBRIX_TEST_ASAN 0
#endif

namespace silbrix::platform {
namespace {

std::string FailureOf(const std::function<std::vector<std::uint8_t>()>& work, int seconds, std::uint64_t bytes) {
  try {
    RunConfined(work, seconds, bytes);
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "no failure";
}

TEST(RunConfined, ReturnsTheResultOrTheReasonItFailed) {
  const std::vector<std::uint8_t> big(3 << 20, 7);
  EXPECT_EQ(RunConfined([&] { return big; }, 5, 0), big) << "more than a pipe holds at once";
  EXPECT_TRUE(RunConfined([] { return std::vector<std::uint8_t>{}; }, 5, 0).empty());
  EXPECT_EQ(FailureOf([]() -> std::vector<std::uint8_t> { throw std::runtime_error("page 1 is damaged"); }, 5, 0),
            "page 1 is damaged");
  // A loop that never ends stops at the processor-time limit.
  EXPECT_NE(FailureOf(
                [] {
                  volatile std::uint64_t n = 0;
                  for (;;) n = n + 1;
                  return std::vector<std::uint8_t>{};
                },
                1, 0)
                .find("took longer than 1 s"),
            std::string::npos);
  // Memory beyond the allowance fails inside the child, not in the caller.
  const std::string memory = FailureOf(
      [] {
        std::vector<std::vector<std::uint8_t>> hog;
        for (int i = 0; i < 64; ++i) hog.emplace_back(std::size_t{64} << 20, 1);
        return hog.back();
      },
      5, std::uint64_t{256} << 20);
#if SILBRIX_TEST_ASAN
  // AddressSanitizer's allocator ends the child itself when the limit is hit,
  // before our handler can name it; what matters stays: the child failed and
  // the caller lives on with a reason.
  EXPECT_NE(memory, "no failure");
#else
  EXPECT_NE(memory.find("more than 256 MB"), std::string::npos) << memory;
#endif
}

}  // namespace
}  // namespace silbrix::platform
