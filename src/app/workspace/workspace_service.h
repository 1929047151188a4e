#pragma once
// Workspaces: the selection remembered across runs, the default workspace and
// kyn-core's workspace, worktree and remote-workspace calls.

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "adapter/gateway.h"
#include "adapter/stdio_client.h"
#include "app/attachment_service.h"
#include "app/background_tasks.h"
#include "app/bootstrap_state.h"
#include "app/buildinfo.h"
#include "app/conversation_event_context.h"
#include "app/conversation_records.h"
#include "app/core/app_context.h"
#include "app/desktop.h"
#include "app/diagnostics_metrics.h"
#include "app/egress.h"
#include "app/external_apps.h"
#include "app/feedback.h"
#include "app/host_dedupe.h"
#include "app/ordered_emit_queue.h"
#include "app/session/session_save_plan.h"
#include "app/session_rekey.h"
#include "app/state/state_store.h"
#include "app/system_export.h"
#include "app/turn_watchdog.h"
#include "app/wait_group.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "coreapi/approvals.h"
#include "coreapi/tools.h"
#include "i18n/i18n.h"

namespace kyn::app {

// kyn-core's way of saying it has no remote-workspace support.
bool isUnsupportedCoreOp(const Error* err);

class WorkspaceService {
 public:
  // Bound. Each answers the fresh snapshot, or the error.
  Result<BootstrapState> SelectWorkspace(const std::string& workspacePath);
  Result<BootstrapState> TrustWorkspace(const std::string& workspacePath);
  Result<BootstrapState> RemoveWorkspace(const std::string& workspacePath);

  explicit WorkspaceService(AppContext& ctx) : ctx_(ctx) {}
  WorkspaceService(const WorkspaceService&) = delete;
  WorkspaceService& operator=(const WorkspaceService&) = delete;

  // "workspace/use", else add and use again; the joined errors when both uses fail.
  Status activateWorkspaceRPC(const std::string& workspace);
  Status useWorkspaceRPC(const std::string& workspace);
  Status addWorkspaceRPC(const std::string& workspace);
  // Foreground exactly when `scope` is "foreground".
  Status rememberWorkspaceRPC(const std::string& workspace, const std::string& scope);
  Status setWorkspaceCurrentSessionRPC(const std::string& workspace, const std::string& sessionID);
  Status trustWorkspaceRPC(const std::string& workspace);
  Status removeWorkspaceRPC(const std::string& workspace);
  std::string defaultWorkspacePathReadOnly();
  std::string lastWorkspacePathReadOnly();
  std::vector<adapter::Worktree> worktreesReadOnly();
  Result<adapter::Worktree> createWorktreeRPC(const std::string& name);
  Status removeWorktreeRPC(const std::string& path, bool force);
  std::vector<adapter::RemoteWorkspace> listRemoteWorkspacesReadOnly();
  // kyn-core's state and whether there is a current remote repository.
  std::pair<adapter::RemoteRepoState, bool> currentRemoteRepoReadOnly();
  Result<adapter::RemoteWorkspace> openRemoteWorkspaceRPC(const std::string& idOrPath);
  Status forgetRemoteWorkspaceRPC(const std::string& idOrPath);
  Status clearRemoteWorkspaceCacheRPC(const std::string& idOrPath);
  // "" when there is no configuration path (no gateway).
  std::string workspaceSelectionPath();
  // (last workspace, last session), trimmed; empty when unreadable.
  std::pair<std::string, std::string> persistedWorkspaceSelection();
  std::string persistedLastWorkspace();
  // Nothing for a blank workspace or without a selection file; failures are logged.
  void persistWorkspaceAndSession(const std::string& workspace, const std::string& sessionID);
  // The configured no-project folder as written, trimmed.
  std::string noProjectWorkspaceConfiguredReadOnly();
  // The no-project folder when configured, else kyn-core's default workspace, else the
  // environment default.
  std::string defaultWorkspacePathCandidate();
  // Creates, remembers and (mode "foreground") activates the default workspace; the
  // path comes back also with an error.
  std::pair<std::string, Status> ensureDefaultWorkspaceReady(const std::string& mode);
  // Mode "background"; errors are only logged.
  std::string ensureDefaultWorkspaceAvailable();
  std::string resolveForegroundWorkspaceWithSnapshotAndLast(const std::string& preferred,
                                                            const adapter::RuntimeSnapshot& snapshot,
                                                            const std::string& lastWorkspace);

 private:
  BootstrapState freshSnapshot();

  AppContext& ctx_;
};

}  // namespace kyn::app
