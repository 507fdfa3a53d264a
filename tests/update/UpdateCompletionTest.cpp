/*
 * Checks that PlanCompletion turns the results of an update check into steps that RunCompletion
 * plays on a fake UI, which records each question, message and opened page as one string. Each
 * case compares the recorded events and the flag that PlanCompletion sets when the info could not
 * be fetched. The flag is shared across runs, so the connection message appears once per run of
 * the program. A failed browser launch ends the steps with a runtime_error that carries the launch
 * code.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "FakeUpdateUi.h"
#include "update/UpdateCompletion.h"

namespace silbrix::update {
namespace {

using Events = std::vector<std::string>;
// The fake records a question as "ask " followed by its text, so the expected event is built from
// the same constant.
const std::string kAsk = std::string("ask ") + kUpdateQuestion;
const std::string kNoConnection = "message Eine Verbindung zu www.silbrix.de konnte leider nicht hergestellt werden.";

// Builds results as a successful fetch would leave them: InfoFetched is true and the other three
// fields come from the arguments.
TUpdateResults Fetched(bool update, std::string url, std::string news) {
  return TUpdateResults{true, update, std::move(url), std::move(news)};
}

TEST(UpdateCompletion, DoesWhatTheResultsSay) {
  struct Case {
    const char* name;
    TUpdateResults results;
    bool showNews;
    bool answer;
    Events expected;
  };
  // When both pages are present, the news page opens before the question. An address that is not
  // an http or https web address is dropped silently. A newer build still asks the question even
  // without a usable download address. Unfetched results show only the connection message, even
  // though they name both pages.
  const Case cases[] = {
      {"nothing newer", Fetched(false, "https://u/", ""), true, true, {}},
      {"newer, Yes", Fetched(true, "https://u/", ""), true, true, {kAsk, "open https://u/"}},
      {"newer, No", Fetched(true, "https://u/", ""), true, false, {kAsk}},
      {"news only", Fetched(false, "", "https://n/"), true, true, {"open https://n/"}},
      {"news not wanted", Fetched(false, "", "https://n/"), false, true, {}},
      {"news, then the question", Fetched(true, "https://u/", "https://n/"), true, true,
       {"open https://n/", kAsk, "open https://u/"}},
      {"newer without address", Fetched(true, "", ""), true, true, {kAsk}},
      {"hostile news page", Fetched(false, "", "file:///etc/passwd"), true, true, {}},
      {"hostile download", Fetched(true, "javascript:alert(1)", "/usr/bin/xterm"), true, true, {kAsk}},
      {"not fetched", TUpdateResults{false, true, "https://u/", "https://n/"}, true, true, {kNoConnection}},
  };
  for (const Case& c : cases) {
    bool shown = false;
    test::TFakeUpdateUi ui;
    ui.answer = c.answer;
    // The flag starts false in each case, so only the failed fetch shows the message and sets it.
    RunCompletion(PlanCompletion(c.results, c.showNews, "www.silbrix.de", shown), ui);
    EXPECT_EQ(ui.events, c.expected) << c.name;
    EXPECT_EQ(shown, !c.results.InfoFetched) << c.name;
  }
}

TEST(UpdateCompletion, ShowsTheConnectionMessageOncePerRun) {
  bool shown = false;
  // A default-built result counts as not fetched, as the expected message shows.
  const TUpdateResults failed;
  test::TFakeUpdateUi ui;
  RunCompletion(PlanCompletion(failed, true, "www.silbrix.de", shown), ui);
  // The flag is already true here, so this second failure adds no event.
  RunCompletion(PlanCompletion(failed, true, "www.silbrix.de", shown), ui);
  EXPECT_EQ(ui.events, Events{kNoConnection});
  // A later successful check still does its work.
  RunCompletion(PlanCompletion(Fetched(false, "", "https://n/"), true, "www.silbrix.de", shown), ui);
  EXPECT_EQ(ui.events, (Events{kNoConnection, "open https://n/"}));
}

TEST(UpdateCompletion, FailedBrowserLaunchRaisesTheShellError) {
  struct Case {
    const char* name;
    TUpdateResults results;
    Events expected;  // a failed launch ends the handler
  };
  const Case cases[] = {
      {"news page", Fetched(true, "https://u/", "https://n/"), {"open https://n/"}},
      {"download page", Fetched(true, "https://u/", ""), {kAsk, "open https://u/"}},
  };
  for (const Case& c : cases) {
    bool shown = false;
    test::TFakeUpdateUi ui;
    ui.answer = true;
    // A non-zero launch result makes the fake's open fail, and the error text carries the number,
    // "#2" here.
    ui.openResult = 2;
    try {
      RunCompletion(PlanCompletion(c.results, true, "www.silbrix.de", shown), ui);
      ADD_FAILURE() << c.name << ": no error";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Shell execute error #2") << c.name;
    }
    // The events stop at the failed open, so in the news case the question is never asked.
    EXPECT_EQ(ui.events, c.expected) << c.name;
  }
}

}  // namespace
}  // namespace silbrix::update
