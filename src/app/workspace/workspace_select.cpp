// Selecting, trusting and removing a workspace on the page's behalf. kyn-core is told
// first; local state changes only once it has agreed.

#include "adapter/core_methods.h"
#include "app/core/app_context.h"
#include "app/core/core_link.h"
#include "app/core/path_names.h"
#include "app/core/path_text.h"
#include "app/session/session_service.h"
#include "app/workspace/workspace_cards.h"
#include "app/workspace/workspace_service.h"
#include "base/log.h"

namespace kyn::app {

namespace {

// Shared by select, trust and remove, so that a blank path reads the same in each.
constexpr const char* kBlankWorkspacePath = "工作区路径不能为空";
constexpr const char* kDefaultWorkspaceNotRemovable = "默认工作区不能移除";

// kyn-core no longer knowing the workspace counts as removed.
bool removalTolerable(const Error& err) {
  // The error code is tried first; the text is searched only when the code is missing.
  if (errors::FindCode(err, "not_found")) return true;
  // Lowering the case lets "Not Found" match as well.
  std::string text = toLowerASCII(err.Message());
  return text.find("not found") != std::string::npos || text.find("不存在") != std::string::npos;
}

}  // namespace

// Checks the path before anything changes; the switch itself does not repeat these checks.
Status WorkspaceService::SelectWorkspace(const Id& workspacePath) {
  std::string ws = workspacePath;
  if (ws.empty()) return Fail(kBlankWorkspacePath);
  // The code lets a caller recognise a refused path without parsing the localized text.
  if (auto refusal = workspacePathRefusal(ws, ctx_.language())) return Fail(Error(*refusal, "workspace.path_refused"));
  return switchWorkspace(ws);
}

Status WorkspaceService::switchWorkspace(const std::string& ws) {
  // Every request of the switch moves what a load on another thread would read meanwhile.
  auto run = deps_.core.holdReadsDuring(adapter::coreMethod::CoreUseWorkspaceRPC);
  // Returns on failure, which leaves the previous workspace active and nothing saved.
  KYN_TRY(activateWorkspaceRPC(ws));
  ctx_.state().Write([&](StateWriteLock& lk) { lk->activeWorkspace = ws; });
  // From here on the switch has happened: the outcome of these follow-up calls is not checked and
  // can't undo it.
  deps_.core.tryCoreRPC("remember-workspace", ws, "", [&] { return rememberWorkspaceRPC(ws, "foreground"); });
  auto restored = deps_.sessions.restoreSessionsFromRuntime(ws);

  // Choosing the session, storing it and pruning share one write lock, so no other lock holder
  // sees a half-made choice.
  std::string current = ctx_.state().Write([&](StateWriteLock& lk) KYN_REQUIRES(lk) {
    std::string id;
    // When the sessions could not be listed the ID stays empty, and no local session is picked in
    // their place.
    if (restored.listed) {
      // The session kyn-core names wins if it can be ensured locally; otherwise the workspace's
      // latest local one is taken.
      if (deps_.sessions.ensureSessionByIDLocked(lk, restored.currentID)) id = restored.currentID;
      if (id.empty())
        if (auto latest = deps_.sessions.latestLocalSessionLocked(lk, ws)) id = latest->ID;
    }
    lk->currentSessionID = id;
    deps_.sessions.pruneEmptySessionsLocked(lk);
    return id;
  });
  if (!current.empty()) {
    deps_.core.tryCoreRPC("resume-session", ws, current,
                          [&] { return deps_.sessions.resumeWorkspaceSessionRPC(ws, current); });
  } else {
    // Tells kyn-core explicitly that no session is current.
    deps_.core.tryCoreRPC("set-current-session", ws, "", [&] { return setWorkspaceCurrentSessionRPC(ws, ""); });
  }
  persistWorkspaceAndSession(ws, current);
  // The modes first: telling kyn-core them drops what the loads would read meanwhile.
  deps_.sessions.syncSandboxModeForSession(ws, current);
  return Ok();
}

Status WorkspaceService::TrustWorkspace(const Id& workspacePath) {
  std::string ws = workspacePath;
  if (ws.empty()) return Fail(kBlankWorkspacePath);
  return trustWorkspaceRPC(ws);
}

Status WorkspaceService::RemoveWorkspace(const Id& workspacePath) {
  std::string ws = workspacePath;
  if (ws.empty()) return Fail(kBlankWorkspacePath);
  // Tested before any session is deleted, so a refused removal costs nothing.
  if (sameWorkspacePath(ws, defaultWorkspacePathCandidate())) return Fail(kDefaultWorkspaceNotRemovable);

  // Sessions go before their workspace. A failed listing skips this step, and a failed deletion is
  // logged without stopping the rest.
  if (auto listed = deps_.sessions.listWorkspaceSessionsReadOnly(ws)) {
    for (const auto& meta : *listed) {
      std::string id = trimSpace(meta.ID);
      if (id.empty()) continue;
      if (Status st = deps_.sessions.deleteWorkspaceSessionRPC(ws, id); !st)
        log::Warn("bridge.workspace.remove.session_delete_failed",
                  {{"workspace", ws}, {"session", id}, {"error", st.error().Message()}});
    }
  }
  // Any other error returns with the local state unchanged, though session deletions already made
  // stay made.
  if (Status st = removeWorkspaceRPC(ws); !st && !removalTolerable(st.error())) return Fail(st.error());

  bool wasActive =
      ctx_.state().Read([&](const StateReadLock& lk) { return sameWorkspacePath(lk->activeWorkspace.str(), ws); });
  // Asked outside the state lock, since it calls kyn-core. It may be empty, and then no workspace
  // is active afterwards.
  std::string next = wasActive ? lastWorkspacePathReadOnly() : std::string();
  ctx_.state().Write([&](StateWriteLock& lk) {
    for (auto it = lk->sessions.begin(); it != lk->sessions.end();) {
      // Erasing yields the next iterator, so the loop advances by itself only for entries it
      // keeps; null entries are kept.
      if (it->second && sameWorkspacePath(it->second->WorkspacePath.str(), ws))
        it = lk->sessions.erase(it);
      else
        ++it;
    }
    // Compared again because the lock was free while kyn-core was asked.
    if (sameWorkspacePath(lk->activeWorkspace.str(), ws)) {
      lk->activeWorkspace = next;
      lk->currentSessionID.clear();
    } else if (!lk->currentSessionID.empty() && !lk->sessions.contains(lk->currentSessionID)) {
      // Another workspace is active, but its current session was among those just erased.
      lk->currentSessionID.clear();
    }
  });
  if (wasActive && !next.empty())
    deps_.core.tryCoreRPC("activate-workspace", next, "", [&] { return activateWorkspaceRPC(next); });
  (void)deps_.sessions.ensureActiveSessionWithError("");
  // Read back rather than reusing next, so that what is saved is the state after a session has
  // been ensured.
  auto [active, current] = ctx_.state().Read([](const StateReadLock& lk) {
    return std::pair{lk->activeWorkspace, lk->currentSessionID};
  });
  persistWorkspaceAndSession(active, current);
  return Ok();
}

}  // namespace kyn::app
