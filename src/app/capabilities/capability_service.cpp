/*
 * Carries the capability pages' reads and changes to kyn-core through the gateway, and handles the
 * rules documents as local files. Reads fall back to an empty value when the core fails, so a
 * snapshot can still be built, and some of them also raise a notice. Changes go through one helper
 * that turns a missing core or a refusal into an error Status. Input is trimmed or checked before
 * it is sent, and saving rules first gathers the known workspaces, which limit where a file may be
 * written.
 */
#include "app/capabilities/capability_service.h"

#include <algorithm>

#include "adapter/gateway.h"
#include "adapter/mapping_capabilities.h"
#include "app/capabilities/projections.h"
#include "app/capabilities/rules.h"
#include "app/core/app_context.h"
#include "app/core/bridge_shared.h"
#include "app/core/core_calls.h"
#include "app/core/core_link.h"
#include "app/core/path_text.h"
#include "app/session/session_service.h"
#include "app/workspace/workspace_cards.h"
#include "app/workspace/workspace_service.h"
#include "base/log.h"
#include "base/text.h"
#include "coreapi/settings.h"
#include "coreapi/tools.h"

namespace kyn::app {

namespace {

// kyn-core answers a document it cannot read in its own words; the user is told where
// the text stops being JSON, in lines and characters as an editor counts them.
Status checkMCPDocument(const std::string& raw) {
  try {
    // Text such as [1, 2] parses without an exception but is still refused, since only an object
    // can hold the servers.
    if (!Json::parse(raw).is_object()) return Fail("MCP 配置应为 JSON 对象，例如 {\"mcpServers\": {…}}");
  } catch (const Json::parse_error& e) {
    size_t end = std::min(raw.size(), e.byte > 0 ? e.byte - 1 : 0);
    size_t line = 1, column = 1;
    for (size_t i = 0; i < end; ++i) {
      // UTF-8 continuation bytes (10xxxxxx) do not advance the column, so a multibyte character
      // counts once. In {"名": x} the x is byte 9; the 8 bytes before it are 6 characters, which
      // gives column 7.
      unsigned char c = static_cast<unsigned char>(raw[i]);
      if (c == '\n') {
        ++line;
        column = 1;
      } else if ((c & 0xC0) != 0x80) {
        ++column;
      }
    }
    return Fail("MCP 配置不是有效的 JSON：第 " + std::to_string(line) + " 行第 " + std::to_string(column) +
                " 个字符附近有误，请检查括号、引号和逗号");
  }
  return Ok();
}

}  // namespace

// --- Reads ---------------------------------------------------------------------------

std::vector<adapter::MCPServer> CapabilityService::mcpServersReadOnly() {
  // On failure the page gets an empty list plus a notice. The key "mcp-servers" identifies the
  // feature, so repeated failures raise one notice until a read succeeds; a core that never
  // started raises none.
  return coreValueOrNotify<std::vector<adapter::MCPServer>>(
      &deps_.core, "mcp-servers", "MCP 服务器清单加载失败", "无法从内核读取 MCP 服务器列表，请稍后重试或检查核心状态",
      [](adapter::bridgeRuntimeGateway& gw) { return gw.CoreListMCPRPC(coreCtx()); }, {});
}

std::vector<adapter::LSPServer> CapabilityService::lspServersReadOnly() {
  // The quiet kind of read: a failure gives the empty value and the user sees no notice.
  return coreValueOrNil<std::vector<adapter::LSPServer>>(
      &deps_.core, {}, [](adapter::bridgeRuntimeGateway& gw) { return gw.CoreListLSPRPC(coreCtx()); });
}

std::vector<adapter::SkillInfo> CapabilityService::skillsReadOnly() {
  return coreValueOrNotify<std::vector<adapter::SkillInfo>>(
      &deps_.core, "skills", "技能清单加载失败", "无法从内核读取技能列表，请稍后重试或检查核心状态",
      [](adapter::bridgeRuntimeGateway& gw) { return gw.CoreListSkillsRPC(coreCtx()); }, {});
}

std::vector<adapter::PluginInfo> CapabilityService::pluginsReadOnly() {
  return coreValueOrNotify<std::vector<adapter::PluginInfo>>(
      &deps_.core, "plugins", "插件清单加载失败", "无法从内核读取插件列表，请稍后重试或检查核心状态",
      [](adapter::bridgeRuntimeGateway& gw) { return gw.CoreListPluginsRPC(coreCtx()); }, {});
}

std::vector<adapter::VersionItem> CapabilityService::versionsReadOnly() {
  return coreValueOrNil<std::vector<adapter::VersionItem>>(
      &deps_.core, {}, [](adapter::bridgeRuntimeGateway& gw) { return gw.CoreListVersionsRPC(coreCtx()); });
}

adapter::UsageSummary CapabilityService::usageSummaryReadOnly() {
  // An empty summary would look like zero usage, so the notice text says that the zeros shown are
  // not the real figures.
  return coreValueOrNotify<adapter::UsageSummary>(
      &deps_.core, "usage-summary", "用量统计暂不可用", "无法从内核读取用量统计，显示的零值不代表真实用量，请稍后重试",
      [](adapter::bridgeRuntimeGateway& gw) { return gw.CoreUsageSummaryRPC(coreCtx()); }, {});
}

std::vector<adapter::CostItem> CapabilityService::costItemsReadOnly() {
  return coreValueOrNil<std::vector<adapter::CostItem>>(
      &deps_.core, {}, [](adapter::bridgeRuntimeGateway& gw) { return gw.CoreCostItemsRPC(coreCtx()); });
}

adapter::PlanSnapshot CapabilityService::planSnapshotReadOnly() {
  return coreValueOrNil<adapter::PlanSnapshot>(
      &deps_.core, {}, [](adapter::bridgeRuntimeGateway& gw) { return gw.CorePlanSnapshotRPC(coreCtx()); });
}

adapter::MemorySnapshot CapabilityService::memorySnapshotReadOnly() {
  return coreValueOrNil<adapter::MemorySnapshot>(
      &deps_.core, {}, [](adapter::bridgeRuntimeGateway& gw) { return gw.CoreMemorySnapshotRPC(coreCtx()); });
}

adapter::PermissionSnapshot CapabilityService::permissionSnapshotReadOnly() {
  return coreValueOrNil<adapter::PermissionSnapshot>(
      &deps_.core, {}, [](adapter::bridgeRuntimeGateway& gw) { return gw.CorePermissionSnapshotRPC(coreCtx()); });
}

adapter::PermissionSnapshot CapabilityService::permissionSnapshotForSessionReadOnly(const std::string&) {
  // Answers an empty snapshot straight away when there is no gateway. The session id is ignored,
  // so every session gets the same permissions.
  if (!deps_.core.runtimeGatewayValue()) return {};
  return permissionSnapshotReadOnly();
}

Result<std::vector<coreapi::TodoItem>> CapabilityService::listTodosRPC() {
  // Unlike the reads above, this one hands the error to its caller, which can then tell a failure
  // from an empty list.
  return coreValueOrRequire<std::vector<coreapi::TodoItem>>(
      &deps_.core, [](adapter::bridgeRuntimeGateway& gw) { return gw.CoreTaskTodosRPC(coreCtx()); });
}

// --- Snapshot cards ------------------------------------------------------------------

PermissionState CapabilityService::loadPermission() {
  adapter::PermissionSnapshot p = permissionSnapshotForSessionReadOnly(deps_.sessions.currentSessionValue());
  // Emptiness is judged by the two trimmed modes, the categories and the pending diff. A snapshot
  // that has only ApprovalMode set therefore counts as empty and is read again.
  bool empty = trimSpace(p.ExecutionMode).empty() && trimSpace(p.SandboxMode).empty() && p.AllowedCategories.empty() &&
               !p.HasPendingDiff;
  if (empty) p = permissionSnapshotReadOnly();
  return permissionCard(p);
}

std::vector<TaskCard> CapabilityService::loadTasksFromSnapshot(const adapter::RuntimeSnapshot& snapshot) {
  // Copies the few fields needed while the read lock is held, so the cards are built after it is
  // released. Null entries and sessions that are not running are skipped.
  std::vector<RunningChat> running = ctx_.state().Read([](const StateReadLock& lk) {
    std::vector<RunningChat> out;
    for (const auto& [id, s] : lk->sessions)
      if (s && s->Running) out.push_back({s->ID, s->Title, s->WorkspacePath, s->UpdatedAt});
    return out;
  });
  return taskCards(snapshot.Tasks, running);
}

std::vector<TodoCard> CapabilityService::loadTodos() {
  auto items = listTodosRPC();
  if (!items) return {};
  return todoCards(*items);
}

RulesState CapabilityService::loadRulesState(const std::vector<WorkspaceCard>& workspaces) {
  RulesState rules = LoadRules(workspaces);
  // These pointers refer into rules, so its workspaces vector must not grow or be moved before the
  // loop ends.
  std::vector<const RuleDocument*> docs{&rules.global};
  for (const auto& d : rules.workspaces) docs.push_back(&d);
  for (const RuleDocument* d : docs) {
    // A document without a path has no file to report on.
    if (d->path.empty()) continue;
    if (d->readError.empty()) {
      ctx_.storedFiles().noteReadable(d->path);
      continue;
    }
    auto notice =
        storedFileNoticeFor(kStoredRules, d->path, Error(d->readError, d->readErrorCode), kRulesDocumentLimit);
    // The warning is logged only when noteUnreadable returns true. Either way the document stays
    // in rules with its readError, so the page can still show it.
    if (ctx_.storedFiles().noteUnreadable(notice))
      log::Warn("bridge.rules.document_unreadable",
                {{"path", d->path}, {"reason", notice.reason}, {"error", d->readError}});
  }
  return rules;
}

// --- Changes -------------------------------------------------------------------------

namespace {
template <class Call>
Status required(CoreLink& core, Call&& call) {
  // Every change that must report failure passes here. Without a running core the caller gets an
  // error such as "runtime core unavailable" instead of a silent success.
  return coreErrOrRequire(&core, std::forward<Call>(call));
}
}  // namespace

Status CapabilityService::UpsertMCP(const Id& name, const std::string& type, const std::string& target, bool enabled) {
  return required(deps_.core, [&](adapter::bridgeRuntimeGateway& gw) {
    // The type and target are plain strings and are trimmed here; the name is an Id, and " fs "
    // coming through the binding is sent as "fs".
    return gw.CoreUpsertMCPRPC(coreCtx(), name, trimSpace(type), trimSpace(target), enabled);
  });
}

Status CapabilityService::ImportMCPJSON(const std::string& raw) {
  // Returns the error at once for a malformed document, so kyn-core never sees it. A good one is
  // sent exactly as typed, outer blanks included.
  KYN_TRY(checkMCPDocument(raw));
  return required(deps_.core,
                  [&](adapter::bridgeRuntimeGateway& gw) { return gw.CoreImportMCPJSONRPC(coreCtx(), raw); });
}

Status CapabilityService::DeleteMCP(const Id& name) {
  return required(deps_.core, [&](adapter::bridgeRuntimeGateway& gw) { return gw.CoreDeleteMCPRPC(coreCtx(), name); });
}

Status CapabilityService::SetMCPEnabled(const Id& name, bool enabled) {
  return required(deps_.core,
                  [&](adapter::bridgeRuntimeGateway& gw) { return gw.CoreSetMCPEnabledRPC(coreCtx(), name, enabled); });
}

void CapabilityService::lspAction(const char* failureKey, const Id& lang, const LSPCall& call) {
  // Both a missing core and a refusal end up as an error here. The text of a successful answer is
  // not used.
  auto answered =
      coreValueOrRequire<std::string>(&deps_.core, [&](adapter::bridgeRuntimeGateway& gw) { return call(gw, lang); });
  // The page learns the outcome from the server's status in the fresh snapshot.
  if (!answered) log::Warn(failureKey, {{"language", lang}, {"error", answered.error().Message()}});
}

void CapabilityService::DetectLSP(const Id& language) {
  lspAction("bridge.detect_lsp_failed", language,
            [](adapter::bridgeRuntimeGateway& gw, const std::string& l) { return gw.CoreDetectLSPRPC(coreCtx(), l); });
}

void CapabilityService::StartLSP(const Id& language) {
  lspAction("bridge.start_lsp_failed", language,
            [](adapter::bridgeRuntimeGateway& gw, const std::string& l) { return gw.CoreStartLSPRPC(coreCtx(), l); });
}

void CapabilityService::InstallLSP(const Id& language) {
  lspAction("bridge.install_lsp_failed", language,
            [](adapter::bridgeRuntimeGateway& gw, const std::string& l) { return gw.CoreInstallLSPRPC(coreCtx(), l); });
}

Status CapabilityService::ReloadSkills() {
  return required(deps_.core, [](adapter::bridgeRuntimeGateway& gw) { return gw.CoreReloadSkillsRPC(coreCtx()); });
}

Status CapabilityService::ReloadSkillsSilent() {
  // The registry binds both names, and both send the same request.
  return ReloadSkills();
}

Status CapabilityService::SetSkillEnabled(const Id& name, bool enabled) {
  return required(deps_.core, [&](adapter::bridgeRuntimeGateway& gw) {
    return gw.CoreSetSkillEnabledRPC(coreCtx(), name, enabled);
  });
}

Status CapabilityService::SetPluginEnabled(const Id& name, bool enabled) {
  return required(deps_.core, [&](adapter::bridgeRuntimeGateway& gw) {
    return gw.CoreSetPluginEnabledRPC(coreCtx(), name, enabled);
  });
}

Status CapabilityService::RollbackVersion(const Id& id) {
  return required(deps_.core,
                  [&](adapter::bridgeRuntimeGateway& gw) { return gw.CoreRollbackVersionRPC(coreCtx(), id); });
}

Status CapabilityService::DeleteVersion(const Id& id) {
  return required(deps_.core,
                  [&](adapter::bridgeRuntimeGateway& gw) { return gw.CoreDeleteVersionRPC(coreCtx(), id); });
}

// With no Status to return, a failure or a missing core does not reach the page as an error, and
// the binding still publishes. The number the core answers is dropped.
void CapabilityService::ClearVersions() {
  (void)coreValueOrNil<int64_t>(&deps_.core, 0,
                                [](adapter::bridgeRuntimeGateway& gw) { return gw.CoreClearVersionsRPC(coreCtx()); });
}

std::vector<std::string> CapabilityService::knownWorkspaces() {
  std::vector<std::string> known;
  // The snapshot and the default workspace are fetched before the state lock is taken, so the lock
  // covers only the copying below.
  adapter::RuntimeSnapshot snapshot = deps_.sessions.runtimeSnapshotReadOnly();
  std::string defaultWorkspace = deps_.workspaces.ensureDefaultWorkspaceAvailable();
  for (const auto& card : workspaceCardsFromSnapshot(snapshot.Workspaces, snapshot.ForegroundWorkspace,
                                                     deps_.sessions.activeWorkspaceValue(), defaultWorkspace))
    known.push_back(card.path);
  ctx_.state().Read([&](const StateReadLock& lk) {
    known.push_back(lk->activeWorkspace);
    for (const auto& [id, s] : lk->sessions)
      if (s) known.push_back(s->WorkspacePath);
  });
  // Nothing filters the list, so it can hold the same path several times, for example from two
  // sessions in one workspace. Use it to test membership, not to count.
  return known;
}

Status CapabilityService::SaveRules(const RulesSaveRequest& request) {
  std::string language = ctx_.language();
  std::vector<std::string> known;
  std::string scope = trimSpace(request.scope);
  scope = AsciiLower(scope);
  // Collecting the workspaces reads a runtime snapshot, so it is done only for this scope. The
  // lowered, trimmed copy serves this test alone: " Workspace " passes it, while the resolver
  // below is given the request's own text.
  if (scope == "workspace") known = knownWorkspaces();
  // A workspace path outside the known list is refused here, before anything is written. Dropping
  // this check would let a page request write a rules file into any directory.
  auto path = resolveRuleWriteTarget(request.scope, request.workspacePath, language, known);
  if (!path) return Fail(path.error());
  std::string text = trimSpace(request.value);
  // Blank text stands for the template, so a save never leaves an empty rules file.
  if (text.empty()) text = kDefaultRulesTemplate;
  return writeRulesFile(*path, text, language);
}

Status CapabilityService::ResetRules(const RulesResetRequest& request) {
  // Reset is a save of the template, so it obeys the same workspace check. It is also trimmed like
  // other text, whereas the template chosen for a blank save is written whole.
  return SaveRules({request.scope, request.workspacePath, kDefaultRulesTemplate});
}

Status CapabilityService::SaveMemoryNote(const std::string& scope, const std::string& note) {
  std::string content = trimSpace(note);
  // A note of blanks is refused before the core is asked. The scope is passed on as given, even
  // when empty.
  if (content.empty()) return Fail(ctx_.t("error.memory.note_empty"));
  return required(deps_.core,
                  [&](adapter::bridgeRuntimeGateway& gw) { return gw.CoreMemorySaveRPC(coreCtx(), scope, content); });
}

Result<std::string> CapabilityService::RefineInput(const std::string& draft) {
  auto refined = coreValueOrRequire<std::string>(&deps_.core, [&](adapter::bridgeRuntimeGateway& gw) {
    return gw.CoreRefineInputRPC(coreCtx(), trimSpace(draft));
  });
  // An error is returned as it is, so the caller can keep the draft; only a real answer is
  // trimmed.
  if (!refined) return Fail(refined.error());
  return trimSpace(*refined);
}

std::vector<SessionCard> CapabilityService::LoadArchivedSessions() {
  return deps_.sessions.loadArchivedSessionCardsReadOnly();
}

}  // namespace kyn::app
