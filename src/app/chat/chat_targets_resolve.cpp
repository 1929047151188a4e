// The session a send, a resume or an ensure acts on.
#include "app/chat/chat_targets.h"
#include "app/chat/conversation_service.h"
#include "app/core/app_context.h"
#include "app/core/path_text.h"
#include "app/session/session_service.h"
#include "app/workspace/workspace_cards.h"
#include "app/workspace/workspace_service.h"

namespace kyn::app {

// Tries the named session first, then the active session of the named workspace, then of the
// active workspace, and last of the default one.
Result<SessionService::sessionRef> ConversationService::resolveSendSession(const Id& sessionID,
                                                                           const std::string& workspacePath) {
  std::string workspace = trimSpace(workspacePath);
  const std::string& id = sessionID;
  std::string active;
  // The active workspace is read under the same lock as the lookup, for use as the fallback below.
  sessionRef known = ctx_.state().Write([&](StateWriteLock& lk) -> sessionRef {
    active = trimSpace(lk->activeWorkspace);
    if (id.empty()) return nullptr;
    sessionRef s = ctx_.sessions().ensureSessionByIDLocked(lk, id);
    // A session without a workspace adopts the one the send names; without this the
    // adoption below could never happen.
    bool unbound = s && trimSpace(s->WorkspacePath).empty();
    // A named workspace wins over the id: "s1" in /work/ws sent with /work/ws2 is passed over, and
    // the active session of /work/ws2 is used.
    if (s && (workspace.empty() || unbound || sameWorkspacePath(workspace, s->WorkspacePath))) {
      if (unbound) s->WorkspacePath = workspace;
      return s;
    }
    return nullptr;
  });
  if (known) return known;
  if (workspace.empty()) workspace = active;
  if (workspace.empty()) {
    auto [path, status] = ctx_.workspaces().ensureDefaultWorkspaceReady("foreground");
    std::string ready = trimSpace(path);
    // Stored before the status is checked, so the default path becomes active even when kyn-core
    // refuses it.
    if (!ready.empty()) ctx_.state().Write([&](StateWriteLock& lk) { lk->activeWorkspace = ready; });
    if (!status) return std::unexpected(status.error());
    if (!ready.empty()) workspace = ready;
  }
  if (workspace.empty()) return std::unexpected(Error(conv::kDefaultWorkspacePathEmpty));
  auto ensured = ctx_.sessions().ensureActiveSessionWithError(workspace);
  if (!ensured) return std::unexpected(ensured.error().Wrap("创建默认会话失败"));
  return *ensured;
}

// Unlike a send, this accepts a known id even if its session belongs to another workspace. Null
// means a blank workspace or no session to be had.
SessionService::sessionRef ConversationService::ensureWorkspaceSession(const std::string& workspacePath,
                                                                       const Id& sessionID) {
  std::string workspace = trimSpace(workspacePath);
  if (workspace.empty()) return nullptr;
  const std::string& id = sessionID;
  auto makeCurrent = [&](const sessionRef& s) {
    ctx_.state().Write([&](StateWriteLock& lk) { lk->currentSessionID = s->ID; });
    return s;
  };
  if (!id.empty()) {
    // Adopting the workspace and becoming current happen under one lock, so no reader sees one
    // without the other.
    sessionRef known = ctx_.state().Write([&](StateWriteLock& lk) {
      sessionRef s = ctx_.sessions().ensureSessionByIDLocked(lk, id);
      if (s) {
        if (trimSpace(s->WorkspacePath).empty()) s->WorkspacePath = workspace;
        lk->currentSessionID = s->ID;
      }
      return s;
    });
    if (known) return known;
    // Runs after the lock is released; makeCurrent then takes it again for the change.
    if (sessionRef restored = ctx_.sessions().restoreRuntimeSession(id, workspace)) return makeCurrent(restored);
  }
  auto active = ctx_.sessions().ensureActiveSessionWithError(workspace);
  // The error is dropped here, so the caller learns only that there is no session.
  if (!active || !*active) return nullptr;
  return makeCurrent(*active);
}

}  // namespace kyn::app
