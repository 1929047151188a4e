// The session a send, a resume or an ensure acts on.
#include "app/bridge_service.h"
#include "app/chat_targets.h"
#include "app/path_text.h"
#include "app/workspace_cards.h"

namespace kyn::app {

Result<BridgeService::sessionRef> BridgeService::resolveSendSessionLocked(const std::string& sessionID,
                                                                          const std::string& workspacePath) {
  std::string workspace = trimSpace(workspacePath);
  std::string id = trimSpace(sessionID);
  if (!id.empty()) {
    sessionRef known = ensureSessionByIDLocked(id);
    // A session without a workspace adopts the one the send names; without this the
    // adoption below could never happen.
    bool unbound = known && trimSpace(known->WorkspacePath).empty();
    if (known && (workspace.empty() || unbound || sameWorkspacePath(workspace, known->WorkspacePath))) {
      if (unbound) known->WorkspacePath = workspace;
      return known;
    }
  }
  if (workspace.empty()) workspace = trimSpace(activeWorkspace);
  if (workspace.empty()) {
    auto [path, status] = ensureDefaultWorkspaceReady("foreground");
    std::string ready = trimSpace(path);
    if (!status) {
      if (!ready.empty()) activeWorkspace = ready;
      return std::unexpected(status.error());
    }
    if (!ready.empty()) {
      activeWorkspace = ready;
      workspace = ready;
    }
  }
  if (workspace.empty()) return std::unexpected(Error(conv::kDefaultWorkspacePathEmpty));
  auto active = ensureActiveSessionLockedWithError(workspace);
  if (!active) return std::unexpected(active.error().Wrap("创建默认会话失败"));
  return *active;
}

BridgeService::sessionRef BridgeService::ensureWorkspaceSessionLocked(const std::string& workspacePath,
                                                                      const std::string& sessionID) {
  std::string workspace = trimSpace(workspacePath);
  if (workspace.empty()) return nullptr;
  std::string id = trimSpace(sessionID);
  if (!id.empty()) {
    if (sessionRef known = ensureSessionByIDLocked(id)) {
      if (trimSpace(known->WorkspacePath).empty()) known->WorkspacePath = workspace;
      currentSessionID = known->ID;
      return known;
    }
    if (sessionRef restored = restoreRuntimeSessionLocked(id, workspace)) {
      currentSessionID = restored->ID;
      return restored;
    }
  }
  auto active = ensureActiveSessionLockedWithError(workspace);
  if (!active || !*active) return nullptr;
  currentSessionID = (*active)->ID;
  return *active;
}

}  // namespace kyn::app
