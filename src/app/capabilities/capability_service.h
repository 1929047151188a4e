#pragma once
// What the agent can use and what it is doing: kyn-core's MCP and language servers,
// skills, plugins, versions, tasks, usage, plan, memory and permissions, and the
// rules documents kyn-gui keeps itself. Reads feed the snapshot; every change goes
// to kyn-core (or the rules file), and its binding then raises a shell update and
// answers a fresh snapshot. The service holds no state of its own.

#include <functional>
#include <string>
#include <vector>

#include "adapter/records_capabilities.h"
#include "adapter/records_plan.h"
#include "app/capabilities/records.h"
#include "app/core/app_context.h"
#include "app/id/id.h"
#include "app/session/session_records.h"
#include "app/workspace/workspace_records.h"
#include "base/error.h"
#include "coreapi/tools.h"

namespace kyn::adapter {
struct RuntimeSnapshot;
class bridgeRuntimeGateway;
}  // namespace kyn::adapter

namespace kyn::app {

class CoreLink;
class SessionService;
class WorkspaceService;

struct CapabilityServiceDeps {
  CoreLink& core;
  SessionService& sessions;
  WorkspaceService& workspaces;
};

class CapabilityService {
 public:
  CapabilityService(AppContext& ctx, CapabilityServiceDeps deps) : ctx_(ctx), deps_(deps) {}

  // --- kyn-core reads: notified (one notice per feature), else logged -------------------
  std::vector<adapter::MCPServer> mcpServersReadOnly();
  std::vector<adapter::LSPServer> lspServersReadOnly();
  std::vector<adapter::SkillInfo> skillsReadOnly();
  std::vector<adapter::PluginInfo> pluginsReadOnly();
  std::vector<adapter::VersionItem> versionsReadOnly();
  adapter::UsageSummary usageSummaryReadOnly();
  std::vector<adapter::CostItem> costItemsReadOnly();
  adapter::PlanSnapshot planSnapshotReadOnly();
  adapter::MemorySnapshot memorySnapshotReadOnly();
  adapter::PermissionSnapshot permissionSnapshotReadOnly();
  // The session's own state needs a per-session core, which the stdio link never
  // offers; kyn-core's global snapshot stands for every session.
  adapter::PermissionSnapshot permissionSnapshotForSessionReadOnly(const std::string& sessionID);
  Result<std::vector<coreapi::TodoItem>> listTodosRPC();

  // --- Snapshot cards ---------------------------------------------------------------
  PermissionState loadPermission();
  std::vector<TaskCard> loadTasksFromSnapshot(const adapter::RuntimeSnapshot& snapshot);
  std::vector<TodoCard> loadTodos();
  // The rules documents of `workspaces`; one that is there but cannot be read is told
  // once, by the notice.
  RulesState loadRulesState(const std::vector<WorkspaceCard>& workspaces);

  // --- Changes (bound) --------------------------------------------------------------
  // A failed change reaches the page as its error alone, with no update raised. The
  // language server actions never fail: the page learns the outcome from the server's
  // status in the fresh snapshot.
  Status UpsertMCP(const Id& name, const std::string& type, const std::string& target, bool enabled);
  Status ImportMCPJSON(const std::string& raw);
  Status DeleteMCP(const Id& name);
  Status SetMCPEnabled(const Id& name, bool enabled);
  void DetectLSP(const Id& language);
  void StartLSP(const Id& language);
  void InstallLSP(const Id& language);
  Status ReloadSkills();
  Status ReloadSkillsSilent();
  Status SetSkillEnabled(const Id& name, bool enabled);
  Status SetPluginEnabled(const Id& name, bool enabled);
  Status RollbackVersion(const Id& id);
  Status DeleteVersion(const Id& id);
  void ClearVersions();
  Status SaveRules(const RulesSaveRequest& request);
  Status ResetRules(const RulesResetRequest& request);
  Status SaveMemoryNote(const std::string& scope, const std::string& note);
  Result<std::string> RefineInput(const std::string& draft);
  std::vector<SessionCard> LoadArchivedSessions();

 private:
  using LSPCall = std::function<Result<std::string>(adapter::bridgeRuntimeGateway&, const std::string&)>;
  void lspAction(const char* failureKey, const Id& lang, const LSPCall& call);
  // Every workspace the application knows: kyn-core's, the active one and the sessions'.
  std::vector<std::string> knownWorkspaces();

  AppContext& ctx_;
  CapabilityServiceDeps deps_;
};

}  // namespace kyn::app
