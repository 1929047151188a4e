#pragma once
// The automation feature: the template service, the command service, one-off
// commands and the scheduler, built from narrow parts of the other services.

#include <functional>
#include <memory>
#include <string>

#include "base/error.h"

namespace kyn::adapter {
class bridgeRuntimeGateway;
}

namespace kyn::app {
class AppContext;
}

namespace kyn::app::automation {

class AutomationService;
class CommandService;
class BashCommands;
class AutomationScheduler;
struct AutomationSend;

// What the feature takes from other features.
struct AutomationFeatureDeps {
  std::function<std::shared_ptr<adapter::bridgeRuntimeGateway>()> gateway;
  // Tells every view that the state changed.
  std::function<void()> shellUpdated;
  // A new conversation in the active workspace, as the chat service makes it.
  std::function<Status()> createSession;
  // The prompt as a new conversation in the active workspace, at the current reasoning level.
  std::function<AutomationSend(const std::string& prompt)> sendChat;
  // Makes the workspace the active one, with a session of its own.
  std::function<Status(const std::string& workspace)> selectWorkspace;
  std::function<std::string()> diagnosticsReport;
  std::function<void(const std::string& text)> writeClipboard;
};

struct AutomationFeature {
  std::shared_ptr<AutomationService> templates;
  std::shared_ptr<CommandService> commands;
  std::shared_ptr<BashCommands> bash;
  std::shared_ptr<AutomationScheduler> scheduler;

  void Start();
  // Stops the scheduler (waiting for running jobs) and the one-off commands.
  void Close();
};

// "<state home>/.kyn/automation.json", or "automation.json" when there is no state home.
std::string automationStorePath();

std::shared_ptr<AutomationFeature> NewAutomationFeature(AppContext& ctx, AutomationFeatureDeps deps);

}  // namespace kyn::app::automation
