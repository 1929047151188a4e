#pragma once
// Pure mappings from kyn-core's records to the snapshot's cards. Lists keep
// kyn-core's order unless a card list is said to be newest first.

#include <string>
#include <vector>

#include "adapter/records_capabilities.h"
#include "adapter/records_plan.h"
#include "adapter/records_state.h"
#include "app/capabilities/records.h"
#include "app/core/desktop.h"
#include "app/core/resource_check.h"
#include "coreapi/tools.h"

namespace kyn::app {

std::vector<MCPServerCard> mcpServerCards(const std::vector<adapter::MCPServer>& in);
std::vector<LSPServerCard> lspServerCards(const std::vector<adapter::LSPServer>& in);
std::vector<SkillCard> skillCards(const std::vector<adapter::SkillInfo>& in);
std::vector<PluginCard> pluginCards(const std::vector<adapter::PluginInfo>& in);
UsageSummaryCard usageSummaryCardFromAdapterSummary(const adapter::UsageSummary& in);
// Newest first.
std::vector<CostItemCard> costItemCardsFromAdapterItems(const std::vector<adapter::CostItem>& in);
// Newest first; a version without a time sorts last.
std::vector<VersionCard> versionCards(const std::vector<adapter::VersionItem>& in);
PermissionState permissionCard(const adapter::PermissionSnapshot& in);
PlanSnapshot planCard(const adapter::PlanSnapshot& in);
MemorySnapshot memoryCard(const adapter::MemorySnapshot& in);
std::vector<TodoCard> todoCards(const std::vector<coreapi::TodoItem>& in);

// A chat session that is streaming, as the task list shows it.
struct RunningChat {
  std::string id;
  std::string title;
  std::string workspacePath;
  Time updatedAt;
};
// kyn-core's background tasks and the running chats in one list, newest first.
std::vector<TaskCard> taskCards(const std::vector<adapter::BackgroundTask>& tasks,
                                const std::vector<RunningChat>& running);

// What the resource rows are built from.
struct ResourceInputs {
  std::string bridgeMode;
  bool clipboardReadable = false;
  std::string catalogMessage;
  ResourceCheck coreReadiness;
  bool diagnosticsLinked = false;  // a crash report or a log file is known
  WindowSnapshot window;
};
std::vector<ResourceCheck> resourceCheckRows(const ResourceInputs& in);

// Whole-second RFC 3339 text; `emptyWhenZero` for the records that show no time as "".
std::string cardTime(const Time& t, bool emptyWhenZero = false);

}  // namespace kyn::app
