/*
 * Decides which session a command acts on from an optional session id and an optional workspace.
 * Both methods try the named session first and then fall back to the workspace's active session.
 * They share the state store, and call the session and workspace services that take no lock
 * argument only outside its write lock.
 */
#include "app/chat/session_targets.h"

#include "app/chat/chat_targets.h"
#include "app/core/app_context.h"
#include "app/core/path_text.h"
#include "app/session/session_service.h"
#include "app/workspace/workspace_cards.h"
#include "app/workspace/workspace_service.h"

namespace kyn::app {

Result<sessionRef> SessionTargets::resolveSendSession(const Id& sessionID, const Id& workspacePath) {
  std::string workspace = workspacePath;
  const std::string& id = sessionID;
  std::string active;
  // One lock covers the lookup, the adoption and the read of the active workspace, so they all see
  // the same state.
  sessionRef known = state_.Write([&](StateWriteLock& lk) KYN_REQUIRES(lk) -> sessionRef {
    active = lk->activeWorkspace;
    if (id.empty()) return nullptr;
    sessionRef s = sessions_.ensureSessionByIDLocked(lk, id);
    // A session without a workspace adopts the one the send names; without this the
    // adoption below could never happen.
    bool unbound = s && s->WorkspacePath.empty();
    // A session bound to another workspace is passed over: id "s1" in "/w" sent with "/x" yields
    // null here, and the active session of "/x" is used instead.
    if (s && (workspace.empty() || unbound || sameWorkspacePath(workspace, s->WorkspacePath.str()))) {
      if (unbound) s->WorkspacePath = workspace;
      return s;
    }
    return nullptr;
  });
  if (known) return known;
  if (workspace.empty()) workspace = active;
  if (workspace.empty()) {
    auto [path, status] = workspaces_.ensureDefaultWorkspaceReady("foreground");
    std::string ready = trimSpace(path);
    // The prepared path is recorded before the status is checked, so it becomes active even when
    // an error is returned next.
    if (!ready.empty()) state_.Write([&](StateWriteLock& lk) { lk->activeWorkspace = ready; });
    if (!status) return std::unexpected(status.error());
    if (!ready.empty()) workspace = ready;
  }
  if (workspace.empty()) return std::unexpected(Error(conv::kDefaultWorkspacePathEmpty));
  auto ensured = sessions_.ensureActiveSessionWithError(workspace);
  if (!ensured) return std::unexpected(ensured.error().Wrap("创建默认会话失败"));
  return *ensured;
}

// Returns null for a blank workspace or when no session can be had; the underlying error is
// dropped. Unlike a send, it accepts a known session that belongs to another workspace.
sessionRef SessionTargets::ensureWorkspaceSession(const Id& workspacePath, const Id& sessionID) {
  std::string workspace = workspacePath;
  if (workspace.empty()) return nullptr;
  const std::string& id = sessionID;
  // Takes the write lock itself, so the lookup below, which already holds it, sets the current id
  // directly.
  auto makeCurrent = [&](const sessionRef& s) {
    state_.Write([&](StateWriteLock& lk) { lk->currentSessionID = s->ID; });
    return s;
  };
  if (!id.empty()) {
    sessionRef known = state_.Write([&](StateWriteLock& lk) KYN_REQUIRES(lk) {
      sessionRef s = sessions_.ensureSessionByIDLocked(lk, id);
      if (s) {
        if (s->WorkspacePath.empty()) s->WorkspacePath = workspace;
        lk->currentSessionID = s->ID;
      }
      return s;
    });
    if (known) return known;
    if (sessionRef restored = sessions_.restoreRuntimeSession(id, workspace)) return makeCurrent(restored);
  }
  auto active = sessions_.ensureActiveSessionWithError(workspace);
  if (!active || !*active) return nullptr;
  return makeCurrent(*active);
}

}  // namespace kyn::app
