// kyn-core's workspace, worktree and remote-workspace operations as the bridge uses them.

#include "adapter/gateway.h"
#include "app/core/app_context.h"
#include "app/core/core_calls.h"
#include "app/core/core_link.h"
#include "app/core/path_text.h"
#include "app/workspace/workspace_service.h"

namespace kyn::app {

namespace {

// These keys identify a degraded notice: it is raised under the key once, and a later success
// clears the key so that the next failure can notify again.
constexpr const char* kRemoteWorkspacesKey = "remote-workspaces";
constexpr const char* kCurrentRemoteRepoKey = "current-remote-repo";

}  // namespace

// Matches a substring, so both "jsonrpc error -32601: unsupported operation" and "unsupported
// operation: remote_repo/current" count. The match is case-sensitive, and a null error gives
// false.
bool isUnsupportedCoreOp(const Error* err) {
  return err && err->Message().find("unsupported operation") != std::string::npos;
}

// A workspace kyn-core already knows costs one call. Otherwise it is added and used again, and
// that last use alone decides the outcome.
Status WorkspaceService::activateWorkspaceRPC(const Id& workspace) {
  std::string ws = workspace;
  if (ws.empty()) return Fail("workspace path is required");
  Status first = useWorkspaceRPC(ws);
  if (first) return Ok();
  // A failed add is kept but does not end the attempt, since the second use may still succeed.
  Status added = addWorkspaceRPC(ws);
  Status second = useWorkspaceRPC(ws);
  if (second) return Ok();
  std::string joined;
  // Errors are joined in call order and successful steps skipped: use failing, add working and use
  // failing again gives two lines, not three.
  for (const Status* st : {&first, &added, &second}) {
    if (*st) continue;
    if (!joined.empty()) joined += "\n";
    joined += st->error().Message();
  }
  return Fail(joined);
}

// Like the other required calls here, this fails with "runtime core unavailable" when there is no
// gateway, so a caller can't mistake a skipped call for a success.
Status WorkspaceService::useWorkspaceRPC(const Id& workspace) {
  return coreErrOrRequire(
      &deps_.core, [&](adapter::bridgeRuntimeGateway& gw) { return gw.CoreUseWorkspaceRPC(coreCtx(), workspace); });
}

Status WorkspaceService::addWorkspaceRPC(const Id& workspace) {
  return coreErrOrRequire(
      &deps_.core, [&](adapter::bridgeRuntimeGateway& gw) { return gw.CoreAddWorkspaceRPC(coreCtx(), workspace); });
}

Status WorkspaceService::rememberWorkspaceRPC(const Id& workspace, const std::string& scope) {
  return coreErrOrRequire(&deps_.core, [&](adapter::bridgeRuntimeGateway& gw) {
    // Only the exact word counts: " foreground" and "Foreground" both send false, because scope is
    // compared untrimmed.
    return gw.CoreRememberWorkspaceRPC(coreCtx(), workspace, scope == "foreground");
  });
}

// An empty session ID is a valid argument; switchWorkspace sends one when the workspace has no
// session to resume.
Status WorkspaceService::setWorkspaceCurrentSessionRPC(const Id& workspace, const Id& sessionID) {
  return coreErrOrRequire(&deps_.core, [&](adapter::bridgeRuntimeGateway& gw) {
    return gw.CoreSetCurrentSessionRPC(coreCtx(), workspace, sessionID);
  });
}

Status WorkspaceService::trustWorkspaceRPC(const Id& workspace) {
  return coreErrOrRequire(
      &deps_.core, [&](adapter::bridgeRuntimeGateway& gw) { return gw.CoreTrustWorkspaceRPC(coreCtx(), workspace); });
}

Status WorkspaceService::removeWorkspaceRPC(const Id& workspace) {
  return coreErrOrRequire(
      &deps_.core, [&](adapter::bridgeRuntimeGateway& gw) { return gw.CoreRemoveWorkspaceRPC(coreCtx(), workspace); });
}

// A missing gateway and a failed read both end as "", so callers must treat an empty path as
// unknown.
std::string WorkspaceService::defaultWorkspacePathReadOnly() {
  return trimSpace(coreValueOrNil<std::string>(
      &deps_.core, {}, [](adapter::bridgeRuntimeGateway& gw) { return gw.CoreDefaultWorkspaceRPC(coreCtx()); }));
}

// RemoveWorkspace asks this after the removal to find the workspace that takes over.
std::string WorkspaceService::lastWorkspacePathReadOnly() {
  return trimSpace(coreValueOrNil<std::string>(
      &deps_.core, {}, [](adapter::bridgeRuntimeGateway& gw) { return gw.CoreLastWorkspaceRPC(coreCtx()); }));
}

// An empty list can mean no worktrees or a failed read; the failure is logged but raises no
// notice.
std::vector<adapter::Worktree> WorkspaceService::worktreesReadOnly() {
  return coreValueOrNil<std::vector<adapter::Worktree>>(
      &deps_.core, {}, [](adapter::bridgeRuntimeGateway& gw) { return gw.CoreListWorktreesRPC(coreCtx()); });
}

Result<adapter::Worktree> WorkspaceService::createWorktreeRPC(const std::string& name) {
  return coreValueOrRequire<adapter::Worktree>(&deps_.core, [&](adapter::bridgeRuntimeGateway& gw) {
    // The name is a plain string and is trimmed here, whereas the Id arguments arrive trimmed.
    return gw.CoreCreateWorktreeRPC(coreCtx(), trimSpace(name));
  });
}

Status WorkspaceService::removeWorktreeRPC(const Id& path, bool force) {
  return coreErrOrRequire(
      &deps_.core, [&](adapter::bridgeRuntimeGateway& gw) { return gw.CoreRemoveWorktreeRPC(coreCtx(), path, force); });
}

std::vector<adapter::RemoteWorkspace> WorkspaceService::listRemoteWorkspacesReadOnly() {
  using List = std::vector<adapter::RemoteWorkspace>;
  // Turning the unsupported answer into a list inside the callback makes the helper see a success,
  // which also clears an earlier failure notice.
  return coreValueOrNotify<List>(
      &deps_.core, kRemoteWorkspacesKey, "远程仓库列表加载失败", "无法从内核读取远程仓库列表，请稍后重试或检查核心状态",
      [](adapter::bridgeRuntimeGateway& gw) -> Result<List> {
        auto r = gw.CoreListRemoteWorkspacesRPC(coreCtx());
        // kyn-core without remote support answers this way: an empty list, not a failure.
        if (!r && isUnsupportedCoreOp(&r.error())) return List{};
        return r;
      },
      List{});
}

// The flag is false without a gateway, after an error and when no repository is current; the state
// is meaningful only when it is true.
std::pair<adapter::RemoteRepoState, bool> WorkspaceService::currentRemoteRepoReadOnly() {
  GatewayPtr gw = runtimeGatewayOrNil(&deps_.core);
  if (!gw) return {{}, false};
  auto r = gw->CoreCurrentRemoteRepoRPC(coreCtx());
  if (!r) {
    // Returns before the log and the notice, and leaves an earlier notice's mark in place.
    if (isUnsupportedCoreOp(&r.error())) return {{}, false};
    log::Warn("bridge.core_rpc.read_failed", {{"domain", kCurrentRemoteRepoKey}, {"error", r.error().Message()}});
    // Each failure is logged, but the user is told only while the core counts as ready.
    if (deps_.core.coreReady()) {
      deps_.core.notifyDegraded(kCurrentRemoteRepoKey, "当前远程仓库状态加载失败",
                                "无法从内核读取当前远程仓库信息，请稍后重试");
    }
    return {{}, false};
  }
  // Cleared before the value is looked at, because the answer "no current repository" is also a
  // successful read.
  deps_.core.clearDegraded(kCurrentRemoteRepoKey);
  if (!r->has_value()) return {{}, false};
  // The first star unwraps the result, the second the optional inside it.
  return {**r, true};
}

Result<adapter::RemoteWorkspace> WorkspaceService::openRemoteWorkspaceRPC(const Id& idOrPath) {
  return coreValueOrRequire<adapter::RemoteWorkspace>(&deps_.core, [&](adapter::bridgeRuntimeGateway& gw) {
    return gw.CoreOpenRemoteWorkspaceRPC(coreCtx(), idOrPath);
  });
}

Status WorkspaceService::forgetRemoteWorkspaceRPC(const Id& idOrPath) {
  return coreErrOrRequire(&deps_.core, [&](adapter::bridgeRuntimeGateway& gw) {
    return gw.CoreForgetRemoteWorkspaceRPC(coreCtx(), idOrPath);
  });
}

Status WorkspaceService::clearRemoteWorkspaceCacheRPC(const Id& idOrPath) {
  return coreErrOrRequire(&deps_.core, [&](adapter::bridgeRuntimeGateway& gw) {
    return gw.CoreClearRemoteWorkspaceCacheRPC(coreCtx(), idOrPath);
  });
}

}  // namespace kyn::app
