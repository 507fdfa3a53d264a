#pragma once
// One HTTPS GET with the limits a small information file needs: certificates
// and host names verified, https only (redirects too), a few redirects at
// most, connect and total time-outs of seconds, and a cap on the reply.
#include <atomic>
#include <cstddef>
#include <string>

namespace silbrix::update {

struct THttpsOptions {
  long connectTimeoutMs = 5000;
  long totalTimeoutMs = 10000;
  std::size_t maxBytes = 64 * 1024;
  long maxRedirects = 3;
  // When it turns true the transfer stops within about a second; lets a
  // closing window end the check without waiting for the time-out.
  const std::atomic<bool>* abort = nullptr;
};

struct THttpsReply {
  bool ok = false;     // a complete reply arrived (whatever its HTTP status)
  long status = 0;     // HTTP status of the last response
  std::string body;    // empty unless ok
  std::string error;   // why not ok, for logs and tests
};

// Never throws; failures come back with ok false. The reply of an HTTP
// error status still counts as a reply: servers answer with a page then.
THttpsReply HttpsGet(const std::string& url, const THttpsOptions& options = {});

// Tests only: trusts the certificates of this PEM file in addition to the
// system's authorities, so a test server with a certificate authority of
// its own can be reached. It adds trust and never turns verification off;
// an empty path removes it. Nothing in the program calls it.
void SetExtraTrustedCaForTests(const std::string& pemFile);

}  // namespace silbrix::update
