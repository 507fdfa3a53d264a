#include "update/UpdateCheck.h"

#include <stdexcept>
#include <utility>

namespace silbrix::update {

bool FetchUpdateInfo(const std::string& host, TUpdateResults& results, const THttpsOptions& options) {
  results.InfoFetched = false;
  const THttpsReply reply = HttpsGet(UpdateInfoUrl(host), options);
  // Any non-empty reply counts as fetched, even one that is not INI text;
  // it then simply offers nothing.
  if (reply.body.empty()) return false;
  ReadUpdateInfo(reply.body, results);
  return true;
}

TUpdateCheck::TUpdateCheck(std::string host, THttpsOptions options)
    : host_(std::move(host)), options_(options) {
  options_.abort = &abort_;
}

TUpdateCheck::~TUpdateCheck() {
  abort_ = true;
  if (task_.joinable()) task_.join();
}

void TUpdateCheck::Start(std::function<void()> taskEnded) {
  if (started_) throw std::logic_error("the update check runs once");
  started_ = true;
  task_ = std::thread([this, taskEnded = std::move(taskEnded)] {
    // An error inside the fetch is a fetch that brought nothing; it must
    // not end the program from a background thread.
    try {
      results_.InfoFetched = FetchUpdateInfo(host_, results_, options_);
    } catch (...) {
      results_.InfoFetched = false;
    }
    if (taskEnded) taskEnded();
  });
}

const TUpdateResults& TUpdateCheck::Results() {
  if (task_.joinable()) task_.join();
  return results_;
}

}  // namespace silbrix::update
