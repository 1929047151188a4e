// MCP and language servers, skills, plugins, worktree listing, usage, versions,
// settings and the refinement of a draft. Requests whose answer "is not read" pass no
// result target.

#include "adapter/mapping_capabilities.h"
#include "adapter/mapping_state.h"
#include "adapter/stdio_gateway.h"
#include "adapter/stdio_gateway_answers.h"
#include "adapter/stdio_gateway_call.h"
#include "coreapi/capability_requests.h"
#include "coreapi/text.h"
#include "coreapi/usage.h"

namespace kyn::adapter {

using coreapi::Trim;

Result<std::string> StdioGateway::CoreRefineInputRPC(const Context& ctx, const std::string& draft) {
  auto res = callInto<coreapi::TextResult>(ctx, "insight/refine_input", paramsOf(coreapi::RefineInputRequest{draft}));
  if (!res) return Fail(res.error());
  return Trim(res->Text);
}

// --- MCP servers ---------------------------------------------------------------------

Result<std::vector<MCPServer>> StdioGateway::CoreListMCPRPC(const Context& ctx) {
  auto list = callInto<std::vector<coreapi::MCPServer>>(ctx, "mcp/list");
  if (!list) return Fail(list.error());
  return mcpServersFromCoreAPI(*list);
}

Status StdioGateway::CoreUpsertMCPRPC(const Context& ctx, const std::string& name, const std::string& type,
                                      const std::string& target, bool enabled) {
  return call(ctx, "mcp/upsert", paramsOf(coreapi::UpsertMCPRequest{Trim(name), Trim(type), Trim(target), enabled}),
              nullptr);
}

Status StdioGateway::CoreImportMCPJSONRPC(const Context& ctx, const std::string& raw) {
  return call(ctx, "mcp/import_json", paramsOf(coreapi::ImportMCPJSONRequest{raw}), nullptr);
}

Status StdioGateway::CoreDeleteMCPRPC(const Context& ctx, const std::string& name) {
  return call(ctx, "mcp/delete", paramsOf(coreapi::MCPNameRequest{Trim(name)}), nullptr);
}

Status StdioGateway::CoreSetMCPEnabledRPC(const Context& ctx, const std::string& name, bool enabled) {
  return call(ctx, "mcp/set_enabled", paramsOf(coreapi::SetMCPEnabledRequest{Trim(name), enabled}), nullptr);
}

// --- Language servers --------------------------------------------------------------

Result<std::vector<LSPServer>> StdioGateway::CoreListLSPRPC(const Context& ctx) {
  auto list = callInto<std::vector<coreapi::LSPServer>>(ctx, "lsp/list");
  if (!list) return Fail(list.error());
  return lspServersFromCoreAPI(*list);
}

Result<std::string> StdioGateway::CoreDetectLSPRPC(const Context& ctx, const std::string& language) {
  auto res = callInto<coreapi::MessageResult>(ctx, "lsp/detect", paramsOf(coreapi::LSPLanguageRequest{Trim(language)}));
  if (!res) return Fail(res.error());
  return Trim(res->Message);
}

Result<std::string> StdioGateway::CoreStartLSPRPC(const Context& ctx, const std::string& language) {
  auto res = callInto<coreapi::MessageResult>(ctx, "lsp/start", paramsOf(coreapi::LSPLanguageRequest{Trim(language)}));
  if (!res) return Fail(res.error());
  return Trim(res->Message);
}

Result<std::string> StdioGateway::CoreInstallLSPRPC(const Context& ctx, const std::string& language) {
  auto res =
      callInto<coreapi::MessageResult>(ctx, "lsp/install", paramsOf(coreapi::LSPLanguageRequest{Trim(language)}));
  if (!res) return Fail(res.error());
  return Trim(res->Message);
}

// --- Skills and plugins ------------------------------------------------------------

Result<std::vector<SkillInfo>> StdioGateway::CoreListSkillsRPC(const Context& ctx) {
  auto list = callInto<std::vector<coreapi::SkillInfo>>(ctx, "extensions/skills/list");
  if (!list) return Fail(list.error());
  return skillInfosFromCoreAPI(*list);
}

Status StdioGateway::CoreReloadSkillsRPC(const Context& ctx) {
  return call(ctx, "extensions/skills/reload", {}, nullptr);
}

Status StdioGateway::CoreSetSkillEnabledRPC(const Context& ctx, const std::string& name, bool enabled) {
  return call(ctx, "extensions/skill/set_enabled", paramsOf(coreapi::SetExtensionEnabledRequest{Trim(name), enabled}),
              nullptr);
}

Result<std::vector<PluginInfo>> StdioGateway::CoreListPluginsRPC(const Context& ctx) {
  auto list = callInto<std::vector<coreapi::PluginInfo>>(ctx, "extensions/plugins/list");
  if (!list) return Fail(list.error());
  return pluginInfosFromCoreAPI(*list);
}

Status StdioGateway::CoreSetPluginEnabledRPC(const Context& ctx, const std::string& name, bool enabled) {
  return call(ctx, "extensions/plugin/set_enabled", paramsOf(coreapi::SetExtensionEnabledRequest{Trim(name), enabled}),
              nullptr);
}

Result<std::vector<Worktree>> StdioGateway::CoreListWorktreesRPC(const Context& ctx) {
  auto list = callInto<std::vector<coreapi::Worktree>>(ctx, "workspace/worktree/list");
  if (!list) return Fail(list.error());
  return worktreesFromCoreAPI(*list);
}

// --- Usage and versions ------------------------------------------------------------

Result<UsageSummary> StdioGateway::CoreUsageSummaryRPC(const Context& ctx) {
  auto sum = callInto<coreapi::UsageSummary>(ctx, "usage/summary");
  if (!sum) return Fail(sum.error());
  return usageSummaryFromCoreAPI(*sum);
}

Result<std::vector<CostItem>> StdioGateway::CoreCostItemsRPC(const Context& ctx) {
  auto list = callInto<std::vector<coreapi::CostItem>>(ctx, "usage/cost_items");
  if (!list) return Fail(list.error());
  return costItemsFromCoreAPI(*list);
}

Result<std::vector<VersionItem>> StdioGateway::CoreListVersionsRPC(const Context& ctx) {
  auto list = callInto<std::vector<coreapi::VersionItem>>(ctx, "versions/list");
  if (!list) return Fail(list.error());
  return versionItemsFromCoreAPI(*list);
}

Status StdioGateway::CoreRollbackVersionRPC(const Context& ctx, const std::string& id) {
  return call(ctx, "versions/rollback", paramsOf(coreapi::VersionIDRequest{Trim(id)}), nullptr);
}

Status StdioGateway::CoreDeleteVersionRPC(const Context& ctx, const std::string& id) {
  return call(ctx, "versions/delete", paramsOf(coreapi::VersionIDRequest{Trim(id)}), nullptr);
}

Result<int64_t> StdioGateway::CoreClearVersionsRPC(const Context& ctx) {
  auto res = callInto<coreapi::CountResult>(ctx, "versions/clear");
  if (!res) return Fail(res.error());
  return res->Count;
}

// --- Settings ----------------------------------------------------------------------

Result<GUISettings> StdioGateway::CoreGetSettingsRPC(const Context& ctx) {
  auto settings = CoreGetFullSettingsRPC(ctx);
  if (!settings) return Fail(settings.error());
  return guiSettingsFromCoreAPI(*settings);
}

Result<coreapi::Settings> StdioGateway::CoreGetFullSettingsRPC(const Context& ctx) {
  return callInto<coreapi::Settings>(ctx, "config/settings/get");
}

Status StdioGateway::CoreSaveSettingsRPC(const Context& ctx, const coreapi::Settings& settings) {
  return discardObject(callInto<Json>(ctx, "config/settings/save", paramsOf(settings)));
}

}  // namespace kyn::adapter
