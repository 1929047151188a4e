/*
 * Each function reads its input by const reference and returns a new record by value, leaving the
 * input unchanged; the list forms give one result per element, in the same order.
 */
#pragma once
// Pure mappings of kyn-core's capability, settings, permission, usage and version
// records to the application's.

#include <vector>

#include "adapter/records_capabilities.h"
#include "coreapi/capabilities.h"
#include "coreapi/settings.h"
#include "coreapi/usage.h"

namespace kyn::adapter {

std::vector<MCPServer> mcpServersFromCoreAPI(const std::vector<coreapi::MCPServer>& in);
std::vector<LSPServer> lspServersFromCoreAPI(const std::vector<coreapi::LSPServer>& in);
GUISettings guiSettingsFromCoreAPI(const coreapi::Settings& in);
// Both the execution and the sandbox mode come back normalized, so compare them with the
// normalized names, not with kyn-core's spelling.
PermissionSnapshot permissionSnapshotFromCoreAPI(const coreapi::PermissionSnapshot& in);
std::vector<SkillInfo> skillInfosFromCoreAPI(const std::vector<coreapi::SkillInfo>& in);
std::vector<PluginInfo> pluginInfosFromCoreAPI(const std::vector<coreapi::PluginInfo>& in);
UsageSummary usageSummaryFromCoreAPI(const coreapi::UsageSummary& in);
std::vector<CostItem> costItemsFromCoreAPI(const std::vector<coreapi::CostItem>& in);
std::vector<VersionItem> versionItemsFromCoreAPI(const std::vector<coreapi::VersionItem>& in);

}  // namespace kyn::adapter
