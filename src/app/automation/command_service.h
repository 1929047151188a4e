#pragma once
// The user's one-shot commands that are not chat messages: killing a background
// task, dismissing notices, the command palette and running a template now. The
// page takes the snapshot reloaded after each. The run cards of automations live here.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/automation/records.h"
#include "app/id/id.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/mutex.h"

namespace kyn::adapter {
class bridgeRuntimeGateway;
}

namespace kyn::app {
class StateStore;
}

namespace kyn::app::automation {

// What sending a template's prompt as a new conversation gave.
struct AutomationSend {
  std::string sessionID;  // the session the prompt went to
  std::optional<Error> error;
  std::optional<Context> turn;  // the turn it started, done once that has ended
};

struct CommandServiceDeps {
  Clock* clock = nullptr;       // null: the real clock
  StateStore* store = nullptr;  // the notices
  std::function<std::shared_ptr<adapter::bridgeRuntimeGateway>()> gateway;
  std::function<void()> shellUpdated;
  // A new conversation in the active workspace, as the chat service makes it.
  std::function<Status()> createSession;
  std::function<std::string()> diagnosticsReport;
  std::function<void(const std::string& text)> writeClipboard;
  std::function<std::optional<AutomationTemplateCard>(const std::string& id)> templateByID;
  // The prompt as a new conversation in the active workspace, at the current reasoning level.
  std::function<AutomationSend(const std::string& prompt)> sendChat;
};

class CommandService {
 public:
  explicit CommandService(CommandServiceDeps deps) : deps_(std::move(deps)) {}

  Status KillTask(const Id& taskID);
  void DismissNotification(const Id& id);
  Status RunCommandPalette(const std::string& command);
  Status RunAutomationTemplate(const Id& templateID);
  // The error alone. With `stop`, returns once the run's turn has ended or `stop` is done,
  // so the scheduler never has two runs of one template.
  Status runAutomationTemplateStatus(const std::string& templateID, const Context* stop = nullptr);
  static std::vector<CommandAction> DefaultCommandPalette();

  // Newest first, at most kAutomationRunCards.
  std::vector<AutomationRunCard> automationRuns() const;

 private:
  Clock& clock() const { return deps_.clock ? *deps_.clock : Clock::Real(); }
  void updateRun(const std::string& id, const std::function<void(AutomationRunCard&)>& change);

  CommandServiceDeps deps_;
  mutable Mutex runsMu_;
  std::vector<AutomationRunCard> runs_ KYN_GUARDED_BY(runsMu_);
};

}  // namespace kyn::app::automation
