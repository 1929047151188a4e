// Session commands of the chat service: create, ensure, select, rename, delete,
// archive and restore. Each tells kyn-core what is current, writes the selection
// file and raises a shell update.

#include "adapter/gateway.h"
#include "app/chat/chat_service.h"
#include "app/chat/chat_targets.h"
#include "app/chat/conversation_service.h"
#include "app/core/app_context.h"
#include "app/core/core_calls.h"
#include "app/core/path_text.h"
#include "app/session/session_service.h"
#include "app/snapshot/snapshot_service.h"
#include "app/workspace/workspace_cards.h"
#include "app/workspace/workspace_service.h"
#include "base/log.h"

namespace kyn::app {

namespace {

// The given workspace, else the active one, else the default one made ready.
Result<std::string> resolveCreateSessionWorkspace(AppContext& b, const std::string& workspacePath) {
  if (std::string ws = trimSpace(workspacePath); !ws.empty()) return ws;
  if (std::string ws = b.sessions().activeWorkspaceValue(); !ws.empty()) return ws;
  auto [path, st] = b.workspaces().ensureDefaultWorkspaceReady("foreground");
  if (!st) return Fail(st.error());
  return trimSpace(path);
}

// The workspace for a new or ensured session, made active in kyn-core.
Result<std::string> workspaceForSessionCommand(AppContext& b, const std::string& workspacePath) {
  b.snapshots().ensureWorkspaceAndSession();
  auto ws = resolveCreateSessionWorkspace(b, workspacePath);
  if (!ws) return Fail(ws.error());
  if (ws->empty()) return Fail("default workspace initialization failed: workspace path is empty");
  KYN_TRY(b.workspaces().activateWorkspaceRPC(*ws));
  return *ws;
}

// After the current session went away: the latest one (of `workspace` first when
// given, then of any workspace) becomes current, unless another was chosen meanwhile.
void replaceCurrentSession(AppContext& b, const std::string& workspace) {
  auto adopt = [&](const std::shared_ptr<conv::sessionState>& s) {
    if (!s) return;
    b.state().Write([&](StateWriteLock& lk) {
      if (!trimSpace(lk->currentSessionID).empty()) return;
      lk->currentSessionID = s->ID;
      lk->activeWorkspace = s->WorkspacePath;
    });
  };
  auto currentEmpty = [&] {
    return b.state().Read([](const StateReadLock& lk) { return trimSpace(lk->currentSessionID).empty(); });
  };
  if (!currentEmpty()) return;
  if (!trimSpace(workspace).empty()) adopt(b.sessions().latestSessionForWorkspace(workspace));
  if (currentEmpty()) adopt(b.sessions().latestSessionForWorkspace(""));
}

// kyn-core hears of the current session once the lock is released.
void announceCurrentSessionLocked(StateWriteLock& lk, AppContext& b) KYN_REQUIRES(lk) {
  std::string ws = lk->activeWorkspace;
  std::string current = trimSpace(lk->currentSessionID);
  lk.After([&b, ws, current] {
    if (!current.empty()) {
      b.core().tryCoreRPC("activate-workspace", ws, "", [&] { return b.workspaces().activateWorkspaceRPC(ws); });
      b.core().tryCoreRPC("set-current-session", ws, current,
                          [&] { return b.workspaces().setWorkspaceCurrentSessionRPC(ws, current); });
    } else {
      b.core().tryCoreRPC("set-current-session", ws, "",
                          [&] { return b.workspaces().setWorkspaceCurrentSessionRPC(ws, ""); });
    }
  });
}

// The newest session in memory replaces an archived current one; kyn-core hears of it.
void announceReplacement(AppContext& b) {
  replaceCurrentSession(b, "");
  b.state().Write([&](StateWriteLock& lk) KYN_REQUIRES(lk) {
    if (!trimSpace(lk->currentSessionID).empty()) announceCurrentSessionLocked(lk, b);
  });
}

// Makes sure a session is current, writes the selection and tells the front end.
// Takes the lock itself.
void settleSelection(AppContext& b) {
  (void)b.sessions().ensureActiveSessionWithError("");
  auto [ws, id] = b.state().Read([](const StateReadLock& lk) {
    return std::pair{lk->activeWorkspace, lk->currentSessionID};
  });
  b.sessions().persistWorkspaceAndSession(ws, id);
  b.snapshots().emitShellUpdatedForSessionWithSource("", kSourceRuntime);
}

// Writes the selection file with what is selected now.
void persistSelection(AppContext& b) {
  auto [ws, id] = b.state().Read([](const StateReadLock& lk) {
    return std::pair{lk->activeWorkspace, lk->currentSessionID};
  });
  b.sessions().persistWorkspaceAndSession(ws, id);
}

}  // namespace

ChatOutcome ChatService::CreateSessionOutcome(const std::string& workspacePath) {
  AppContext& b = ctx_;
  auto ws = workspaceForSessionCommand(b, workspacePath);
  if (!ws) return full(ws.error());
  auto created = [&] {
    // The modes, then the new session: a load between them would read what the next drops.
    auto run = b.core().holdReadsDuring("runtime/sandbox_mode/set");
    b.sessions().syncSandboxModeForSession(*ws, "");
    return b.sessions().createWorkspaceSession(*ws, kNewSessionTitle, "notify");
  }();
  if (!created) return full(created.error());
  b.state().Write([&](StateWriteLock& lk) KYN_REQUIRES(lk) { b.sessions().pruneEmptySessionsLocked(lk); });
  persistSelection(b);
  b.snapshots().emitShellUpdatedForSessionWithSource("", kSourceRuntime);
  return full();
}

ChatOutcome ChatService::EnsureWorkspaceSessionOutcome(const std::string& workspacePath) {
  AppContext& b = ctx_;
  auto ws = workspaceForSessionCommand(b, workspacePath);
  if (!ws) return full(ws.error());
  b.state().Write([&](StateWriteLock& lk) { lk->activeWorkspace = *ws; });
  b.core().tryCoreRPC("remember-workspace", *ws, "",
                      [&] { return b.workspaces().rememberWorkspaceRPC(*ws, "foreground"); });
  auto restored = b.sessions().restoreSessionsFromRuntime(*ws);
  auto session = b.conversation().targets().ensureWorkspaceSession(*ws, restored.currentID);
  if (!session) {
    auto created = b.sessions().createWorkspaceSession(*ws, kNewSessionTitle, "silent");
    if (!created) return full(created.error());
    session = *created;
  }
  std::string sessionID = b.state().Write([&](StateWriteLock& lk) KYN_REQUIRES(lk) {
    lk->currentSessionID = session->ID;
    b.sessions().pruneEmptySessionsLocked(lk);
    return session->ID;
  });
  b.core().tryCoreRPC("resume-session", *ws, sessionID,
                      [&] { return b.sessions().resumeWorkspaceSessionRPC(*ws, sessionID); });
  persistSelection(b);
  b.snapshots().emitShellUpdatedForSessionWithSource("", kSourceRuntime);
  b.sessions().syncSandboxModeForSession(*ws, sessionID);
  return full();
}

ChatOutcome ChatService::SelectSessionOutcome(const std::string& workspacePath, const Id& requestedID) {
  AppContext& b = ctx_;
  std::string id = requestedID;
  auto session = b.sessions().findOrRestoreSession(trimSpace(workspacePath), id);
  if (!session) return full(errSessionNotFound());
  std::string ws;
  b.state().Read([&](const StateReadLock&) {
    ws = session->WorkspacePath;
    id = session->ID;
  });
  if (Status st = b.workspaces().activateWorkspaceRPC(ws); !st) return full(st.error());
  b.sessions().syncSandboxModeForSession(ws, id);
  b.state().Write([&](StateWriteLock& lk) KYN_REQUIRES(lk) {
    lk->currentSessionID = id;
    lk->activeWorkspace = ws;
    b.sessions().pruneEmptySessionsLocked(lk);
  });
  persistSelection(b);
  // Remembering and resuming may be slow; the user sees the session at once. The
  // task holds the gateway, not the service; Close closes kyn-core, then joins it.
  if (auto gw = b.core().runtimeGatewayValue()) {
    b.spawnBackground([gw, ws = trimSpace(ws), id] {
      if (Status st = gw->CoreRememberWorkspaceRPC(coreCtx(), ws, true); !st)
        log::Warn("bridge.core_rpc.write_failed",
                  {{"domain", "remember-workspace"}, {"workspace", ws}, {"error", st.error().Message()}});
      if (auto st = gw->CoreResumeSessionRPC(coreCtx(), ws, id); !st)
        log::Warn(
            "bridge.core_rpc.write_failed",
            {{"domain", "resume-session"}, {"workspace", ws}, {"session_id", id}, {"error", st.error().Message()}});
    });
  }
  BootstrapState state = b.snapshots().bootstrapForSessionWithSource(id, kSourceRPC);
  b.snapshots().emitShellUpdatedForSessionWithSource(id, kSourceRuntime);
  return {std::move(state), std::nullopt};
}

ChatOutcome ChatService::RenameSessionOutcome(const Id& sessionID, const std::string& title) {
  AppContext& b = ctx_;
  if (!b.sessions().findOrRestoreSession("", sessionID)) return full(errSessionNotFound());
  std::string next = trimSpace(title);
  if (next.empty()) next = "Untitled Chat";
  auto plan = b.state().Write([&](StateWriteLock& lk) KYN_REQUIRES(lk) -> SessionSavePlanPtr {
    auto session = b.sessions().ensureSessionByIDLocked(lk, sessionID);
    if (!session) return nullptr;
    session->Title = next;
    session->UpdatedAt = b.clock().Now();
    return b.sessions().planSessionSaveLocked(lk, session);
  });
  if (!plan) return full(errSessionNotFound());
  if (Status st = b.sessions().runSessionSaveOrNotify(plan, "Session Rename Failed"); !st) return full(st.error());
  b.snapshots().emitShellUpdatedForSessionWithSource("", kSourceRuntime);
  return full();
}

ChatOutcome ChatService::DeleteSessionOutcome(const std::string& workspacePath, const Id& sessionID) {
  AppContext& b = ctx_;
  std::string ws = trimSpace(workspacePath);
  const std::string& id = sessionID;
  auto record = b.state().Read([&](const StateReadLock& lk)
                                   KYN_REQUIRES_SHARED(lk) { return b.sessions().ensureSessionByIDLocked(lk, id); });
  bool recordWorkspaceMatches = record && b.state().Read([&](const StateReadLock&) {
    return ws.empty() || sameWorkspacePath(ws, record->WorkspacePath);
  });
  if (!recordWorkspaceMatches) {
    record = b.sessions().findOrRestoreSession(ws, id);
    if (!record) {
      record = std::make_shared<conv::sessionState>();
      record->ID = id;
      record->WorkspacePath = ws;
    }
  }
  std::string recordWorkspace = b.state().Read([&](const StateReadLock&) { return record->WorkspacePath; });
  if (Status st = b.sessions().deleteWorkspaceSessionRPC(recordWorkspace, id);
      !st && !deleteSessionTolerable(&st.error())) {
    return full(st.error());
  }
  bool wasCurrent = b.state().Write([&](StateWriteLock& lk) {
    lk->sessions.erase(id);
    lk->sessionPlanOn.erase(id);
    if (trimSpace(lk->currentSessionID) != id) return false;
    lk->currentSessionID.clear();
    return true;
  });
  replaceCurrentSession(b, wasCurrent ? recordWorkspace : "");
  b.state().Write([&](StateWriteLock& lk) KYN_REQUIRES(lk) { announceCurrentSessionLocked(lk, b); });
  settleSelection(b);
  return full();
}

ChatOutcome ChatService::ArchiveSessionOutcome(const Id& sessionID, bool archived) {
  AppContext& b = ctx_;
  const std::string& id = sessionID;
  if (id.empty()) return fullError("session id is required");
  if (Status st = b.sessions().archiveSessionRPC(id, archived); !st) return full(st.error());
  bool replace = b.state().Write([&](StateWriteLock& lk) {
    lk->sessions.erase(id);
    if (!archived || trimSpace(lk->currentSessionID) != id) return false;
    lk->currentSessionID.clear();
    return true;
  });
  if (replace) announceReplacement(b);
  settleSelection(b);
  return full();
}

ChatOutcome ChatService::ArchiveWorkspaceSessionsOutcome(const std::string& workspacePath, bool archived) {
  AppContext& b = ctx_;
  std::string key = workspacePathKey(workspacePath);
  std::vector<std::string> targets;
  if (archived) {
    b.state().Read([&](const StateReadLock& lk) {
      for (const auto& [id, s] : lk->sessions) {
        // A running session keeps its turn; it is archived another time.
        if (s && !s->Running && workspacePathKey(s->WorkspacePath) == key) targets.push_back(id);
      }
    });
  } else {
    for (const auto& card : b.sessions().loadArchivedSessionCardsReadOnly())
      if (workspacePathKey(card.workspacePath) == key) targets.push_back(card.id);
  }
  if (targets.empty()) return full();

  std::vector<std::string> done;
  std::optional<Error> lastErr;
  for (const auto& id : targets) {
    if (Status st = b.sessions().archiveSessionRPC(id, archived); st)
      done.push_back(id);
    else
      lastErr = st.error();
  }
  bool replace = b.state().Write([&](StateWriteLock& lk) {
    bool currentGone = false;
    for (const auto& id : done) {
      lk->sessions.erase(id);
      if (trimSpace(lk->currentSessionID) == trimSpace(id)) currentGone = true;
    }
    if (!archived || !currentGone) return false;
    lk->currentSessionID.clear();
    return true;
  });
  if (replace) announceReplacement(b);
  settleSelection(b);
  return full(lastErr);
}

}  // namespace kyn::app
