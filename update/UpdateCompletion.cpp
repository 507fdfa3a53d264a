/*
 * Turns the results of an ended check into an ordered list of steps, then carries those steps out
 * through TUpdateUi. Planning touches no window, so its decisions can be checked by comparing step
 * lists. The only state kept from one check to the next is the caller's connectionMessageShown
 * flag.
 */
#include "update/UpdateCompletion.h"

#include <stdexcept>

#include "update/WebAddress.h"

namespace silbrix::update {

std::string ConnectionMessage(const std::string& host) {
  return "Eine Verbindung zu " + host + " konnte leider nicht hergestellt werden.";
}

std::vector<TUpdateStep> PlanCompletion(const TUpdateResults& results, bool showNews, const std::string& host,
                                        bool& connectionMessageShown) {
  std::vector<TUpdateStep> steps;
  // A failed fetch plans no news page and no question. The first failure in a run yields the one
  // message step and sets the flag; a later failure returns an empty list.
  if (!results.InfoFetched) {
    if (!connectionMessageShown) {
      steps.push_back({TUpdateStep::Kind::ShowMessage, ConnectionMessage(host), {}});
      connectionMessageShown = true;
    }
    return steps;
  }
  // The news page step comes before the question, so the page opens first and the question
  // follows.
  if (showNews && IsWebAddress(results.NewsPageUrl))
    steps.push_back({TUpdateStep::Kind::OpenUrl, {}, results.NewsPageUrl});
  // A newer build is offered even when its address is unusable: the user
  // still learns that there is one, and Yes then opens nothing rather than
  // whatever the address would have started.
  if (results.UpdateAvailable)
    steps.push_back({TUpdateStep::Kind::AskForUpdate, kUpdateQuestion,
                     IsWebAddress(results.UpdateUrl) ? results.UpdateUrl : std::string()});
  return steps;
}

void OpenInBrowser(TUpdateUi& ui, const std::string& url) {
  // A code of 0 means success; a code of 2 throws "Shell execute error #2", and that exception
  // skips every remaining step.
  if (const int code = ui.OpenUrl(url); code != 0)
    throw std::runtime_error("Shell execute error #" + std::to_string(code));
}

void RunCompletion(const std::vector<TUpdateStep>& steps, TUpdateUi& ui) {
  for (const TUpdateStep& step : steps) {
    switch (step.kind) {
      case TUpdateStep::Kind::OpenUrl:
        OpenInBrowser(ui, step.url);
        break;
      case TUpdateStep::Kind::AskForUpdate:
        // Answering No, or an empty address, opens nothing; the question is asked either way.
        if (ui.AskYesNo(step.text) && !step.url.empty()) OpenInBrowser(ui, step.url);
        break;
      case TUpdateStep::Kind::ShowMessage:
        ui.ShowMessage(step.text);
        break;
    }
  }
}

}  // namespace silbrix::update
