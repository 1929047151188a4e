// kyn-core's workspace, worktree and remote-workspace operations as the bridge uses them.

#include "app/workspace/workspace_service.h"
#include "adapter/core_methods.h"
#include "adapter/gateway.h"
#include "app/core/app_context.h"
#include "app/core/config.h"
#include "app/core/core_calls.h"
#include "app/core/core_link.h"
#include "app/core/path_names.h"
#include "app/core/path_text.h"
#include "app/session/session_service.h"
#include "app/workspace/workspace_cards.h"
#include "app/workspace/workspace_selection.h"
#include "base/env.h"
#include "base/files.h"
#include "base/log.h"
#include "base/mutex.h"

namespace kyn::app {

namespace {

constexpr const char* kRemoteWorkspacesKey = "remote-workspaces";
// One key for both raising and clearing the notice in currentRemoteRepoReadOnly; if the two
// differed, the notice would outlast the recovery.
constexpr const char* kCurrentRemoteRepoKey = "current-remote-repo";

constexpr const char* kBlankWorkspacePath = "工作区路径不能为空";
constexpr const char* kDefaultWorkspaceNotRemovable = "默认工作区不能移除";

// kyn-core no longer knowing the workspace counts as removed.
bool removalTolerable(const Error& err) {
  // The error code decides first and the message text second. Lowering only ASCII letters makes
  // "Not Found" match and leaves the Chinese text intact: "workspace 不存在" is tolerated, "disk on
  // fire" is not.
  if (errors::FindCode(err, "not_found")) return true;
  std::string text = toLowerASCII(err.Message());
  return text.find("not found") != std::string::npos || text.find("不存在") != std::string::npos;
}

}  // namespace

// A null pointer means no error and gives false. The match is case-sensitive and may sit anywhere
// in the message.
bool isUnsupportedCoreOp(const Error* err) {
  return err && err->Message().find("unsupported operation") != std::string::npos;
}

// Tries to use the workspace and, if that fails, adds it and tries once more. The add's own result
// does not decide anything: if the second use succeeds, the call succeeds even though the add
// failed.
Status WorkspaceService::activateWorkspaceRPC(const Id& workspace) {
  std::string ws = workspace;
  if (ws.empty()) return Fail("workspace path is required");
  Status first = useWorkspaceRPC(ws);
  if (first) return Ok();
  Status added = addWorkspaceRPC(ws);
  Status second = useWorkspaceRPC(ws);
  if (second) return Ok();
  std::string joined;
  // Joins the failures in the order they happened, one per line. With uses refused as "no such
  // folder" and the add as "cannot add", the text has three lines; had the add worked, it would
  // have two.
  for (const Status* st : {&first, &added, &second}) {
    if (*st) continue;
    if (!joined.empty()) joined += "\n";
    joined += st->error().Message();
  }
  return Fail(joined);
}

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
    // Only the exact text "foreground" sets the flag; any other scope, such as "background",
    // counts as not foreground.
    return gw.CoreRememberWorkspaceRPC(coreCtx(), workspace, scope == "foreground");
  });
}

// An empty session id is a valid argument here: switchWorkspace sends it to tell kyn-core that the
// workspace has no current session.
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

// Falls back to an empty text, which defaultWorkspacePathCandidate reads as the signal to go on to
// the environment.
std::string WorkspaceService::defaultWorkspacePathReadOnly() {
  return trimSpace(coreValueOrNil<std::string>(
      &deps_.core, {}, [](adapter::bridgeRuntimeGateway& gw) { return gw.CoreDefaultWorkspaceRPC(coreCtx()); }));
}

// RemoveWorkspace asks this for the workspace to fall back to; empty means there is none, and
// nothing is activated in its place.
std::string WorkspaceService::lastWorkspacePathReadOnly() {
  return trimSpace(coreValueOrNil<std::string>(
      &deps_.core, {}, [](adapter::bridgeRuntimeGateway& gw) { return gw.CoreLastWorkspaceRPC(coreCtx()); }));
}

std::vector<adapter::Worktree> WorkspaceService::worktreesReadOnly() {
  return coreValueOrNil<std::vector<adapter::Worktree>>(
      &deps_.core, {}, [](adapter::bridgeRuntimeGateway& gw) { return gw.CoreListWorktreesRPC(coreCtx()); });
}

Result<adapter::Worktree> WorkspaceService::createWorktreeRPC(const std::string& name) {
  return coreValueOrRequire<adapter::Worktree>(&deps_.core, [&](adapter::bridgeRuntimeGateway& gw) {
    // The name is a plain string and is trimmed at this point, unlike the Id arguments of the
    // neighbouring calls, which are passed on as they are.
    return gw.CoreCreateWorktreeRPC(coreCtx(), trimSpace(name));
  });
}

Status WorkspaceService::removeWorktreeRPC(const Id& path, bool force) {
  return coreErrOrRequire(
      &deps_.core, [&](adapter::bridgeRuntimeGateway& gw) { return gw.CoreRemoveWorktreeRPC(coreCtx(), path, force); });
}

std::vector<adapter::RemoteWorkspace> WorkspaceService::listRemoteWorkspacesReadOnly() {
  using List = std::vector<adapter::RemoteWorkspace>;
  return coreValueOrNotify<List>(
      &deps_.core, kRemoteWorkspacesKey, "远程仓库列表加载失败", "无法从内核读取远程仓库列表，请稍后重试或检查核心状态",
      [](adapter::bridgeRuntimeGateway& gw) -> Result<List> {
        // The unsupported case is turned into a success inside the callback, before
        // coreValueOrNotify can see a failure and raise the notice. Other errors pass through to
        // it unchanged.
        auto r = gw.CoreListRemoteWorkspacesRPC(coreCtx());
        // kyn-core without remote support answers this way: an empty list, not a failure.
        if (!r && isUnsupportedCoreOp(&r.error())) return List{};
        return r;
      },
      List{});
}

// The flag tells whether there is a current remote repo. It is false without a gateway, on any
// error and when kyn-core answers that none is open, so the state beside it means something only
// when the flag is true.
std::pair<adapter::RemoteRepoState, bool> WorkspaceService::currentRemoteRepoReadOnly() {
  GatewayPtr gw = runtimeGatewayOrNil(&deps_.core);
  if (!gw) return {{}, false};
  auto r = gw->CoreCurrentRemoteRepoRPC(coreCtx());
  if (!r) {
    if (isUnsupportedCoreOp(&r.error())) return {{}, false};
    log::Warn("bridge.core_rpc.read_failed", {{"domain", kCurrentRemoteRepoKey}, {"error", r.error().Message()}});
    // The failure is logged in either case, but the user is notified only when the core reports
    // itself ready.
    if (deps_.core.coreReady()) {
      deps_.core.notifyDegraded(kCurrentRemoteRepoKey, "当前远程仓库状态加载失败",
                                "无法从内核读取当前远程仓库信息，请稍后重试");
    }
    return {{}, false};
  }
  // Cleared on any successful answer, before looking at its content, because "no repo open" also
  // shows that reading works again.
  deps_.core.clearDegraded(kCurrentRemoteRepoKey);
  if (!r->has_value()) return {{}, false};
  // The first star unwraps the result and the second the optional inside it; both were checked
  // above.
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

// The stored workspace selection, the default workspace and the foreground
// workspace at start-up: what the snapshot loader and the start-up selection need.

std::string WorkspaceService::workspaceSelectionPath() {
  // The selection file lives beside the config file: "/h/.kyn.json" gives
  // "/h/.kyn.json.desktop-state.json".
  std::string config = trimSpace(deps_.sessions.configPathReadOnly());
  return config.empty() ? std::string() : config + ".desktop-state.json";
}

std::pair<std::string, std::string> WorkspaceService::persistedWorkspaceSelection() {
  std::string path = workspaceSelectionPath();
  // No path and no file are ordinary states and return without a warning; the log is kept for
  // files that exist but cannot be used.
  if (path.empty() || !PathExists(path)) return {};
  auto warn = [&](const std::string& error) {
    log::Warn("bridge.workspace.selection.read_failed", {{"path", path}, {"error", error}});
    return std::pair<std::string, std::string>{};
  };
  auto bytes = ReadFile(path, kSelectionFileLimit);
  if (!bytes) return warn(bytes.error().Message());
  auto selection = decodeWorkspaceSelection(*bytes);
  if (!selection) return warn(selection.error().Message());
  return *selection;
}

std::string WorkspaceService::persistedLastWorkspace() {
  return persistedWorkspaceSelection().first;
}

void WorkspaceService::persistWorkspaceAndSession(const Id& workspace, const Id& sessionID) {
  std::string path = workspaceSelectionPath();
  std::string ws = workspace;
  // A blank workspace leaves the stored pair alone, so the last usable selection survives.
  if (path.empty() || ws.empty()) return;
  if (Status st = writeWorkspaceSelection(path, ws, sessionID); !st)
    log::Warn("bridge.workspace.selection.write_failed", {{"path", path}, {"error", st.error().Message()}});
}

std::string WorkspaceService::noProjectWorkspaceConfiguredReadOnly() {
  return LoadNoProjectWorkspaceConfigured(deps_.sessions.configPathReadOnly());
}

// RemoveWorkspace compares against this same candidate, so the order of the three sources also
// decides which workspace is refused for removal.
std::string WorkspaceService::defaultWorkspacePathCandidate() {
  if (std::string configured = noProjectWorkspaceConfiguredReadOnly(); !configured.empty())
    return ResolveNoProjectWorkspace(configured);
  if (std::string core = trimSpace(defaultWorkspacePathReadOnly()); !core.empty()) return core;
  return trimSpace(defaultWorkspacePathFromEnvironment());
}

std::pair<std::string, Status> WorkspaceService::ensureDefaultWorkspaceReady(const std::string& mode) {
  std::string candidate = trimSpace(defaultWorkspacePathCandidate());
  // The only failure that comes with an empty path; the later ones return the cleaned path beside
  // the error.
  if (candidate.empty()) return {std::string(), Fail("默认工作区路径为空")};
  std::string path = cleanPath(candidate);
  {
    MutexLock lk(defaultMu_);
    // Guarded by defaultMu_, like rememberedDefault_. Each is locked briefly on its own, so no
    // request to kyn-core runs while the mutex is held.
    knownDefault_ = path;
  }
  if (Status st = MakeDirs(path, 0755); !st) {
    log::Warn("bridge.default_workspace.mkdir.error", {{"path", path}, {"error", st.error().Message()}});
    return {path, Fail(st.error().Wrap("创建默认工作区失败"))};
  }
  // The memory of what kyn-core was told serves background calls only. A foreground call neither
  // reads nor sets it, and always sends the request.
  const bool background = mode != "foreground";
  bool told = false;
  if (background) {
    MutexLock lk(defaultMu_);
    told = rememberedDefault_ == path;
  }
  if (!told) {
    if (Status st = rememberWorkspaceRPC(path, mode); !st) {
      // Not being remembered is logged and does not end the call, whereas a failed activation in
      // foreground mode does.
      log::Warn("bridge.default_workspace.remember.error", {{"path", path}, {"error", st.error().Message()}});
    } else if (background) {
      MutexLock lk(defaultMu_);
      rememberedDefault_ = path;
    }
  }
  if (mode == "foreground") {
    if (Status st = activateWorkspaceRPC(path); !st) {
      log::Warn("bridge.default_workspace.activate.error", {{"path", path}, {"error", st.error().Message()}});
      return {path, Fail(st.error().Wrap("激活默认工作区失败"))};
    }
  }
  return {path, Ok()};
}

// Passes on the path even if setting it up failed; the failure shows only in the log, and an empty
// result means no candidate existed.
std::string WorkspaceService::ensureDefaultWorkspaceAvailable() {
  auto [path, st] = ensureDefaultWorkspaceReady("background");
  if (!st) log::Warn("bridge.default_workspace.ensure.error", {{"path", path}, {"error", st.error().Message()}});
  return path;
}

std::string WorkspaceService::knownDefaultWorkspace() const {
  {
    MutexLock lk(defaultMu_);
    if (!knownDefault_.empty()) return knownDefault_;
  }
  return defaultWorkspacePathFromEnvironment();
}

std::string WorkspaceService::resolveForegroundWorkspaceWithSnapshotAndLast(const std::string& preferred,
                                                                            const adapter::RuntimeSnapshot& snapshot,
                                                                            const std::string& lastWorkspace) {
  // Blank texts count as absent, so a preferred path of spaces falls through to the last
  // workspace.
  std::string winner = trimSpace(preferred);
  if (winner.empty()) winner = trimSpace(lastWorkspace);
  if (winner.empty()) {
    // kyn-core's own foreground workspace is active there already.
    if (std::string fg = trimSpace(snapshot.ForegroundWorkspace); !fg.empty()) return fg;
    auto [path, st] = ensureDefaultWorkspaceReady("foreground");
    if (!st) log::Warn("bridge.default_workspace.foreground.error", {{"path", path}, {"error", st.error().Message()}});
    // May hold a path whose set-up has just failed. It still goes through the activation below,
    // and is returned whatever comes of that.
    winner = trimSpace(path);
  }
  if (winner.empty()) return {};
  deps_.core.tryCoreRPC("activate-workspace", winner, "", [&] { return activateWorkspaceRPC(winner); });
  return winner;
}

// Selecting, trusting and removing a workspace on the page's behalf. kyn-core is told
// first; local state changes only once it has agreed.

Status WorkspaceService::SelectWorkspace(const Id& workspacePath) {
  // Both refusals below are decided before kyn-core is contacted, so a refused path changes
  // neither its state nor the local one.
  std::string ws = workspacePath;
  if (ws.empty()) return Fail(kBlankWorkspacePath);
  if (auto refusal = workspacePathRefusal(ws, ctx_.language())) return Fail(Error(*refusal, "workspace.path_refused"));
  return switchWorkspace(ws);
}

// Moves kyn-core, the shared state and the selection file to ws, in that order. Only a failed
// activation ends the switch with an error; the requests made through tryCoreRPC do not affect the
// result.
Status WorkspaceService::switchWorkspace(const std::string& ws) {
  // Every request of the switch moves what a load on another thread would read meanwhile.
  auto run = deps_.core.holdReadsDuring(adapter::coreMethod::CoreUseWorkspaceRPC);
  // Returning here leaves the active workspace, the current session and the file as they were,
  // which is why it precedes every local change.
  KYN_TRY(activateWorkspaceRPC(ws));
  ctx_.state().Write([&](StateWriteLock& lk) { lk->activeWorkspace = ws; });
  deps_.core.tryCoreRPC("remember-workspace", ws, "", [&] { return rememberWorkspaceRPC(ws, "foreground"); });
  // Runs before the block below, which looks for the restored current id among the sessions the
  // state can supply.
  auto restored = deps_.sessions.restoreSessionsFromRuntime(ws);

  // Choosing the session, storing it and pruning happen under one write lock, so no reader sees
  // the new choice half made. kyn-core's current id is preferred; failing that, the latest local
  // session of ws is taken. Nothing is chosen when restored.listed is false or no session exists.
  // The id is stored before the prune, so pruning runs with the new current session in place.
  std::string current = ctx_.state().Write([&](StateWriteLock& lk) KYN_REQUIRES(lk) {
    std::string id;
    if (restored.listed) {
      if (deps_.sessions.ensureSessionByIDLocked(lk, restored.currentID)) id = restored.currentID;
      if (id.empty())
        if (auto latest = deps_.sessions.latestLocalSessionLocked(lk, ws)) id = latest->ID;
    }
    lk->currentSessionID = id;
    deps_.sessions.pruneEmptySessionsLocked(lk);
    return id;
  });
  // kyn-core hears of the outcome either way: with "s2" it is asked to resume it, with "" its
  // current session for ws is cleared.
  if (!current.empty()) {
    deps_.core.tryCoreRPC("resume-session", ws, current,
                          [&] { return deps_.sessions.resumeWorkspaceSessionRPC(ws, current); });
  } else {
    deps_.core.tryCoreRPC("set-current-session", ws, "", [&] { return setWorkspaceCurrentSessionRPC(ws, ""); });
  }
  // Written once the session is settled, so the file holds the same pair as the state, including
  // an empty session.
  persistWorkspaceAndSession(ws, current);
  // The modes first: telling kyn-core them drops what the loads would read meanwhile.
  deps_.sessions.syncSandboxModeForSession(ws, current);
  return Ok();
}

// Only kyn-core is told; the active workspace and the selection file are not touched, and its
// refusal is returned as it came.
Status WorkspaceService::TrustWorkspace(const Id& workspacePath) {
  std::string ws = workspacePath;
  if (ws.empty()) return Fail(kBlankWorkspacePath);
  return trustWorkspaceRPC(ws);
}

// Deletes the sessions in kyn-core, removes the workspace there, then cleans the local state and,
// if this was the active workspace, moves to kyn-core's last one. Comparisons go through
// sameWorkspacePath, so "/doomed/" also clears what is stored as "/doomed".
Status WorkspaceService::RemoveWorkspace(const Id& workspacePath) {
  std::string ws = workspacePath;
  if (ws.empty()) return Fail(kBlankWorkspacePath);
  // Has to come before the session loop, because the deletions there are sent before kyn-core is
  // asked about the workspace itself.
  if (sameWorkspacePath(ws, defaultWorkspacePathCandidate())) return Fail(kDefaultWorkspaceNotRemovable);

  // A listing that failed skips the deletions, and the workspace is still removed.
  if (auto listed = deps_.sessions.listWorkspaceSessionsReadOnly(ws)) {
    for (const auto& meta : *listed) {
      std::string id = trimSpace(meta.ID);
      if (id.empty()) continue;
      // One session that cannot be deleted is logged and passed over; with d1 refused as "busy",
      // d2 is still deleted and the removal goes on.
      if (Status st = deps_.sessions.deleteWorkspaceSessionRPC(ws, id); !st)
        log::Warn("bridge.workspace.remove.session_delete_failed",
                  {{"workspace", ws}, {"session", id}, {"error", st.error().Message()}});
    }
  }
  // A workspace kyn-core no longer knows still gets the local clean-up below. Any other error
  // returns before that clean-up starts.
  if (Status st = removeWorkspaceRPC(ws); !st && !removalTolerable(st.error())) return Fail(st.error());

  bool wasActive =
      ctx_.state().Read([&](const StateReadLock& lk) { return sameWorkspacePath(lk->activeWorkspace.str(), ws); });
  // Fetched between the two locks, so the state is not locked during the request.
  std::string next = wasActive ? lastWorkspacePathReadOnly() : std::string();
  ctx_.state().Write([&](StateWriteLock& lk) {
    // erase returns the following iterator, so the loop advances by itself only when an entry is
    // kept. Empty entries are kept without being dereferenced.
    for (auto it = lk->sessions.begin(); it != lk->sessions.end();) {
      if (it->second && sameWorkspacePath(it->second->WorkspacePath.str(), ws))
        it = lk->sessions.erase(it);
      else
        ++it;
    }
    // Compared again because the lock was released for the request above and the active workspace
    // may have changed since. In the other branch another workspace stays active, but its current
    // session id may point to an entry just erased and is then cleared.
    if (sameWorkspacePath(lk->activeWorkspace.str(), ws)) {
      lk->activeWorkspace = next;
      lk->currentSessionID.clear();
    } else if (!lk->currentSessionID.empty() && !lk->sessions.contains(lk->currentSessionID)) {
      lk->currentSessionID.clear();
    }
  });
  // The state already names next at this point; kyn-core is brought in line afterwards, and a
  // failure does not undo the removal.
  if (wasActive && !next.empty())
    deps_.core.tryCoreRPC("activate-workspace", next, "", [&] { return activateWorkspaceRPC(next); });
  (void)deps_.sessions.ensureActiveSessionWithError("");
  // Read back after ensureActiveSessionWithError, which may have chosen a session: falling back to
  // "/other" ends with "o1" in the state, and that pair is what gets stored.
  auto [active, current] = ctx_.state().Read([](const StateReadLock& lk) {
    return std::pair{lk->activeWorkspace, lk->currentSessionID};
  });
  persistWorkspaceAndSession(active, current);
  return Ok();
}

}  // namespace kyn::app
