#include "app/automation/bindings.h"

#include "app/automation/bash_commands.h"
#include "app/automation/command_service.h"
#include "app/automation/templates.h"

namespace kyn::app {

void bindAutomation(binding::Registry& reg, const std::shared_ptr<automation::AutomationService>& templates,
                    const std::shared_ptr<automation::CommandService>& commands,
                    const std::shared_ptr<automation::BashCommands>& bash) {
  using A = automation::AutomationService;
  using C = automation::CommandService;
  reg.bind("SaveAutomationTemplate", &A::SaveAutomationTemplate, templates);
  reg.bind("DeleteAutomationTemplate", &A::DeleteAutomationTemplate, templates);
  reg.bind("ToggleAutomationTemplate", &A::ToggleAutomationTemplate, templates);
  reg.bind("VerifyCronExpression", &A::VerifyCronExpression, templates);
  reg.bind("RunAutomationTemplate", &C::RunAutomationTemplate, commands);
  reg.bind("KillTask", &C::KillTask, commands);
  reg.bind("DismissNotification", &C::DismissNotification, commands);
  reg.bind("RunCommandPalette", &C::RunCommandPalette, commands);
  reg.bind("RunBashCommand", &automation::BashCommands::RunBashCommand, bash);
}

}  // namespace kyn::app
