#pragma once
// The completion handler's decisions, made without a window: which page
// opens, whether the question is asked, whether the connection message
// shows. The window only carries the steps out through TUpdateUi.
#include <string>
#include <vector>

#include "update/UpdateInfo.h"

namespace silbrix::update {

inline constexpr const char* kUpdateQuestion =
    "Es gibt eine neue Programmversion möchtest du das Update jetzt downloaden?";

// "Eine Verbindung zu <host> konnte leider nicht hergestellt werden."
std::string ConnectionMessage(const std::string& host);

struct TUpdateStep {
  enum class Kind {
    OpenUrl,            // open `url` in the browser
    AskForUpdate,       // ask `text`; on Yes open `url` (empty: nothing to open)
    ShowMessage,        // a plain message box with `text`
  };
  Kind kind;
  std::string text;
  std::string url;
  bool operator==(const TUpdateStep&) const = default;
};

// What the completion handler does with the results of an ended task.
// `connectionMessageShown` carries, across checks of one program run,
// whether the connection message was shown already; it is shown at most
// once so a check that cannot connect takes the focus from the user's work
// no more than once. Addresses that are not absolute http or https
// addresses are never planned for opening.
std::vector<TUpdateStep> PlanCompletion(const TUpdateResults& results, bool showNews, const std::string& host,
                                        bool& connectionMessageShown);

// What the steps need from the window.
class TUpdateUi {
 public:
  virtual ~TUpdateUi() = default;
  // Opens an address in the browser; 0 on success, else the launcher's code.
  virtual int OpenUrl(const std::string& url) = 0;
  // A question with Yes and No; true for Yes.
  virtual bool AskYesNo(const std::string& text) = 0;
  virtual void ShowMessage(const std::string& text) = 0;
};

// Carries the steps out in order. A browser launch that fails throws
// std::runtime_error "Shell execute error #<code>", which ends the steps;
// the window shows it in its error box.
void RunCompletion(const std::vector<TUpdateStep>& steps, TUpdateUi& ui);

// Opens `url` in the browser, throwing "Shell execute error #<code>" when
// the launcher refuses.
void OpenInBrowser(TUpdateUi& ui, const std::string& url);

}  // namespace silbrix::update
