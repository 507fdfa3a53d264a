#pragma once
// Records what the completion handler asks of the window, answers the
// question as told, and stands in for the browser.
#include <string>
#include <vector>

#include "update/UpdateCompletion.h"

namespace silbrix::test {

class TFakeUpdateUi final : public update::TUpdateUi {
 public:
  bool answer = false;  // the answer to the question
  int openResult = 0;   // what the "browser launch" reports
  std::vector<std::string> events;

  int OpenUrl(const std::string& url) override {
    events.push_back("open " + url);
    return openResult;
  }
  bool AskYesNo(const std::string& text) override {
    events.push_back("ask " + text);
    return answer;
  }
  void ShowMessage(const std::string& text) override { events.push_back("message " + text); }
};

}  // namespace silbrix::test
