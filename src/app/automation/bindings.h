#pragma once
// The bound methods of automations, the command service and one-off commands.

#include <memory>

#include "app/bindings_support.h"

namespace kyn::app::automation {
class AutomationService;
class CommandService;
class BashCommands;
}  // namespace kyn::app::automation

namespace kyn::app {

void bindAutomation(binding::Registry& reg, const std::shared_ptr<automation::AutomationService>& templates,
                    const std::shared_ptr<automation::CommandService>& commands,
                    const std::shared_ptr<automation::BashCommands>& bash, const binding::Reload& snapshot);

}  // namespace kyn::app
