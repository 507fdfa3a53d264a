// The update check as the window runs it: a real HTTPS server, the fetch on
// its own thread, the prompts on the interface thread.
#include <QLineEdit>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <cstdlib>
#include <memory>

#include "HttpsTestServer.h"
#include "ui/TfmMain.h"
#include "ui/UiTestSupport.h"
#include "ui/UpdateCheck.h"
#include "update/HttpsGet.h"
#include "update/UpdateCompletion.h"

using namespace silbrix;
using namespace silbrix::test;

namespace {

// Converted once, so it can be compared with the QString questions the fake records.
const QString kQuestion = QString::fromUtf8(update::kUpdateQuestion);

QString Q(const std::string& s) { return QString::fromStdString(s); }

// Notes any prompt that arrives on another thread than the interface's.
class TThreadCheckingPrompts final : public TFakePrompts {
 public:
  // Counts the prompts that arrived on a thread other than the application's main thread; each
  // case expects it to stay 0.
  int offThread = 0;
  void ShowMessage(QWidget* w, const QString& text) override {
    Note();
    TFakePrompts::ShowMessage(w, text);
  }
  void ShowError(QWidget* w, const QString& text) override {
    Note();
    TFakePrompts::ShowError(w, text);
  }
  bool AskYesNo(QWidget* w, const QString& caption, const QString& text) override {
    Note();
    return TFakePrompts::AskYesNo(w, caption, text);
  }
  int OpenUrl(const QString& url) override {
    Note();
    return TFakePrompts::OpenUrl(url);
  }

 private:
  void Note() {
    // The application object's thread is the interface thread, and the prompts must come from
    // there.
    if (QThread::currentThread() != QCoreApplication::instance()->thread()) ++offThread;
  }
};

// The check lives as a child of its owner until its completion handler has
// run, so an owner without children has seen the whole check.
bool CheckDone(QWidget& owner) { return owner.findChildren<QObject*>(Qt::FindDirectChildrenOnly).isEmpty(); }

void SetEnv(const char* name, const std::string& value) {
  // An empty value removes the variable instead of setting it to an empty string.
  if (value.empty())
    ::unsetenv(name);
  else
    ::setenv(name, value.c_str(), 1);
}

}  // namespace

// The certificates and the HTTPS server are built once for the whole program; every case only
// changes the reply or the host.
class UpdateCheckTest : public QObject {
  Q_OBJECT
 private:
  std::unique_ptr<TTestCertificates> certs_;
  std::unique_ptr<THttpsTestServer> server_;

 private slots:
  void initTestCase() {
    certs_ = std::make_unique<TTestCertificates>();
    server_ = std::make_unique<THttpsTestServer>(certs_->ServerCert(), certs_->ServerKey());
    // The client trusts the test authority, and the switch-off variable is removed so the check
    // really runs.
    update::SetExtraTrustedCaForTests(certs_->CaFile());
    SetEnv("SILBRIX_NO_UPDATE_CHECK", "");
  }
  // Some cases point the host elsewhere, so each case starts again from the test server.
  void init() { SetEnv("SILBRIX_MAKER_HOST", server_->Host()); }
  void cleanupTestCase() {
    update::SetExtraTrustedCaForTests({});
    // The extra trusted authority is removed again, along with the host variable.
    SetEnv("SILBRIX_MAKER_HOST", "");
  }

  void promptsFollowTheInformation_data() {
    // Each row gives the information file, whether news is wanted, the Yes/No answer, the
    // addresses expected to open and the count of questions.
    QTest::addColumn<QString>("info");
    QTest::addColumn<bool>("showNews");
    QTest::addColumn<bool>("answer");
    QTest::addColumn<QStringList>("urls");
    QTest::addColumn<int>("questions");
    const QString both = "[NEWS]\nBuild=3501\nUrl=https://dl.example/\nNewsUrl=https://news.example/\n";
    // Build 3500 draws no question while 3501 does, so 3500 does not count as newer.
    QTest::newRow("build 3500") << "[NEWS]\nBuild=3500\nUrl=https://dl.example/\n" << true << true << QStringList{} << 0;
    QTest::newRow("newer, Yes") << both << true << true
                                << QStringList{"https://news.example/", "https://dl.example/"} << 1;
    QTest::newRow("newer, No") << both << true << false << QStringList{"https://news.example/"} << 1;
    QTest::newRow("news not wanted") << both << false << false << QStringList{} << 1;
    QTest::newRow("news only") << "[NEWS]\nBuild=0\nNewsUrl=https://news.example/\n" << true << true
                               << QStringList{"https://news.example/"} << 0;
    // Addresses that are not https are never opened, even though the newer build is still offered.
    QTest::newRow("hostile addresses") << "[NEWS]\nBuild=3600\nUrl=file:///etc/passwd\nNewsUrl=C:\\x.exe\n" << true
                                       << true << QStringList{} << 1;
    // An HTML page has no [NEWS] section, so nothing is asked or opened.
    QTest::newRow("HTML page") << "<html><body>Fehler</body></html>" << true << true << QStringList{} << 0;
  }
  void promptsFollowTheInformation() {
    QFETCH(QString, info);
    QFETCH(bool, showNews);
    QFETCH(bool, answer);
    QFETCH(QStringList, urls);
    QFETCH(int, questions);
    // Constructing the fake installs it as the program's prompts, and leaving the case removes it
    // again.
    TThreadCheckingPrompts prompts;
    prompts.yesNoAnswers.push_back(answer);
    server_->SetResponse(THttpsTestServer::Response(200, info.toStdString()));
    QWidget owner;
    ui::Check4Updates(&owner, showNews);
    // The owner loses its child when the completion handler ends, so the checks below see every
    // prompt.
    QVERIFY(WaitFor([&] { return CheckDone(owner); }));
    QCOMPARE(prompts.urls, urls);
    QCOMPARE(prompts.questions.size(), questions);
    if (questions) QCOMPARE(prompts.questions.front(), kQuestion);
    // A good reply must never produce a message or an error.
    QVERIFY(prompts.messages.isEmpty());
    QVERIFY(prompts.errors.isEmpty());
    QCOMPARE(prompts.offThread, 0);
  }

  void failedLaunchShowsTheShellError() {
    TThreadCheckingPrompts prompts;
    // The fake reports launch result 5, so opening the news address fails.
    prompts.openUrlResult = 5;
    prompts.yesNoAnswers.push_back(true);
    server_->SetResponse(THttpsTestServer::Response(
        200, "[NEWS]\nBuild=3501\nUrl=https://dl.example/\nNewsUrl=https://news.example/\n"));
    QWidget owner;
    ui::Check4Updates(&owner, true);
    QVERIFY(WaitFor([&] { return CheckDone(owner); }));
    // After the failed launch no question is asked, so the failure ends the completion.
    QCOMPARE(prompts.errors, QStringList{"Shell execute error #5"});
    QCOMPARE(prompts.urls, QStringList{"https://news.example/"});
    QVERIFY(prompts.questions.isEmpty());
  }

  void noConnectionIsReportedOnce() {
    TThreadCheckingPrompts prompts;
    // Nothing listens on this port, so the connection is refused.
    const std::string host = RefusingHost();
    SetEnv("SILBRIX_MAKER_HOST", host);
    QWidget owner;
    QLineEdit edit(&owner);
    for (int run = 0; run < 2; ++run) {
      // The same owner runs two checks; the message must appear only for the first.
      ui::Check4Updates(&owner, true);
      // The window keeps taking input while the check runs.
      QTest::keyClicks(&edit, "ab");
      // The line edit is the owner's only other child, so one child left means this run's check
      // has finished.
      QVERIFY(WaitFor([&] { return owner.findChildren<QObject*>(Qt::FindDirectChildrenOnly).size() == 1; }));
    }
    QCOMPARE(prompts.messages, QStringList{Q(update::ConnectionMessage(host))});
    // Both runs' typing arrived, so the interface thread was never blocked by the fetch.
    QCOMPARE(edit.text(), QStringLiteral("abab"));
    QVERIFY(prompts.urls.isEmpty());
    QCOMPARE(prompts.offThread, 0);
  }

  void switchedOffByTheSetting() {
    TThreadCheckingPrompts prompts;
    // The variable is removed again right after the call so later cases still check.
    SetEnv("SILBRIX_NO_UPDATE_CHECK", "1");
    // Empties the server's request log so the assertion below sees only this case.
    server_->TakeRequestPaths();
    QWidget owner;
    ui::Check4Updates(&owner, true);
    SetEnv("SILBRIX_NO_UPDATE_CHECK", "");
    // With the check switched off, no check object is left behind.
    QVERIFY(CheckDone(owner));
    QVERIFY(server_->TakeRequestPaths().empty());
  }

  void closingTheWindowEndsTheCheck() {
    TThreadCheckingPrompts prompts;
    // The silent port never answers, so the fetch is still running when the window goes.
    TSilentPort silent;
    SetEnv("SILBRIX_MAKER_HOST", silent.Host());
    auto owner = std::make_unique<QWidget>();
    ui::Check4Updates(owner.get(), true);
    owner.reset();  // stops the fetch and waits for its thread
    // Any queued completion would run here; none may prompt.
    QCoreApplication::processEvents();
    QVERIFY(prompts.messages.isEmpty());
    QVERIFY(prompts.urls.isEmpty());
  }

  void theWindowsTimerStartsTheCheckOnce() {
    TThreadCheckingPrompts prompts;
    server_->SetResponse(THttpsTestServer::Response(200, "[NEWS]\nNewsUrl=https://news.example/\n"));
    TProgram p;
    // The main window starts the check through this pointer; it is set to the real check.
    p.main.StartUpdateCheck = &ui::Check4Updates;
    // A zero interval fires on the next pass of the event loop.
    p.main.Timer1()->start(0);
    QVERIFY(WaitFor([&] { return !prompts.urls.isEmpty(); }));
    // The timer has stopped, so it cannot start a second check.
    QVERIFY(!p.main.Timer1()->isActive());
    QCOMPARE(prompts.urls, QStringList{"https://news.example/"});
  }
};

// QTEST_MAIN creates the QApplication the window tests need before it runs the slots.
QTEST_MAIN(UpdateCheckTest)
#include "UpdateCheckTest.moc"
