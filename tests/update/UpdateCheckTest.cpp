/*
 * Tests the update check without a window. Each case runs TUpdateCheck against the real HTTPS test
 * server, then the completion plan on the test thread. A fake interface records each open,
 * question and message as text, and the case compares that log. One server and one certificate set
 * serve the whole suite; SetUp puts back the trusted server certificate and an empty request log
 * before each test.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>

#include "FakeUpdateUi.h"
#include "HttpsTestServer.h"
#include "update/HttpsGet.h"
#include "update/UpdateCheck.h"
#include "update/UpdateCompletion.h"

namespace silbrix::update {
namespace {

using test::THttpsTestServer;
using Events = std::vector<std::string>;
// The exact event the fake records when the update question is asked.
const std::string kAsk = std::string("ask ") + kUpdateQuestion;

// The event logged when the host cannot be reached; its text comes from ConnectionMessage for that
// host.
std::string NoConnection(const std::string& host) { return "message " + ConnectionMessage(host); }

// A 200 reply whose Content-Length matches the body.
std::string Ok(const std::string& body) { return THttpsTestServer::Response(200, body); }

// Short time-outs keep the cases that wait for one quick; the defaults are
// used where a case does not wait.
THttpsOptions Quick() {
  THttpsOptions o;
  o.connectTimeoutMs = 1500;
  // A hung connection gives up after 1.5 s and any fetch after 3 s.
  o.totalTimeoutMs = 3000;
  return o;
}

class UpdateCheck : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Static and raw so they live from the first test of the suite to the last and are shared by
    // all.
    certs_ = new test::TTestCertificates;
    server_ = new THttpsTestServer(certs_->ServerCert(), certs_->ServerKey());
  }
  static void TearDownTestSuite() {
    delete server_;
    delete certs_;
  }
  void SetUp() override {
    SetExtraTrustedCaForTests(certs_->CaFile());
    // Tests may switch the certificate or the trust, so both are set back here and the old request
    // paths thrown away.
    server_->SetCertificate(certs_->ServerCert(), certs_->ServerKey());
    server_->TakeRequestPaths();
  }
  void TearDown() override { SetExtraTrustedCaForTests({}); }

  // Runs one whole check against `host` the way the window does: start the
  // task, wait for its end to be reported, then run the completion handler
  // on this thread.
  static Events Check(const std::string& host, bool showNews, bool answer, bool& messageShown,
                      const THttpsOptions& options = {}) {
    // Set to run the check against `host` with the given options.
    TUpdateCheck check(host, options);
    std::promise<void> ended;
    check.Start([&ended] { ended.set_value(); });
    // Only a guard against a hang; the fetch itself is bounded by its
    // time-outs.
    if (ended.get_future().wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      ADD_FAILURE() << "the check did not end";
      return {};
    }
    test::TFakeUpdateUi ui;
    ui.answer = answer;
    // `messageShown` is passed by reference, so the caller can carry it from one check to the next
    // and see the connection message only once.
    RunCompletion(PlanCompletion(check.Results(), showNews, check.Host(), messageShown), ui);
    return ui.events;
  }

  static test::TTestCertificates* certs_;
  static THttpsTestServer* server_;
};

test::TTestCertificates* UpdateCheck::certs_ = nullptr;
THttpsTestServer* UpdateCheck::server_ = nullptr;

TEST_F(UpdateCheck, ActsOnTheServersInformation) {
  struct Case {
    const char* name;
    std::string response;
    bool answer;
    Events expected;
  };
  // Each expected log follows the case's reply and answer, from nothing at all to the news, the
  // question and the download.
  const std::string host = server_->Host();
  const Case cases[] = {
      {"build 3500", Ok("[NEWS]\r\nBuild=3500\r\nUrl=https://dl.example/\r\n"), true, {}},
      {"build 3501, Yes", Ok("[NEWS]\r\nBuild=3501\r\nUrl=https://dl.example/\r\n"), true,
       {kAsk, "open https://dl.example/"}},
      {"build 3501, No", Ok("[NEWS]\r\nBuild=3501\r\nUrl=https://dl.example/\r\n"), false, {kAsk}},
      {"news only", Ok("[NEWS]\nBuild=0\nNewsUrl=https://news.example/\n"), true, {"open https://news.example/"}},
      {"news and build", Ok("[NEWS]\nBuild=3600\nUrl=https://dl.example/\nNewsUrl=https://news.example/\n"), true,
       {"open https://news.example/", kAsk, "open https://dl.example/"}},
      {"letter case", Ok("[news]\nBUILD=3600\nuRL=https://dl.example/\nnewsURL=https://news.example/\n"), true,
       {"open https://news.example/", kAsk, "open https://dl.example/"}},
      {"build not a number", Ok("[NEWS]\nBuild=3.6 beta\nUrl=https://dl.example/\n"), true, {}},
      {"HTML error page",
       THttpsTestServer::Response(404, "<html><body><h1>Not Found</h1></body></html>", "Content-Type: text/html\r\n"),
       true, {}},
      {"no NEWS section", Ok("Build=4000\n"), true, {}},
      {"hostile addresses",
       Ok("[NEWS]\nBuild=3600\nUrl=file:///etc/passwd\nNewsUrl=javascript:alert(document.cookie)\n"), true, {kAsk}},
      {"program and relative paths", Ok("[NEWS]\nBuild=3600\nUrl=/usr/bin/xterm\nNewsUrl=../news.html\n"), true,
       {kAsk}},
      {"empty reply", Ok(""), true, {NoConnection(host)}},
      {"reply past the cap", Ok("[NEWS]\nBuild=3600\n" + std::string(100 * 1024, ';')), true, {NoConnection(host)}},
      {"endless redirects",
       THttpsTestServer::Response(302, "", "Location: https://" + host + "/info2/silbrix.info\r\n"), true,
       {NoConnection(host)}},
      {"redirect to plain http",
       THttpsTestServer::Response(302, "", "Location: http://" + host + "/info2/silbrix.info\r\n"), true,
       {NoConnection(host)}},
  };
  // The flag starts false for each case, so every case may show its connection message.
  for (const Case& c : cases) {
    server_->SetResponse(c.response);
    bool shown = false;
    EXPECT_EQ(Check(host, true, c.answer, shown), c.expected) << c.name;
  }
}

TEST_F(UpdateCheck, AsksForTheInformationFileAndFollowsFewRedirects) {
  server_->SetResponse(Ok("[NEWS]\nBuild=1\n"));
  bool shown = false;
  Check(server_->Host(), true, false, shown);
  // The client asks for exactly this path, once.
  EXPECT_EQ(server_->TakeRequestPaths(), std::vector<std::string>{"/info2/silbrix.info"});

  server_->SetResponse(
      THttpsTestServer::Response(302, "", "Location: https://" + server_->Host() + "/info2/silbrix.info\r\n"));
  Check(server_->Host(), true, false, shown);
  // The redirect loops back to itself, so the server sees the first request plus one for each
  // redirect followed.
  EXPECT_EQ(server_->TakeRequestPaths().size(), 1u + THttpsOptions{}.maxRedirects);
}

TEST_F(UpdateCheck, ShowsTheMessageOnceWhenItCannotConnect) {
  test::TSilentPort silent;
  struct Case {
    const char* name;
    std::string host;
    std::string cert, key;  // the server's certificate for the case
    bool trustTestCa;
  };
  // The first two fail at the network, the last three at the certificate check.
  const Case cases[] = {
      {"refused connection", test::RefusingHost(), certs_->ServerCert(), certs_->ServerKey(), true},
      {"server never answers", silent.Host(), certs_->ServerCert(), certs_->ServerKey(), true},
      {"unknown authority", server_->Host(), certs_->RogueCert(), certs_->RogueKey(), true},
      {"certificate for another name", server_->Host(), certs_->WrongNameCert(), certs_->WrongNameKey(), true},
      {"test authority not trusted", server_->Host(), certs_->ServerCert(), certs_->ServerKey(), false},
  };
  server_->SetResponse(Ok("[NEWS]\nBuild=3600\nUrl=https://dl.example/\nNewsUrl=https://news.example/\n"));
  for (const Case& c : cases) {
    server_->SetCertificate(c.cert, c.key);
    // An empty string removes the extra trusted authority.
    SetExtraTrustedCaForTests(c.trustTestCa ? certs_->CaFile() : std::string());
    bool shown = false;
    EXPECT_EQ(Check(c.host, true, true, shown, Quick()), Events{NoConnection(c.host)}) << c.name;
    // A second check in the same run keeps quiet.
    EXPECT_EQ(Check(c.host, true, true, shown, Quick()), Events{}) << c.name;
    // Nothing was served to a client that refused the server.
    EXPECT_TRUE(server_->TakeRequestPaths().empty()) << c.name;
  }
}

TEST_F(UpdateCheck, StartReturnsAtOnceAndAClosingWindowStopsTheFetch) {
  test::TSilentPort silent;
  std::promise<void> ended;
  auto future = ended.get_future();
  {
    // Default time-outs: only the abort can end this fetch early.
    TUpdateCheck check(silent.Host());
    check.Start([&ended] { ended.set_value(); });
    // Start has returned and the fetch has not ended.
    EXPECT_EQ(future.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  }  // the window closes
  // Destroying the check within the block ended the fetch and reported the end before the
  // destructor returned.
  ASSERT_EQ(future.wait_for(std::chrono::seconds(0)), std::future_status::ready);
}

TEST_F(UpdateCheck, RunsOnce) {
  server_->SetResponse(Ok("[NEWS]\nBuild=1\n"));
  TUpdateCheck check(server_->Host());
  // An empty callback is accepted.
  check.Start({});
  // A second Start on the same check throws std::logic_error.
  EXPECT_THROW(check.Start({}), std::logic_error);
  // The first Start still fetched the information file despite the rejected second call.
  EXPECT_TRUE(check.Results().InfoFetched);
}

}  // namespace
}  // namespace silbrix::update
