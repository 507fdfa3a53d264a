#include "ui/UpdateCheck.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QWidget>

#include <exception>
#include <string>
#include <utility>

#include "app/Settings.h"
#include "ui/Prompts.h"
#include "update/UpdateCheck.h"
#include "update/UpdateCompletion.h"

namespace silbrix::ui {

namespace {

// Whether this program run has shown the connection message already.
bool g_connectionMessageShown = false;

class TPromptsUpdateUi final : public update::TUpdateUi {
 public:
  explicit TPromptsUpdateUi(QPointer<QWidget> owner) : owner_(std::move(owner)) {}
  int OpenUrl(const std::string& url) override { return Prompts().OpenUrl(QString::fromStdString(url)); }
  bool AskYesNo(const std::string& text) override {
    return Prompts().AskYesNo(owner_.data(), QStringLiteral("Bestätigung"), QString::fromStdString(text));
  }
  void ShowMessage(const std::string& text) override {
    Prompts().ShowMessage(owner_.data(), QString::fromStdString(text));
  }

 private:
  QPointer<QWidget> owner_;  // may close while a prompt is open
};

// One running check. It starts as a child of its owner, so a window that
// closes before the fetch ends takes it along: the check's destructor stops
// the transfer and waits for the task, and Qt drops the completion message
// still queued for this object.
class TUpdateCheckRunner final : public QObject {
 public:
  TUpdateCheckRunner(QWidget* owner, bool showNews)
      : QObject(owner ? static_cast<QObject*>(owner) : QCoreApplication::instance()),
        owner_(owner),
        showNews_(showNews),
        check_(MakerHost()) {}

  void Start() {
    // Runs on the task's thread as its last act; only hands the news over.
    check_.Start([this] { QMetaObject::invokeMethod(this, [this] { Complete(); }, Qt::QueuedConnection); });
  }

 private:
  void Complete() {
    // The prompts below run nested event loops in which the owner may
    // close; detached from it, this object cannot be deleted under our feet
    // and goes once the handler is done.
    setParent(nullptr);
    const auto steps = update::PlanCompletion(check_.Results(), showNews_, check_.Host(), g_connectionMessageShown);
    TPromptsUpdateUi ui(owner_);
    try {
      update::RunCompletion(steps, ui);
    } catch (const std::exception& e) {
      Prompts().ShowError(owner_.data(), QString::fromUtf8(e.what()));
    }
    deleteLater();
  }

  QPointer<QWidget> owner_;
  bool showNews_;
  update::TUpdateCheck check_;
};

}  // namespace

void Check4Updates(QWidget* owner, bool ShowNews) {
  if (!UpdateCheckEnabled()) return;
  (new TUpdateCheckRunner(owner, ShowNews))->Start();
}

void OpenMakerHomePage() {
  TPromptsUpdateUi ui(nullptr);
  update::OpenInBrowser(ui, "https://" + MakerHost() + "/");
}

}  // namespace silbrix::ui
