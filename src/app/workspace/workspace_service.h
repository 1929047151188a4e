#pragma once
// Workspaces: the selection remembered across runs, the default workspace and
// kyn-core's workspace, worktree and remote-workspace calls.

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/core/app_context.h"
#include "app/id/id.h"
#include "base/error.h"
#include "base/mutex.h"

namespace kyn::adapter {
struct RemoteRepoState;
struct RemoteWorkspace;
struct RuntimeSnapshot;
struct Worktree;
}  // namespace kyn::adapter

namespace kyn::app {

class CoreLink;
class SessionService;

// The peers the workspaces call.
struct WorkspaceServiceDeps {
  CoreLink& core;
  SessionService& sessions;
};

// kyn-core's way of saying it has no remote-workspace support.
bool isUnsupportedCoreOp(const Error* err);

class WorkspaceService {
 public:
  // Bound: the page takes the snapshot reloaded after the change, once every view was told.
  Status SelectWorkspace(const Id& workspacePath);
  Status TrustWorkspace(const Id& workspacePath);
  Status RemoveWorkspace(const Id& workspacePath);

  WorkspaceService(AppContext& ctx, WorkspaceServiceDeps deps) : ctx_(ctx), deps_(deps) {}
  WorkspaceService(const WorkspaceService&) = delete;
  WorkspaceService& operator=(const WorkspaceService&) = delete;

  // "workspace/use", else add and use again; the joined errors when both uses fail.
  Status activateWorkspaceRPC(const Id& workspace);
  Status useWorkspaceRPC(const Id& workspace);
  Status addWorkspaceRPC(const Id& workspace);
  // Foreground exactly when `scope` is "foreground".
  Status rememberWorkspaceRPC(const Id& workspace, const std::string& scope);
  Status setWorkspaceCurrentSessionRPC(const Id& workspace, const Id& sessionID);
  Status trustWorkspaceRPC(const Id& workspace);
  Status removeWorkspaceRPC(const Id& workspace);
  std::string defaultWorkspacePathReadOnly();
  std::string lastWorkspacePathReadOnly();
  std::vector<adapter::Worktree> worktreesReadOnly();
  Result<adapter::Worktree> createWorktreeRPC(const std::string& name);
  Status removeWorktreeRPC(const Id& path, bool force);
  std::vector<adapter::RemoteWorkspace> listRemoteWorkspacesReadOnly();
  // kyn-core's state and whether there is a current remote repository.
  std::pair<adapter::RemoteRepoState, bool> currentRemoteRepoReadOnly();
  Result<adapter::RemoteWorkspace> openRemoteWorkspaceRPC(const Id& idOrPath);
  Status forgetRemoteWorkspaceRPC(const Id& idOrPath);
  Status clearRemoteWorkspaceCacheRPC(const Id& idOrPath);
  // "" when there is no configuration path (no gateway).
  std::string workspaceSelectionPath();
  // (last workspace, last session), trimmed; empty when unreadable.
  std::pair<std::string, std::string> persistedWorkspaceSelection();
  std::string persistedLastWorkspace();
  // Nothing for a blank workspace or without a selection file; failures are logged.
  void persistWorkspaceAndSession(const Id& workspace, const Id& sessionID);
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
  // The default workspace the last ensure resolved, else the environment default; asks
  // kyn-core nothing, for snapshots made from memory.
  std::string knownDefaultWorkspace() const;
  std::string resolveForegroundWorkspaceWithSnapshotAndLast(const std::string& preferred,
                                                            const adapter::RuntimeSnapshot& snapshot,
                                                            const std::string& lastWorkspace);

 private:
  // kyn-core told of the workspace, its sessions restored, one made current, its modes told.
  Status switchWorkspace(const std::string& ws);

  AppContext& ctx_;
  WorkspaceServiceDeps deps_;
  mutable Mutex defaultMu_;
  std::string knownDefault_ KYN_GUARDED_BY(defaultMu_);
  // The default kyn-core was last told to remember in the background: every snapshot
  // makes sure of the default, and telling kyn-core again each time changes nothing.
  std::string rememberedDefault_ KYN_GUARDED_BY(defaultMu_);
};

}  // namespace kyn::app
