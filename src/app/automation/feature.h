#pragma once
// The automation feature: the template service, the command service, one-off
// commands and the scheduler, built from narrow parts of the other services.

#include <memory>
#include <string>

namespace kyn::app {
class AppContext;
}

namespace kyn::app::automation {

class AutomationService;
class CommandService;
class BashCommands;
class AutomationScheduler;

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

std::shared_ptr<AutomationFeature> NewAutomationFeature(AppContext& ctx);

}  // namespace kyn::app::automation
