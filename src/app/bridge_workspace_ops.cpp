// kyn-core's workspace, worktree and remote-workspace operations as the bridge uses them.

#include "app/bridge_core_calls.h"
#include "app/bridge_service.h"
#include "app/path_text.h"

namespace kyn::app {

namespace {

constexpr const char* kRemoteWorkspacesKey = "remote-workspaces";
// The log entry, the notice and its removal share this key; if clearDegraded got another one than
// notifyDegraded, a good read would leave the notice standing.
constexpr const char* kCurrentRemoteRepoKey = "current-remote-repo";

}  // namespace

// Decides by the message text alone, and a null error gives false. If kyn-core worded this answer
// differently, the remote reads below would take it for a real failure and raise their notices.
bool isUnsupportedCoreOp(const Error* err) {
  return err && err->Message().find("unsupported operation") != std::string::npos;
}

// Tries to use the workspace as it is and adds it only when that fails. The second use decides the
// outcome, so a failed add alone does not fail the call.
Status BridgeService::activateWorkspaceRPC(const std::string& workspace) {
  std::string ws = trimSpace(workspace);
  if (ws.empty()) return Fail("workspace path is required");
  Status first = useWorkspaceRPC(ws);
  if (first) return Ok();
  Status added = addWorkspaceRPC(ws);
  Status second = useWorkspaceRPC(ws);
  if (second) return Ok();
  std::string joined;
  // Both uses have failed by now, so the text has at least two parts, in call order. If the first
  // use says "unknown", the add succeeds and the second use says "denied", the result is
  // "unknown\ndenied".
  for (const Status* st : {&first, &added, &second}) {
    if (*st) continue;
    if (!joined.empty()) joined += "\n";
    joined += st->error().Message();
  }
  return Fail(joined);
}

Status BridgeService::useWorkspaceRPC(const std::string& workspace) {
  return coreErrOrRequire(
      this, [&](adapter::bridgeRuntimeGateway& gw) { return gw.CoreUseWorkspaceRPC(coreCtx(), trimSpace(workspace)); });
}

Status BridgeService::addWorkspaceRPC(const std::string& workspace) {
  return coreErrOrRequire(
      this, [&](adapter::bridgeRuntimeGateway& gw) { return gw.CoreAddWorkspaceRPC(coreCtx(), trimSpace(workspace)); });
}

Status BridgeService::rememberWorkspaceRPC(const std::string& workspace, const std::string& scope) {
  return coreErrOrRequire(this, [&](adapter::bridgeRuntimeGateway& gw) {
    // The scope is compared exactly and untrimmed: "Foreground" or " foreground" is passed on as
    // false.
    return gw.CoreRememberWorkspaceRPC(coreCtx(), trimSpace(workspace), scope == "foreground");
  });
}

Status BridgeService::setWorkspaceCurrentSessionRPC(const std::string& workspace, const std::string& sessionID) {
  return coreErrOrRequire(this, [&](adapter::bridgeRuntimeGateway& gw) {
    return gw.CoreSetCurrentSessionRPC(coreCtx(), trimSpace(workspace), trimSpace(sessionID));
  });
}

Status BridgeService::trustWorkspaceRPC(const std::string& workspace) {
  return coreErrOrRequire(this, [&](adapter::bridgeRuntimeGateway& gw) {
    return gw.CoreTrustWorkspaceRPC(coreCtx(), trimSpace(workspace));
  });
}

Status BridgeService::removeWorkspaceRPC(const std::string& workspace) {
  return coreErrOrRequire(this, [&](adapter::bridgeRuntimeGateway& gw) {
    return gw.CoreRemoveWorkspaceRPC(coreCtx(), trimSpace(workspace));
  });
}

std::string BridgeService::defaultWorkspacePathReadOnly() {
  return trimSpace(coreValueOrNil<std::string>(
      this, {}, [](adapter::bridgeRuntimeGateway& gw) { return gw.CoreDefaultWorkspaceRPC(coreCtx()); }));
}

std::string BridgeService::lastWorkspacePathReadOnly() {
  return trimSpace(coreValueOrNil<std::string>(
      this, {}, [](adapter::bridgeRuntimeGateway& gw) { return gw.CoreLastWorkspaceRPC(coreCtx()); }));
}

std::vector<adapter::Worktree> BridgeService::worktreesReadOnly() {
  return coreValueOrNil<std::vector<adapter::Worktree>>(
      this, {}, [](adapter::bridgeRuntimeGateway& gw) { return gw.CoreListWorktreesRPC(coreCtx()); });
}

Result<adapter::Worktree> BridgeService::createWorktreeRPC(const std::string& name) {
  return coreValueOrRequire<adapter::Worktree>(
      this, [&](adapter::bridgeRuntimeGateway& gw) { return gw.CoreCreateWorktreeRPC(coreCtx(), trimSpace(name)); });
}

Status BridgeService::removeWorktreeRPC(const std::string& path, bool force) {
  return coreErrOrRequire(this, [&](adapter::bridgeRuntimeGateway& gw) {
    return gw.CoreRemoveWorktreeRPC(coreCtx(), trimSpace(path), force);
  });
}

std::vector<adapter::RemoteWorkspace> BridgeService::listRemoteWorkspacesReadOnly() {
  using List = std::vector<adapter::RemoteWorkspace>;
  return coreValueOrNotify<List>(
      this, kRemoteWorkspacesKey, "远程仓库列表加载失败", "无法从内核读取远程仓库列表，请稍后重试或检查核心状态",
      [](adapter::bridgeRuntimeGateway& gw) -> Result<List> {
        auto r = gw.CoreListRemoteWorkspacesRPC(coreCtx());
        // kyn-core without remote support answers this way: an empty list, not a failure.
        if (!r && isUnsupportedCoreOp(&r.error())) return List{};
        return r;
      },
      List{});
}

// The flag is true only when kyn-core answered and named a repo. A missing gateway, an unsupported
// operation, a failed read and an empty answer all give a default state with false.
std::pair<adapter::RemoteRepoState, bool> BridgeService::currentRemoteRepoReadOnly() {
  GatewayPtr gw = runtimeGatewayOrNil(this);
  if (!gw) return {{}, false};
  auto r = gw->CoreCurrentRemoteRepoRPC(coreCtx());
  if (!r) {
    // Checked before the log and the notice, so a kyn-core without remote support causes neither.
    if (isUnsupportedCoreOp(&r.error())) return {{}, false};
    log::Warn("bridge.core_rpc.read_failed", {{"domain", kCurrentRemoteRepoKey}, {"error", r.error().Message()}});
    // A read that fails while kyn-core is not ready is logged but raises no notice.
    if (coreReady()) {
      notifyDegraded(kCurrentRemoteRepoKey, "当前远程仓库状态加载失败", "无法从内核读取当前远程仓库信息，请稍后重试");
    }
    return {{}, false};
  }
  // Comes before the check for a value, because "no current repo" is also a successful read and
  // must end an earlier notice.
  clearDegraded(kCurrentRemoteRepoKey);
  if (!r->has_value()) return {{}, false};
  // The first star opens the Result, the second the optional inside it.
  return {**r, true};
}

Result<adapter::RemoteWorkspace> BridgeService::openRemoteWorkspaceRPC(const std::string& idOrPath) {
  return coreValueOrRequire<adapter::RemoteWorkspace>(this, [&](adapter::bridgeRuntimeGateway& gw) {
    return gw.CoreOpenRemoteWorkspaceRPC(coreCtx(), trimSpace(idOrPath));
  });
}

Status BridgeService::forgetRemoteWorkspaceRPC(const std::string& idOrPath) {
  return coreErrOrRequire(this, [&](adapter::bridgeRuntimeGateway& gw) {
    return gw.CoreForgetRemoteWorkspaceRPC(coreCtx(), trimSpace(idOrPath));
  });
}

Status BridgeService::clearRemoteWorkspaceCacheRPC(const std::string& idOrPath) {
  return coreErrOrRequire(this, [&](adapter::bridgeRuntimeGateway& gw) {
    return gw.CoreClearRemoteWorkspaceCacheRPC(coreCtx(), trimSpace(idOrPath));
  });
}

}  // namespace kyn::app
