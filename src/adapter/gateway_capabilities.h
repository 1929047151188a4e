/*
 * Declares the requests with which the application inspects and changes what kyn-core can use:
 * servers, skills, plugins, saved file versions and settings. Most follow one pattern: a list
 * operation converts kyn-core's records to the adapter's, and separate operations change a single
 * item by name or id and return just a Status. After such a change the caller has to list again to
 * see the new state. Plugin operations under "plugin/" instead pass Json through in both
 * directions, which leaves checking the answer's shape to the code that reads it.
 */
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
#include "base/json.h"
#include "coreapi/capability_requests.h"
#include "coreapi/settings.h"

namespace kyn::adapter {

// The operations of bridgeRuntimeGatewayCapabilities, one entry each (see gateway_ops.h).
#define KYN_GATEWAY_CAPABILITIES_OPS(OP)                                                                               \
  /* The draft goes unchanged; the refined text comes back trimmed. */                                                 \
  OP(Result<std::string>, CoreRefineInputRPC, (const Context& ctx, const std::string& draft), (draft),                 \
     "insight/refine_input")                                                                                           \
  /* MCP servers. */                                                                                                   \
  OP(Result<std::vector<MCPServer>>, CoreListMCPRPC, (const Context& ctx), (), "mcp/list", Mapped, (),                 \
     mcpServersFromCoreAPI)                                                                                            \
  OP(Status, CoreUpsertMCPRPC,                                                                                         \
     (const Context& ctx, const std::string& name, const std::string& type, const std::string& target, bool enabled),  \
     (name, type, target, enabled), "mcp/upsert", Unread,                                                              \
     (coreapi::UpsertMCPRequest{Trim(name), Trim(type), Trim(target), enabled}))                                       \
  /* `raw` is a JSON document of server definitions, sent as text. */                                                  \
  OP(Status, CoreImportMCPJSONRPC, (const Context& ctx, const std::string& raw), (raw), "mcp/import_json", Unread,     \
     (coreapi::ImportMCPJSONRequest{raw}))                                                                             \
  OP(Status, CoreDeleteMCPRPC, (const Context& ctx, const std::string& name), (name), "mcp/delete", Unread,            \
     (coreapi::MCPNameRequest{Trim(name)}))                                                                            \
  OP(Status, CoreSetMCPEnabledRPC, (const Context& ctx, const std::string& name, bool enabled), (name, enabled),       \
     "mcp/set_enabled", Unread, (coreapi::SetMCPEnabledRequest{Trim(name), enabled}))                                  \
  /* Language servers; the actions answer kyn-core's message, trimmed. */                                              \
  OP(Result<std::vector<LSPServer>>, CoreListLSPRPC, (const Context& ctx), (), "lsp/list", Mapped, (),                 \
     lspServersFromCoreAPI)                                                                                            \
  OP(Result<std::string>, CoreDetectLSPRPC, (const Context& ctx, const std::string& language), (language),             \
     "lsp/detect")                                                                                                     \
  OP(Result<std::string>, CoreStartLSPRPC, (const Context& ctx, const std::string& language), (language), "lsp/start") \
  OP(Result<std::string>, CoreInstallLSPRPC, (const Context& ctx, const std::string& language), (language),            \
     "lsp/install")                                                                                                    \
  /* Skills and plugins. */                                                                                            \
  OP(Result<std::vector<SkillInfo>>, CoreListSkillsRPC, (const Context& ctx), (), "extensions/skills/list", Mapped,    \
     (), skillInfosFromCoreAPI)                                                                                        \
  OP(Status, CoreReloadSkillsRPC, (const Context& ctx), (), "extensions/skills/reload", Unread, ())                    \
  OP(Status, CoreSetSkillEnabledRPC, (const Context& ctx, const std::string& name, bool enabled), (name, enabled),     \
     "extensions/skill/set_enabled", Unread, (coreapi::SetExtensionEnabledRequest{Trim(name), enabled}))               \
  OP(Result<std::vector<PluginInfo>>, CoreListPluginsRPC, (const Context& ctx), (), "extensions/plugins/list", Mapped, \
     (), pluginInfosFromCoreAPI)                                                                                       \
  OP(Status, CoreSetPluginEnabledRPC, (const Context& ctx, const std::string& name, bool enabled), (name, enabled),    \
     "extensions/plugin/set_enabled", Unread, (coreapi::SetExtensionEnabledRequest{Trim(name), enabled}))              \
  /* kyn-core's own plugins: JSON both ways, read by the plugins feature. */                                           \
  OP(Result<Json>, CorePluginInstallRPC, (const Context& ctx, const std::string& source, bool confirmPermissions),     \
     (source, confirmPermissions), "plugin/install", Decoded,                                                          \
     (confirmPermissions ? Json{{"source", source}, {"confirm_permissions", true}} : Json{{"source", source}}))        \
  OP(Result<Json>, CorePluginRemoveRPC, (const Context& ctx, const std::string& name), (name), "plugin/remove",        \
     Decoded, (Json{{"name", name}}))                                                                                  \
  OP(Result<Json>, CorePluginListRPC, (const Context& ctx), (), "plugin/list", Decoded, ())                            \
  OP(Result<Json>, CorePluginSearchRPC, (const Context& ctx, const std::string& query), (query), "plugin/search",      \
     Decoded, (Json{{"query", query}}))                                                                                \
  /* The plugin market: the account's state, then the operations the page asks for, each with its */                   \
  /* access and the page's data as one request. */                                                                     \
  OP(Result<Json>, CorePluginMarketSignoutRPC, (const Context& ctx), (), "plugin/market/signout", Decoded, ())         \
  OP(Result<Json>, CorePluginMarketAccessDeniedRPC, (const Context& ctx), (), "plugin/market/access-denied", Decoded,  \
     ())                                                                                                               \
  OP(Result<Json>, CorePluginMarketIdentityRPC, (const Context& ctx, const std::string& subjectID), (subjectID),       \
     "plugin/market/identity", Decoded, (Json{{"subjectId", subjectID}}))                                              \
  OP(Result<Json>, CorePluginMarketHostRPC, (const Context& ctx, const coreapi::PluginMarketRequest& envelope),        \
     (envelope), "plugin/market/host", Decoded, (envelope))                                                            \
  OP(Result<Json>, CorePluginMarketSearchRPC, (const Context& ctx, const coreapi::PluginMarketRequest& envelope),      \
     (envelope), "plugin/market/search", Decoded, (envelope))                                                          \
  OP(Result<Json>, CorePluginMarketListRPC, (const Context& ctx, const coreapi::PluginMarketRequest& envelope),        \
     (envelope), "plugin/market/list", Decoded, (envelope))                                                            \
  OP(Result<Json>, CorePluginMarketViewRPC, (const Context& ctx, const coreapi::PluginMarketRequest& envelope),        \
     (envelope), "plugin/market/view", Decoded, (envelope))                                                            \
  OP(Result<Json>, CorePluginMarketUiCallRPC, (const Context& ctx, const coreapi::PluginMarketRequest& envelope),      \
     (envelope), "plugin/market/ui-call", Decoded, (envelope))                                                         \
  OP(Result<Json>, CorePluginMarketDiagnoseRPC, (const Context& ctx, const coreapi::PluginMarketRequest& envelope),    \
     (envelope), "plugin/market/diagnose", Decoded, (envelope))                                                        \
  OP(Result<Json>, CorePluginMarketRemoveRPC, (const Context& ctx, const coreapi::PluginMarketRequest& envelope),      \
     (envelope), "plugin/market/remove", Decoded, (envelope))                                                          \
  OP(Result<Json>, CorePluginMarketSetEnabledRPC, (const Context& ctx, const coreapi::PluginMarketRequest& envelope),  \
     (envelope), "plugin/market/set-enabled", Decoded, (envelope))                                                     \
  OP(Result<Json>, CorePluginMarketSyncRPC, (const Context& ctx, const coreapi::PluginMarketRequest& envelope),        \
     (envelope), "plugin/market/sync", Decoded, (envelope))                                                            \
  OP(Result<Json>, CorePluginMarketInstallRPC, (const Context& ctx, const coreapi::PluginMarketRequest& envelope),     \
     (envelope), "plugin/market/install", Decoded, (envelope))                                                         \
  OP(Result<Json>, CorePluginMarketPrepareRPC, (const Context& ctx, const coreapi::PluginMarketRequest& envelope),     \
     (envelope), "plugin/market/prepare", Decoded, (envelope))                                                         \
  OP(Result<std::vector<Worktree>>, CoreListWorktreesRPC, (const Context& ctx), (), "workspace/worktree/list", Mapped, \
     (), worktreesFromCoreAPI)                                                                                         \
  /* Usage and cost. */                                                                                                \
  OP(Result<UsageSummary>, CoreUsageSummaryRPC, (const Context& ctx), (), "usage/summary", Mapped, (),                 \
     usageSummaryFromCoreAPI)                                                                                          \
  OP(Result<std::vector<CostItem>>, CoreCostItemsRPC, (const Context& ctx), (), "usage/cost_items", Mapped, (),        \
     costItemsFromCoreAPI)                                                                                             \
  /* File versions; clearing answers how many were removed. */                                                         \
  OP(Result<std::vector<VersionItem>>, CoreListVersionsRPC, (const Context& ctx), (), "versions/list", Mapped, (),     \
     versionItemsFromCoreAPI)                                                                                          \
  OP(Status, CoreRollbackVersionRPC, (const Context& ctx, const std::string& id), (id), "versions/rollback", Unread,   \
     (coreapi::VersionIDRequest{Trim(id)}))                                                                            \
  OP(Status, CoreDeleteVersionRPC, (const Context& ctx, const std::string& id), (id), "versions/delete", Unread,       \
     (coreapi::VersionIDRequest{Trim(id)}))                                                                            \
  OP(Result<int64_t>, CoreClearVersionsRPC, (const Context& ctx), (), "versions/clear")                                \
  /* Settings: the part the application shows, or the whole document to change one key and save the rest unchanged. */ \
  OP(Result<GUISettings>, CoreGetSettingsRPC, (const Context& ctx), ())                                                \
  OP(Result<coreapi::Settings>, CoreGetFullSettingsRPC, (const Context& ctx), (), "config/settings/get", Decoded, ())  \
  OP(Status, CoreSaveSettingsRPC, (const Context& ctx, const coreapi::Settings& settings), (settings),                 \
     "config/settings/save", AnyObject, (settings))

// Abstract interface over the capability list. There are two separate plugin groups with different
// rules. Those under "extensions/" return PluginInfo records and trim the name, while those under
// "plugin/" return Json and send source, name and query untouched, so " x " stays " x " in
// "plugin/remove" but becomes "x" in "extensions/plugin/set_enabled". Names of MCP servers and
// skills and ids of file versions are trimmed too. Worktrees are only listed here; creating and
// removing them belongs to bridgeRuntimeGatewayModels. Likewise the cost items are here, but the
// one-text cost summary is in bridgeRuntimeGatewayApprovals.
class bridgeRuntimeGatewayCapabilities {
 public:
  // Virtual because callers hold implementations by this type; deleting one through it must run
  // the derived destructor.
  virtual ~bridgeRuntimeGatewayCapabilities() = default;

  // CorePluginInstallRPC adds "confirm_permissions" only when it is true: source "a" with
  // confirmation gives {"source":"a","confirm_permissions":true}, and without it just
  // {"source":"a"}, so kyn-core sees an absent key, not false. The market operations that take a
  // PluginMarketRequest share one signature and differ only in name and method string, so a wrong
  // string compiles and is noticed only at run time. Spelling varies by method and must be kept:
  // "plugin/market/set-enabled" has a hyphen, "mcp/set_enabled" an underscore, and the identity
  // request uses the key "subjectId". CoreGetSettingsRPC yields a GUISettings, whereas saving
  // needs the coreapi::Settings that CoreGetFullSettingsRPC returns.
  KYN_GATEWAY_CAPABILITIES_OPS(KYN_GATEWAY_PURE)
};

}  // namespace kyn::adapter
