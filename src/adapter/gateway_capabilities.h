#pragma once
// The capability family of the runtime gateway: MCP and language servers, skills,
// plugins, worktree listing, usage and cost, file versions, settings and the
// refinement of a draft.

#include <cstdint>
#include <string>
#include <vector>

#include "adapter/records_capabilities.h"
#include "adapter/records_state.h"
#include "base/context.h"
#include "base/error.h"
#include "coreapi/settings.h"

namespace kyn::adapter {

class bridgeRuntimeGatewayCapabilities {
 public:
  virtual ~bridgeRuntimeGatewayCapabilities() = default;

  // The draft goes unchanged; the refined text comes back trimmed.
  virtual Result<std::string> CoreRefineInputRPC(const Context& ctx, const std::string& draft) = 0;

  // MCP servers.
  virtual Result<std::vector<MCPServer>> CoreListMCPRPC(const Context& ctx) = 0;
  virtual Status CoreUpsertMCPRPC(const Context& ctx, const std::string& name, const std::string& type,
                                  const std::string& target, bool enabled) = 0;
  // `raw` is a JSON document of server definitions, sent as text.
  virtual Status CoreImportMCPJSONRPC(const Context& ctx, const std::string& raw) = 0;
  virtual Status CoreDeleteMCPRPC(const Context& ctx, const std::string& name) = 0;
  virtual Status CoreSetMCPEnabledRPC(const Context& ctx, const std::string& name, bool enabled) = 0;

  // Language servers; the actions answer kyn-core's message, trimmed.
  virtual Result<std::vector<LSPServer>> CoreListLSPRPC(const Context& ctx) = 0;
  virtual Result<std::string> CoreDetectLSPRPC(const Context& ctx, const std::string& language) = 0;
  virtual Result<std::string> CoreStartLSPRPC(const Context& ctx, const std::string& language) = 0;
  virtual Result<std::string> CoreInstallLSPRPC(const Context& ctx, const std::string& language) = 0;

  // Skills and plugins.
  virtual Result<std::vector<SkillInfo>> CoreListSkillsRPC(const Context& ctx) = 0;
  virtual Status CoreReloadSkillsRPC(const Context& ctx) = 0;
  virtual Status CoreSetSkillEnabledRPC(const Context& ctx, const std::string& name, bool enabled) = 0;
  virtual Result<std::vector<PluginInfo>> CoreListPluginsRPC(const Context& ctx) = 0;
  virtual Status CoreSetPluginEnabledRPC(const Context& ctx, const std::string& name, bool enabled) = 0;

  virtual Result<std::vector<Worktree>> CoreListWorktreesRPC(const Context& ctx) = 0;

  // Usage and cost.
  virtual Result<UsageSummary> CoreUsageSummaryRPC(const Context& ctx) = 0;
  virtual Result<std::vector<CostItem>> CoreCostItemsRPC(const Context& ctx) = 0;

  // File versions; clearing answers how many were removed.
  virtual Result<std::vector<VersionItem>> CoreListVersionsRPC(const Context& ctx) = 0;
  virtual Status CoreRollbackVersionRPC(const Context& ctx, const std::string& id) = 0;
  virtual Status CoreDeleteVersionRPC(const Context& ctx, const std::string& id) = 0;
  virtual Result<int64_t> CoreClearVersionsRPC(const Context& ctx) = 0;

  // Settings: the part the application shows, or the whole document to change one
  // key and save the rest unchanged.
  virtual Result<GUISettings> CoreGetSettingsRPC(const Context& ctx) = 0;
  virtual Result<coreapi::Settings> CoreGetFullSettingsRPC(const Context& ctx) = 0;
  virtual Status CoreSaveSettingsRPC(const Context& ctx, const coreapi::Settings& settings) = 0;
};

}  // namespace kyn::adapter
