/*
 * Registers the automation, command and bash methods under the names callers use. The services
 * come as shared pointers, and the snapshot reload goes along with each binding but the cron
 * check.
 */
#include "app/automation/bindings.h"

#include "app/automation/bash_commands.h"
#include "app/automation/command_service.h"
#include "app/automation/templates.h"

namespace kyn::app {

void bindAutomation(binding::Registry& reg, const std::shared_ptr<automation::AutomationService>& templates,
                    const std::shared_ptr<automation::CommandService>& commands,
                    const std::shared_ptr<automation::BashCommands>& bash, const binding::Reload& snapshot) {
  using A = automation::AutomationService;
  using C = automation::CommandService;
  reg.bind("SaveAutomationTemplate", &A::SaveAutomationTemplate, templates, snapshot);
  reg.bind("DeleteAutomationTemplate", &A::DeleteAutomationTemplate, templates, snapshot);
  reg.bind("ToggleAutomationTemplate", &A::ToggleAutomationTemplate, templates, snapshot);
  // Takes no snapshot argument, unlike its neighbours, so this call brings no reload with it.
  reg.bind("VerifyCronExpression", &A::VerifyCronExpression, templates);
  reg.bind("RunAutomationTemplate", &C::RunAutomationTemplate, commands, snapshot);
  reg.bind("KillTask", &C::KillTask, commands, snapshot);
  reg.bind("DismissNotification", &C::DismissNotification, commands, snapshot);
  reg.bind("RunCommandPalette", &C::RunCommandPalette, commands, snapshot);
  // The method returns without waiting for the command, so an Ok result says nothing about how the
  // command ended.
  reg.bind("RunBashCommand", &automation::BashCommands::RunBashCommand, bash, snapshot);
}

}  // namespace kyn::app
