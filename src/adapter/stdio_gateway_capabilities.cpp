// MCP and language servers, skills, plugins, worktree listing, usage, versions,
// settings and the refinement of a draft: the operations that map or trim kyn-core's
// answer.

#include "adapter/mapping_capabilities.h"
#include "adapter/mapping_state.h"
#include "adapter/stdio_gateway.h"
#include "adapter/stdio_gateway_call.h"
#include "coreapi/capability_requests.h"
#include "coreapi/text.h"
#include "coreapi/usage.h"

namespace kyn::adapter {

using coreapi::Trim;

Result<std::string> StdioGateway::CoreRefineInputRPC(const Context& ctx, const std::string& draft) {
  auto res =
      callInto<coreapi::TextResult>(ctx, coreMethod::CoreRefineInputRPC, paramsOf(coreapi::RefineInputRequest{draft}));
  if (!res) return Fail(res.error());
  return Trim(res->Text);
}

// --- MCP servers ---------------------------------------------------------------------

Result<std::vector<MCPServer>> StdioGateway::CoreListMCPRPC(const Context& ctx) {
  auto list = callInto<std::vector<coreapi::MCPServer>>(ctx, coreMethod::CoreListMCPRPC);
  if (!list) return Fail(list.error());
  return mcpServersFromCoreAPI(*list);
}

// --- Language servers --------------------------------------------------------------

Result<std::vector<LSPServer>> StdioGateway::CoreListLSPRPC(const Context& ctx) {
  auto list = callInto<std::vector<coreapi::LSPServer>>(ctx, coreMethod::CoreListLSPRPC);
  if (!list) return Fail(list.error());
  return lspServersFromCoreAPI(*list);
}

Result<std::string> StdioGateway::coreLSPActionRPC(const Context& ctx, std::string_view method,
                                                   const std::string& language) {
  auto res = callInto<coreapi::MessageResult>(ctx, method, paramsOf(coreapi::LSPLanguageRequest{Trim(language)}));
  if (!res) return Fail(res.error());
  return Trim(res->Message);
}

Result<std::string> StdioGateway::CoreDetectLSPRPC(const Context& ctx, const std::string& language) {
  return coreLSPActionRPC(ctx, coreMethod::CoreDetectLSPRPC, language);
}

Result<std::string> StdioGateway::CoreStartLSPRPC(const Context& ctx, const std::string& language) {
  return coreLSPActionRPC(ctx, coreMethod::CoreStartLSPRPC, language);
}

Result<std::string> StdioGateway::CoreInstallLSPRPC(const Context& ctx, const std::string& language) {
  return coreLSPActionRPC(ctx, coreMethod::CoreInstallLSPRPC, language);
}

// --- Skills and plugins ------------------------------------------------------------

Result<std::vector<SkillInfo>> StdioGateway::CoreListSkillsRPC(const Context& ctx) {
  auto list = callInto<std::vector<coreapi::SkillInfo>>(ctx, coreMethod::CoreListSkillsRPC);
  if (!list) return Fail(list.error());
  return skillInfosFromCoreAPI(*list);
}

Result<std::vector<PluginInfo>> StdioGateway::CoreListPluginsRPC(const Context& ctx) {
  auto list = callInto<std::vector<coreapi::PluginInfo>>(ctx, coreMethod::CoreListPluginsRPC);
  if (!list) return Fail(list.error());
  return pluginInfosFromCoreAPI(*list);
}

Result<std::vector<Worktree>> StdioGateway::CoreListWorktreesRPC(const Context& ctx) {
  auto list = callInto<std::vector<coreapi::Worktree>>(ctx, coreMethod::CoreListWorktreesRPC);
  if (!list) return Fail(list.error());
  return worktreesFromCoreAPI(*list);
}

// --- Usage and versions ------------------------------------------------------------

Result<UsageSummary> StdioGateway::CoreUsageSummaryRPC(const Context& ctx) {
  auto sum = callInto<coreapi::UsageSummary>(ctx, coreMethod::CoreUsageSummaryRPC);
  if (!sum) return Fail(sum.error());
  return usageSummaryFromCoreAPI(*sum);
}

Result<std::vector<CostItem>> StdioGateway::CoreCostItemsRPC(const Context& ctx) {
  auto list = callInto<std::vector<coreapi::CostItem>>(ctx, coreMethod::CoreCostItemsRPC);
  if (!list) return Fail(list.error());
  return costItemsFromCoreAPI(*list);
}

Result<std::vector<VersionItem>> StdioGateway::CoreListVersionsRPC(const Context& ctx) {
  auto list = callInto<std::vector<coreapi::VersionItem>>(ctx, coreMethod::CoreListVersionsRPC);
  if (!list) return Fail(list.error());
  return versionItemsFromCoreAPI(*list);
}

Result<int64_t> StdioGateway::CoreClearVersionsRPC(const Context& ctx) {
  auto res = callInto<coreapi::CountResult>(ctx, coreMethod::CoreClearVersionsRPC);
  if (!res) return Fail(res.error());
  return res->Count;
}

// --- Settings ----------------------------------------------------------------------

Result<GUISettings> StdioGateway::CoreGetSettingsRPC(const Context& ctx) {
  auto settings = CoreGetFullSettingsRPC(ctx);
  if (!settings) return Fail(settings.error());
  return guiSettingsFromCoreAPI(*settings);
}

}  // namespace kyn::adapter
