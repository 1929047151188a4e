/*
 * Builds the application's records field by field from those kyn-core sent. Single text fields are
 * trimmed, while flags, counts, times and lists of strings are carried over as they are. The list
 * functions go through MapList, so the result has the same length and order as the input, and an
 * empty list stays empty.
 */
#include "adapter/mapping_capabilities.h"

#include "adapter/core_handle.h"
#include "adapter/map_list.h"
#include "adapter/mapping_state.h"
#include "coreapi/text.h"

namespace kyn::adapter {

using coreapi::Trim;

std::vector<MCPServer> mcpServersFromCoreAPI(const std::vector<coreapi::MCPServer>& in) {
  // Commands, environments, addresses and credentials stay with kyn-core.
  return MapList<MCPServer>(in, [](const coreapi::MCPServer& s) {
    // The values are positional and the first three are all text, so a swapped pair would still
    // compile.
    return MCPServer{Trim(s.Name), Trim(s.Type), Trim(s.Target), s.Enabled};
  });
}

// A server is listed whatever its status; nothing is filtered here.
std::vector<LSPServer> lspServersFromCoreAPI(const std::vector<coreapi::LSPServer>& in) {
  return MapList<LSPServer>(in, [](const coreapi::LSPServer& s) {
    return LSPServer{Trim(s.Language), Trim(s.Status), Trim(s.Command)};
  });
}

GUISettings guiSettingsFromCoreAPI(const coreapi::Settings& in) {
  return GUISettings{Trim(in.Language), Trim(in.Theme), in.MidRiskConfirm};
}

// The execution and sandbox modes pass through their normalizers, while the approval mode is only
// trimmed, so an unfamiliar approval value reaches the application as sent.
PermissionSnapshot permissionSnapshotFromCoreAPI(const coreapi::PermissionSnapshot& in) {
  PermissionSnapshot out;
  out.ExecutionMode = normalizeExecutionMode(in.ExecutionMode);
  out.SandboxMode = normalizeSandboxMode(in.SandboxMode);
  out.ApprovalMode = Trim(in.ApprovalMode);
  out.AllowAll = in.AllowAll;
  out.AllowedCategories = in.AllowedCategories;
  out.HasPendingDiff = in.HasPendingDiff;
  out.PendingDiffPath = Trim(in.PendingDiffPath);
  return out;
}

std::vector<SkillInfo> skillInfosFromCoreAPI(const std::vector<coreapi::SkillInfo>& in) {
  return MapList<SkillInfo>(in, [](const coreapi::SkillInfo& s) {
    SkillInfo out;
    out.Name = Trim(s.Name);
    out.Description = Trim(s.Description);
    out.Source = Trim(s.Source);
    out.ArgumentHint = Trim(s.ArgumentHint);
    out.Location = Trim(s.Location);
    out.BaseDir = Trim(s.BaseDir);
    out.AllowedTools = s.AllowedTools;
    out.Enabled = s.Enabled;
    out.Active = s.Active;
    out.DisableModelInvocation = s.DisableModelInvocation;
    out.UserInvocable = s.UserInvocable;
    // Nothing here combines this with UserInvocable; both pass unchanged, so a reader of the
    // record can weigh them together.
    out.UserInvocableDefined = s.UserInvocableDefined;
    return out;
  });
}

std::vector<PluginInfo> pluginInfosFromCoreAPI(const std::vector<coreapi::PluginInfo>& in) {
  return MapList<PluginInfo>(in, [](const coreapi::PluginInfo& p) {
    return PluginInfo{Trim(p.Name), Trim(p.Description), Trim(p.Source), Trim(p.Command), p.Enabled};
  });
}

// No figure is computed here: TotalTokens is kyn-core's own number, not the sum of input and reply
// tokens. The counts of rounds with unknown usage or cost go beside the totals to show how
// complete they are.
UsageSummary usageSummaryFromCoreAPI(const coreapi::UsageSummary& in) {
  UsageSummary out;
  out.Rounds = in.Rounds;
  out.InputTokens = cloneIntPtr(in.InputTokens);
  out.ReplyTokens = cloneIntPtr(in.ReplyTokens);
  out.CachedInputTokens = cloneIntPtr(in.CachedInputTokens);
  out.TotalTokens = cloneIntPtr(in.TotalTokens);
  out.CostUSD = cloneFloatPtr(in.CostUSD);
  out.UnknownUsageRounds = in.UnknownUsageRounds;
  out.UnknownCostRounds = in.UnknownCostRounds;
  return out;
}

// UsageKnown and CostKnown are copied, not worked out from whether the token and cost fields hold
// a value.
std::vector<CostItem> costItemsFromCoreAPI(const std::vector<coreapi::CostItem>& in) {
  return MapList<CostItem>(in, [](const coreapi::CostItem& c) {
    CostItem out;
    out.Time = c.Time;
    out.Model = Trim(c.Model);
    out.InputTokens = cloneIntPtr(c.InputTokens);
    out.ReplyTokens = cloneIntPtr(c.ReplyTokens);
    out.CachedInputTokens = cloneIntPtr(c.CachedInputTokens);
    out.TotalTokens = cloneIntPtr(c.TotalTokens);
    out.ContextInputTokens = cloneIntPtr(c.ContextInputTokens);
    out.CostUSD = cloneFloatPtr(c.CostUSD);
    out.UsageKnown = c.UsageKnown;
    out.CostKnown = c.CostKnown;
    return out;
  });
}

std::vector<VersionItem> versionItemsFromCoreAPI(const std::vector<coreapi::VersionItem>& in) {
  return MapList<VersionItem>(in, [](const coreapi::VersionItem& v) {
    return VersionItem{Trim(v.ID), Trim(v.File), v.CreatedAt, Trim(v.Summary)};
  });
}

}  // namespace kyn::adapter
