/*
 * Tests the two environment settings for the update check, the switch that turns the check off and
 * the host the check asks. A scope guard sets or unsets a variable for one case and then restores
 * what was there before.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "app/Settings.h"

namespace silbrix {
namespace {

// Sets an environment variable for one scope and restores it afterwards.
class TScopedEnv {
 public:
  // The old value is saved before the change, and a null value unsets the variable for the scope.
  TScopedEnv(const char* name, const char* value) : name_(name) {
    // The old value is copied into a string because the pointer getenv returns may not survive a
    // later setenv.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  ~TScopedEnv() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  // Only the pointer is kept, so the name must outlive the guard; the tests pass string literals.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(UpdateSettings, NoUpdateCheckSwitchesTheCheckOff) {
  // The check stays on when the variable is unset, empty or "0"; any other value turns it off.
  const std::pair<const char*, bool> cases[] = {
      {nullptr, true}, {"", true}, {"0", true}, {"1", false}, {"yes", false}, {"true", false},
  };
  for (const auto& [value, enabled] : cases) {
    TScopedEnv env("SILBRIX_NO_UPDATE_CHECK", value);
    EXPECT_EQ(UpdateCheckEnabled(), enabled) << (value ? value : "(unset)");
  }
}

TEST(UpdateSettings, MakerHostComesFromTheSetting) {
  // An unset or empty variable falls back to the default host.
  const std::pair<const char*, const char*> cases[] = {
      {nullptr, "www.silbrix.de"}, {"", "www.silbrix.de"}, {"127.0.0.1:8443", "127.0.0.1:8443"},
  };
  for (const auto& [value, host] : cases) {
    TScopedEnv env("SILBRIX_MAKER_HOST", value);
    EXPECT_EQ(MakerHost(), host) << (value ? value : "(unset)");
  }
}

}  // namespace
}  // namespace silbrix
