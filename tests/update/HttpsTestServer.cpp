/*
 * Makes test certificates with the openssl command-line tool and runs a small HTTPS server on the
 * loopback address. The server's one thread polls the listening socket and a stop pipe, then
 * handles each connection fully before it accepts the next. The context and the reply are copied
 * under the mutex for each connection, so a test may swap the certificate or the reply between
 * checks without disturbing a handshake already under way. Each request's path is saved under the
 * mutex until TakeRequestPaths hands it over. TSilentPort and RefusingHost provide a port that
 * accepts connections but never speaks, and one that nothing listens on.
 */
#include "HttpsTestServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <stdexcept>
#include <utility>

namespace silbrix::test {

namespace {

void Openssl(const std::string& args) {
  // A non-zero exit status is turned into an exception that carries the tool's error output.
  const RunResult r = Run("openssl " + args);
  if (r.status != 0) throw std::runtime_error("openssl " + args + " failed: " + r.err);
}

// The zeroed address leaves the port at 0, so the kernel picks a free loopback port, and
// getsockname reads back which one.
int Bound(int* port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    throw std::runtime_error("bind failed");
  }
  *port = ntohs(addr.sin_port);
  return fd;
}

std::shared_ptr<SSL_CTX> ServerContext(const std::string& certFile, const std::string& keyFile) {
  // Held by shared_ptr so a connection in progress keeps its context alive while SetCertificate
  // swaps in another.
  std::shared_ptr<SSL_CTX> ctx(SSL_CTX_new(TLS_server_method()), &SSL_CTX_free);
  if (!ctx || SSL_CTX_use_certificate_chain_file(ctx.get(), certFile.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx.get(), keyFile.c_str(), SSL_FILETYPE_PEM) != 1)
    throw std::runtime_error("cannot load " + certFile);
  return ctx;
}

}  // namespace

TTestCertificates::TTestCertificates() {
  const std::string d = dir_.Path() + "/";
  // Every key is a P-256 key, and -nodes writes it without a passphrase so no prompt ever blocks.
  const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
  const auto ca = [&](const std::string& name, const std::string& cn) {
    // Each authority is self-signed and marked as a CA that may sign certificates, so the client
    // can accept its certificates as issuers.
    Openssl("req -x509" + ec + " -days 3 -keyout " + Quote(d + name + ".key") + " -out " + Quote(d + name + ".pem") +
            " -subj " + Quote("/CN=" + cn) + " -addext basicConstraints=critical,CA:TRUE" +
            " -addext keyUsage=critical,keyCertSign,cRLSign");
  };
  const auto server = [&](const std::string& name, const std::string& caName, const std::string& san) {
    // The subjectAltName written here is what the client's host-name check compares against; the
    // common name is the same for all three.
    WriteFile(d + name + ".ext", "basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\nsubjectAltName=" + san + "\n");
    Openssl("req" + ec + " -keyout " + Quote(d + name + ".key") + " -out " + Quote(d + name + ".csr") +
            " -subj /CN=server");
    // -CAcreateserial creates the authority's serial file the first time that authority signs.
    Openssl("x509 -req -days 3 -in " + Quote(d + name + ".csr") + " -CA " + Quote(d + caName + ".pem") + " -CAkey " +
            Quote(d + caName + ".key") + " -CAcreateserial -out " + Quote(d + name + ".pem") + " -extfile " +
            Quote(d + name + ".ext"));
  };
  ca("ca", "Silbrix Test CA");
  ca("rogue", "Rogue CA");
  server("server", "ca", "IP:127.0.0.1,DNS:localhost");
  server("wrongname", "ca", "DNS:other.example");
  server("rogue-server", "rogue", "IP:127.0.0.1,DNS:localhost");
}

THttpsTestServer::THttpsTestServer(const std::string& certFile, const std::string& keyFile)
    : ctx_(ServerContext(certFile, keyFile)) {
  // A client that hangs up mid-reply (the size cap) must not kill the test
  // program with SIGPIPE.
  ::signal(SIGPIPE, SIG_IGN);
  listen_ = Bound(&port_);
  // The stop pipe lets the destructor wake the thread's poll.
  if (::listen(listen_, 16) != 0 || ::pipe2(stopPipe_, O_CLOEXEC) != 0) throw std::runtime_error("listen failed");
  // The thread is started last, once the socket and the pipe both exist.
  thread_ = std::thread([this] { Serve(); });
}

THttpsTestServer::~THttpsTestServer() {
  const char stop = 1;
  (void)!::write(stopPipe_[1], &stop, 1);
  thread_.join();
  ::close(stopPipe_[0]);
  ::close(stopPipe_[1]);
  ::close(listen_);
}

void THttpsTestServer::SetCertificate(const std::string& certFile, const std::string& keyFile) {
  // The files are loaded before the lock is taken, so a failure throws and leaves the old context
  // in use; the new one applies from the next connection.
  auto ctx = ServerContext(certFile, keyFile);
  std::lock_guard lock(mutex_);
  ctx_ = std::move(ctx);
}

void THttpsTestServer::SetResponse(std::string raw) {
  std::lock_guard lock(mutex_);
  response_ = std::move(raw);
}

std::vector<std::string> THttpsTestServer::TakeRequestPaths() {
  std::lock_guard lock(mutex_);
  // Returns the paths so far and leaves the list empty.
  return std::exchange(paths_, {});
}

std::string THttpsTestServer::Response(int status, const std::string& body, const std::string& extraHeaders) {
  // The body length goes into Content-Length, so "ab" gives "Content-Length: 2"; each extra header
  // must end in CRLF because the blank line comes right after.
  return "HTTP/1.1 " + std::to_string(status) + " Status\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n" + extraHeaders + "\r\n" + body;
}

void THttpsTestServer::Serve() {
  for (;;) {
    pollfd fds[2] = {{listen_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
    // A failed poll, for example one a signal interrupted, is simply retried.
    if (::poll(fds, 2, -1) < 0) continue;
    // Stopping is checked before accepting, so a pending connection is dropped at shutdown.
    if (fds[1].revents) return;
    const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    Handle(fd);
    ::close(fd);
  }
}

void THttpsTestServer::Handle(int fd) {
  // A client that stops talking must not stall the server for the next case.
  timeval tv{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  // Copied under the lock, so the handshake and the reply use one consistent pair even if a test
  // changes them meanwhile.
  std::shared_ptr<SSL_CTX> ctx;
  std::string response;
  {
    std::lock_guard lock(mutex_);
    ctx = ctx_;
    response = response_;
  }
  std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(ctx.get()), &SSL_free);
  SSL_set_fd(ssl.get(), fd);
  if (SSL_accept(ssl.get()) != 1) {
    ERR_clear_error();  // the client refused our certificate, as some cases want
    return;
  }
  std::string request;
  char buf[4096];
  // Reads only until the blank line that ends the headers; any request body is ignored.
  while (request.find("\r\n\r\n") == std::string::npos) {
    const int n = SSL_read(ssl.get(), buf, sizeof buf);
    if (n <= 0) break;
    request.append(buf, static_cast<std::size_t>(n));
  }
  // A client may complete the handshake and only then find the certificate
  // wrong (a host-name mismatch); it hangs up without asking for anything.
  if (request.find("\r\n\r\n") == std::string::npos) return;
  // For "GET /info2/silbrix.info HTTP/1.1" the text between the two spaces, "/info2/silbrix.info",
  // is recorded; a request without both spaces is recorded whole.
  const std::size_t a = request.find(' '), b = request.find(' ', a + 1);
  {
    std::lock_guard lock(mutex_);
    paths_.push_back(a == std::string::npos || b == std::string::npos ? request : request.substr(a + 1, b - a - 1));
  }
  // SSL_write may send only part of the data, so the loop continues from `done` until all is sent
  // or the write fails.
  for (std::size_t done = 0; done < response.size();) {
    const int n = SSL_write(ssl.get(), response.data() + done, static_cast<int>(response.size() - done));
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  SSL_shutdown(ssl.get());
  // Clears OpenSSL's thread-local error queue so errors from this connection do not show up on the
  // next one.
  ERR_clear_error();
}

// Listens but never accepts, so the kernel completes connections into the backlog and the client
// then waits for a TLS handshake that never comes.
TSilentPort::TSilentPort() {
  fd_ = Bound(&port_);
  if (::listen(fd_, 16) != 0) throw std::runtime_error("listen failed");
}

TSilentPort::~TSilentPort() { ::close(fd_); }

// Binding picks a free port, and closing it again leaves nothing listening there, so a connection
// attempt is refused.
std::string RefusingHost() {
  int port = 0;
  ::close(Bound(&port));
  return "127.0.0.1:" + std::to_string(port);
}

}  // namespace silbrix::test
