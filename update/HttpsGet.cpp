/*
 * Runs one blocking HTTPS GET through libcurl and collects the body into a TTransfer, which the
 * write, progress and TLS-context callbacks share through their user pointer. HttpsGet fills that
 * TTransfer from the options and the test authority, sets the limits on the easy handle, runs the
 * transfer and turns curl's outcome into a THttpsReply. The test authority path sits behind a
 * mutex because a test may set it while a transfer on another thread reads it. GlobalInit has to
 * run before the first curl_easy_init.
 */
#include "update/HttpsGet.h"

#include <curl/curl.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <memory>
#include <mutex>

namespace silbrix::update {

namespace {

std::mutex g_caMutex;
std::string g_extraCa;  // set by tests only

std::string ExtraCa() {
  std::lock_guard lock(g_caMutex);
  return g_extraCa;
}

// Lives on HttpsGet's stack for the whole curl_easy_perform call, so the pointers that the
// callbacks receive stay valid while curl uses them.
struct TTransfer {
  std::string body;
  std::size_t maxBytes = 0;
  bool tooLarge = false;
  const std::atomic<bool>* abort = nullptr;
  std::string caFile;
};

std::size_t WriteBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<TTransfer*>(user);
  const std::size_t n = size * count;
  // With maxBytes 65536, a body of 60000 bytes and a chunk of 8000, 68000 exceeds the cap: nothing
  // is appended, tooLarge is set, and the short return count ends the transfer.
  if (t->body.size() + n > t->maxBytes) {
    t->tooLarge = true;
    return 0;  // makes curl stop with a write error
  }
  t->body.append(data, n);
  return n;
}

int Progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* t = static_cast<const TTransfer*>(user);
  // Curl stops the transfer when this returns nonzero, and it calls this even while no data flows,
  // which bounds how long an abort takes.
  return (t->abort && t->abort->load()) ? 1 : 0;
}

// Adds the test authority to the store curl has already filled with the
// system's authorities; verification itself stays as curl set it up.
CURLcode AddTrustedCa(CURL*, void* sslCtx, void* user) {
  const auto* t = static_cast<const TTransfer*>(user);
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_file(t->caFile.c_str(), "r"), &BIO_free);
  if (!bio) return CURLE_SSL_CACERT_BADFILE;
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslCtx));
  int added = 0;
  // Reads every certificate in the file; a file with none, or with none the store accepts, fails
  // the handshake through CURLE_SSL_CACERT_BADFILE.
  while (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
    if (X509_STORE_add_cert(store, cert) == 1) ++added;
    X509_free(cert);
  }
  return added > 0 ? CURLE_OK : CURLE_SSL_CACERT_BADFILE;
}

void GlobalInit() {
  // curl_global_init is not safe to race with other threads; do it once.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

void SetExtraTrustedCaForTests(const std::string& pemFile) {
  std::lock_guard lock(g_caMutex);
  g_extraCa = pemFile;
}

THttpsReply HttpsGet(const std::string& url, const THttpsOptions& options) {
  GlobalInit();
  THttpsReply reply;
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) {
    reply.error = "cannot start an HTTPS transfer";
    return reply;
  }
  TTransfer t;
  t.maxBytes = options.maxBytes;
  t.abort = options.abort;
  t.caFile = ExtraCa();
  char errorText[CURL_ERROR_SIZE] = {};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, options.maxRedirects);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, options.connectTimeoutMs);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, options.totalTimeoutMs);
  // Rejects a reply whose announced size is over the cap before any body arrives; WriteBody
  // catches replies that announce no size.
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.maxBytes));
  // The fetch goes straight to the maker's server, whatever proxy the
  // environment names.
  curl_easy_setopt(c, CURLOPT_PROXY, "");
  // Curl then uses no signals for its time-outs; signal handlers are process-wide and would reach
  // the user-interface thread too.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);  // runs on a background thread
  curl_easy_setopt(c, CURLOPT_USERAGENT, "Silbrix/3.5");
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &WriteBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &Progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  // With an empty path the callback is never installed, and curl's default authority store stays
  // as it is.
  if (!t.caFile.empty()) {
    curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, &AddTrustedCa);
    curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, &t);
  }
  const CURLcode rc = curl_easy_perform(c);
  // Read even after a failure, so a transfer cut short still reports the last response's status;
  // it stays 0 when no response arrived.
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &reply.status);
  if (rc != CURLE_OK) {
    if (t.tooLarge || rc == CURLE_FILESIZE_EXCEEDED)
      reply.error = "reply larger than " + std::to_string(options.maxBytes) + " bytes";
    else
      reply.error = *errorText ? errorText : curl_easy_strerror(rc);
    return reply;
  }
  reply.ok = true;
  reply.body = std::move(t.body);
  return reply;
}

}  // namespace silbrix::update
