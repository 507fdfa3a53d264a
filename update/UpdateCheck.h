#pragma once
// The background half of the update check: one task that fetches the
// information file and fills the shared results, and tells its owner when
// it has ended. Whoever runs the completion handler reads the results
// through Results(), which first waits for the task, so the handler never
// sees a half-written value.
#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "update/HttpsGet.h"
#include "update/UpdateInfo.h"

namespace silbrix::update {

// The background step: fetches the information file from `host` and, for a
// non-empty reply, reads it into `results`. True when the reply was
// non-empty. A failed transfer counts as an empty reply.
bool FetchUpdateInfo(const std::string& host, TUpdateResults& results, const THttpsOptions& options = {});

class TUpdateCheck {
 public:
  explicit TUpdateCheck(std::string host, THttpsOptions options = {});
  // Stops a transfer still running and waits for the task to end.
  ~TUpdateCheck();
  TUpdateCheck(const TUpdateCheck&) = delete;
  TUpdateCheck& operator=(const TUpdateCheck&) = delete;

  // Starts the task and returns at once. `taskEnded` is called on the
  // task's thread as the very last thing it does; it must only hand the
  // news on (post a message to the user-interface thread), not read the
  // results. Start runs at most once per object.
  void Start(std::function<void()> taskEnded);

  // Waits for the task to end and gives its results.
  const TUpdateResults& Results();
  const std::string& Host() const { return host_; }

 private:
  std::string host_;
  THttpsOptions options_;
  std::atomic<bool> abort_{false};
  TUpdateResults results_;
  bool started_ = false;
  std::thread task_;
};

}  // namespace silbrix::update
