#pragma once
// The capability family of the runtime gateway: MCP and language servers, skills,
// plugins, worktree listing, usage and cost, file versions, settings and the
// refinement of a draft.

#include <cstdint>
#include <string>
#include <vector>

#include "adapter/gateway_ops.h"
#include "adapter/records_capabilities.h"
#include "adapter/records_state.h"
#include "base/context.h"
#include "base/error.h"
#include "coreapi/settings.h"

namespace kyn::adapter {

// The operations of bridgeRuntimeGatewayCapabilities, one entry each (see gateway_ops.h).
#define KYN_GATEWAY_CAPABILITIES_OPS(OP)                                                                               \
  /* The draft goes unchanged; the refined text comes back trimmed. */                                                 \
  OP(Result<std::string>, CoreRefineInputRPC, (const Context& ctx, const std::string& draft), (draft))                 \
  /* MCP servers. */                                                                                                   \
  OP(Result<std::vector<MCPServer>>, CoreListMCPRPC, (const Context& ctx), ())                                         \
  OP(Status, CoreUpsertMCPRPC,                                                                                         \
     (const Context& ctx, const std::string& name, const std::string& type, const std::string& target, bool enabled),  \
     (name, type, target, enabled))                                                                                    \
  /* `raw` is a JSON document of server definitions, sent as text. */                                                  \
  OP(Status, CoreImportMCPJSONRPC, (const Context& ctx, const std::string& raw), (raw))                                \
  OP(Status, CoreDeleteMCPRPC, (const Context& ctx, const std::string& name), (name))                                  \
  OP(Status, CoreSetMCPEnabledRPC, (const Context& ctx, const std::string& name, bool enabled), (name, enabled))       \
  /* Language servers; the actions answer kyn-core's message, trimmed. */                                              \
  OP(Result<std::vector<LSPServer>>, CoreListLSPRPC, (const Context& ctx), ())                                         \
  OP(Result<std::string>, CoreDetectLSPRPC, (const Context& ctx, const std::string& language), (language))             \
  OP(Result<std::string>, CoreStartLSPRPC, (const Context& ctx, const std::string& language), (language))              \
  OP(Result<std::string>, CoreInstallLSPRPC, (const Context& ctx, const std::string& language), (language))            \
  /* Skills and plugins. */                                                                                            \
  OP(Result<std::vector<SkillInfo>>, CoreListSkillsRPC, (const Context& ctx), ())                                      \
  OP(Status, CoreReloadSkillsRPC, (const Context& ctx), ())                                                            \
  OP(Status, CoreSetSkillEnabledRPC, (const Context& ctx, const std::string& name, bool enabled), (name, enabled))     \
  OP(Result<std::vector<PluginInfo>>, CoreListPluginsRPC, (const Context& ctx), ())                                    \
  OP(Status, CoreSetPluginEnabledRPC, (const Context& ctx, const std::string& name, bool enabled), (name, enabled))    \
  OP(Result<std::vector<Worktree>>, CoreListWorktreesRPC, (const Context& ctx), ())                                    \
  /* Usage and cost. */                                                                                                \
  OP(Result<UsageSummary>, CoreUsageSummaryRPC, (const Context& ctx), ())                                              \
  OP(Result<std::vector<CostItem>>, CoreCostItemsRPC, (const Context& ctx), ())                                        \
  /* File versions; clearing answers how many were removed. */                                                         \
  OP(Result<std::vector<VersionItem>>, CoreListVersionsRPC, (const Context& ctx), ())                                  \
  OP(Status, CoreRollbackVersionRPC, (const Context& ctx, const std::string& id), (id))                                \
  OP(Status, CoreDeleteVersionRPC, (const Context& ctx, const std::string& id), (id))                                  \
  OP(Result<int64_t>, CoreClearVersionsRPC, (const Context& ctx), ())                                                  \
  /* Settings: the part the application shows, or the whole document to change one key and save the rest unchanged. */ \
  OP(Result<GUISettings>, CoreGetSettingsRPC, (const Context& ctx), ())                                                \
  OP(Result<coreapi::Settings>, CoreGetFullSettingsRPC, (const Context& ctx), ())                                      \
  OP(Status, CoreSaveSettingsRPC, (const Context& ctx, const coreapi::Settings& settings), (settings))

class bridgeRuntimeGatewayCapabilities {
 public:
  virtual ~bridgeRuntimeGatewayCapabilities() = default;

  KYN_GATEWAY_CAPABILITIES_OPS(KYN_GATEWAY_PURE)
};

}  // namespace kyn::adapter
