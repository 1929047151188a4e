// The session a send, a resume or an ensure acts on.
#include "app/bridge_service.h"
#include "app/chat_targets.h"
#include "app/path_text.h"
#include "app/workspace_cards.h"

namespace kyn::app {

// Tries the named session first, then falls back to whatever ensureActiveSessionWithError gives
// for a workspace: the named one, else the active one, else the default. With a session bound to
// /a and a send naming /b, the session is passed over and /b decides. A send naming no workspace
// accepts the session wherever it is bound.
Result<BridgeService::sessionRef> BridgeService::resolveSendSession(const std::string& sessionID,
                                                                    const std::string& workspacePath) {
  std::string workspace = trimSpace(workspacePath);
  std::string id = trimSpace(sessionID);
  std::string active;
  sessionRef known = store_.Write([&](StateWriteLock& lk) -> sessionRef {
    active = trimSpace(lk->activeWorkspace);
    if (id.empty()) return nullptr;
    sessionRef s = ensureSessionByIDLocked(lk, id);
    // A session without a workspace adopts the one the send names; without this the
    // adoption below could never happen.
    bool unbound = s && trimSpace(s->WorkspacePath).empty();
    if (s && (workspace.empty() || unbound || sameWorkspacePath(workspace, s->WorkspacePath))) {
      if (unbound) s->WorkspacePath = workspace;
      return s;
    }
    return nullptr;
  });
  if (known) return known;
  if (workspace.empty()) workspace = active;
  if (workspace.empty()) {
    auto [path, status] = ensureDefaultWorkspaceReady("foreground");
    std::string ready = trimSpace(path);
    // Stored before the status is checked, so a path that comes back along with an error is still
    // there as the fallback of the next send.
    if (!ready.empty()) store_.Write([&](StateWriteLock& lk) { lk->activeWorkspace = ready; });
    if (!status) return std::unexpected(status.error());
    if (!ready.empty()) workspace = ready;
  }
  if (workspace.empty()) return std::unexpected(Error(conv::kDefaultWorkspacePathEmpty));
  auto ensured = ensureActiveSessionWithError(workspace);
  if (!ensured) return std::unexpected(ensured.error().Wrap("创建默认会话失败"));
  return *ensured;
}

// Unlike resolveSendSession, a known ID wins even when its session is bound to another workspace;
// the given path only fills an empty binding. Null means an empty workspace or that no session
// could be had.
BridgeService::sessionRef BridgeService::ensureWorkspaceSession(const std::string& workspacePath,
                                                                const std::string& sessionID) {
  std::string workspace = trimSpace(workspacePath);
  if (workspace.empty()) return nullptr;
  std::string id = trimSpace(sessionID);
  // The restore and fallback paths get their session outside the lock, so they need this separate
  // write; a known session becomes current within its lookup.
  auto makeCurrent = [&](const sessionRef& s) {
    store_.Write([&](StateWriteLock& lk) { lk->currentSessionID = s->ID; });
    return s;
  };
  if (!id.empty()) {
    sessionRef known = store_.Write([&](StateWriteLock& lk) {
      sessionRef s = ensureSessionByIDLocked(lk, id);
      if (s) {
        if (trimSpace(s->WorkspacePath).empty()) s->WorkspacePath = workspace;
        lk->currentSessionID = s->ID;
      }
      return s;
    });
    if (known) return known;
    if (sessionRef restored = restoreRuntimeSession(id, workspace)) return makeCurrent(restored);
  }
  auto active = ensureActiveSessionWithError(workspace);
  if (!active || !*active) return nullptr;
  return makeCurrent(*active);
}

}  // namespace kyn::app
