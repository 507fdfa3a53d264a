#pragma once
// A real HTTPS server on 127.0.0.1 for the update check's tests, and the
// certificates it and the client use, made with the openssl tool.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"

typedef struct ssl_ctx_st SSL_CTX;

namespace silbrix::test {

// Certificates made once for a test program: a certificate authority the
// client is told to trust, a server certificate from it for 127.0.0.1, one
// from it for another name, and one from an authority nobody trusts.
class TTestCertificates {
 public:
  TTestCertificates();
  std::string CaFile() const { return dir_.File("ca.pem"); }
  std::string ServerCert() const { return dir_.File("server.pem"); }
  std::string ServerKey() const { return dir_.File("server.key"); }
  std::string WrongNameCert() const { return dir_.File("wrongname.pem"); }
  std::string WrongNameKey() const { return dir_.File("wrongname.key"); }
  std::string RogueCert() const { return dir_.File("rogue-server.pem"); }
  std::string RogueKey() const { return dir_.File("rogue-server.key"); }

 private:
  TempDir dir_;
};

// Answers every request with the same raw response bytes, one connection
// at a time, and notes the path of each request.
class THttpsTestServer {
 public:
  THttpsTestServer(const std::string& certFile, const std::string& keyFile);
  ~THttpsTestServer();
  THttpsTestServer(const THttpsTestServer&) = delete;
  THttpsTestServer& operator=(const THttpsTestServer&) = delete;

  int Port() const { return port_; }
  std::string Host() const { return "127.0.0.1:" + std::to_string(port_); }
  void SetCertificate(const std::string& certFile, const std::string& keyFile);
  void SetResponse(std::string raw);
  std::vector<std::string> TakeRequestPaths();

  // A complete HTTP/1.1 response with a Content-Length.
  static std::string Response(int status, const std::string& body, const std::string& extraHeaders = {});

 private:
  void Serve();
  void Handle(int fd);

  int listen_ = -1;
  int stopPipe_[2] = {-1, -1};
  int port_ = 0;
  std::mutex mutex_;
  std::shared_ptr<SSL_CTX> ctx_;
  std::string response_;
  std::vector<std::string> paths_;
  std::thread thread_;
};

// A port on 127.0.0.1 that accepts connections into its backlog and never
// says a word: a server that hangs.
class TSilentPort {
 public:
  TSilentPort();
  ~TSilentPort();
  std::string Host() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A port on 127.0.0.1 that nothing listens on: connections are refused.
std::string RefusingHost();

}  // namespace silbrix::test
