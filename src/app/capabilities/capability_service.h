#pragma once
// What the agent can use and what it is doing: kyn-core's MCP and language servers,
// skills, plugins, versions, tasks, usage, plan, memory and permissions, and the
// rules documents kyn-gui keeps itself. Reads feed the snapshot; every change goes
// to kyn-core (or the rules file), then raises a shell update and answers a fresh
// snapshot. The service holds no state of its own.

#include <functional>
#include <string>
#include <vector>

#include "adapter/records_capabilities.h"
#include "adapter/records_plan.h"
#include "app/core/app_context.h"
#include "app/core/id.h"
#include "app/snapshot/bootstrap_state.h"
#include "base/error.h"
#include "coreapi/tools.h"

namespace kyn::adapter {
struct RuntimeSnapshot;
class bridgeRuntimeGateway;
}  // namespace kyn::adapter

namespace kyn::app {

struct bootstrapDeferredPart;

class CapabilityService {
 public:
  explicit CapabilityService(AppContext& ctx) : ctx_(ctx) {}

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
  // The deferred keys of this family; `part` already holds the clipboard and diagnostics.
  void loadDeferred(bootstrapDeferredPart& part, const std::string& bridgeMode, const std::string& catalogMessage,
                    const adapter::RuntimeSnapshot& snapshot, const WindowSnapshot& window);
  // Rules, plan and memory: loaded with every scope, after the workspace cards.
  void loadEveryScope(BootstrapState& s);

  // --- Changes (bound) --------------------------------------------------------------
  Result<BootstrapState> UpsertMCP(const std::string& name, const std::string& type, const std::string& target,
                                   bool enabled);
  Result<BootstrapState> ImportMCPJSON(const std::string& raw);
  Result<BootstrapState> DeleteMCP(const Id& name);
  Result<BootstrapState> SetMCPEnabled(const Id& name, bool enabled);
  BootstrapState DetectLSP(const std::string& language);
  BootstrapState StartLSP(const std::string& language);
  BootstrapState InstallLSP(const std::string& language);
  Result<BootstrapState> ReloadSkills();
  Result<BootstrapState> ReloadSkillsSilent();
  Result<BootstrapState> SetSkillEnabled(const Id& name, bool enabled);
  Result<BootstrapState> SetPluginEnabled(const Id& name, bool enabled);
  Result<BootstrapState> RollbackVersion(const Id& id);
  Result<BootstrapState> DeleteVersion(const Id& id);
  BootstrapState ClearVersions();
  Result<BootstrapState> SaveRules(const RulesSaveRequest& request);
  Result<BootstrapState> ResetRules(const RulesResetRequest& request);
  Result<BootstrapState> SaveMemoryNote(const std::string& scope, const std::string& note);
  Result<std::string> RefineInput(const std::string& draft);
  std::vector<SessionCard> LoadArchivedSessions();

 private:
  // Raises the shell update (source "event.runtime") and answers a fresh snapshot.
  BootstrapState publish();
  // On failure the error alone reaches the page, with no update raised.
  Result<BootstrapState> changeAndPublish(const Status& changed);
  using LSPCall = std::function<Result<std::string>(adapter::bridgeRuntimeGateway&, const std::string&)>;
  BootstrapState lspAction(const char* failureKey, const std::string& language, const LSPCall& call);
  // Every workspace the application knows: kyn-core's, the active one and the sessions'.
  std::vector<std::string> knownWorkspaces();

  AppContext& ctx_;
};

}  // namespace kyn::app
