// Session commands of the chat service: create, ensure, select, rename, delete,
// archive and restore. Each tells kyn-core what is current, writes the selection
// file and raises a shell update.

#include "app/chat/session_commands.h"

#include "adapter/core_methods.h"
#include "adapter/gateway.h"
#include "app/chat/chat_targets.h"
#include "app/chat/session_targets.h"
#include "app/core/app_context.h"
#include "app/core/core_calls.h"
#include "app/core/path_text.h"
#include "app/session/session_service.h"
#include "app/snapshot/snapshot_service.h"
#include "app/workspace/workspace_cards.h"
#include "app/workspace/workspace_service.h"
#include "base/log.h"

namespace kyn::app {

// The given workspace, else the active one, else the default one made ready.
Result<std::string> SessionCommands::resolveCreateSessionWorkspace(const Id& workspacePath) {
  // The first non-empty choice wins: with no path given and "/a" active the answer is "/a", and
  // the default workspace is prepared only when both are empty.
  if (std::string ws = workspacePath; !ws.empty()) return ws;
  if (std::string ws = deps_.sessions.activeWorkspaceValue(); !ws.empty()) return ws;
  auto [path, st] = deps_.workspaces.ensureDefaultWorkspaceReady("foreground");
  if (!st) return Fail(st.error());
  return trimSpace(path);
}

// The workspace for a new or ensured session, made active in kyn-core.
Result<std::string> SessionCommands::workspaceForSessionCommand(const Id& workspacePath) {
  deps_.snapshots.ensureWorkspaceAndSession();
  auto ws = resolveCreateSessionWorkspace(workspacePath);
  if (!ws) return Fail(ws.error());
  // The default workspace can report success and still trim to an empty path; stopping here keeps
  // an empty path from being activated.
  if (ws->empty()) return Fail("default workspace initialization failed: workspace path is empty");
  KYN_TRY(deps_.workspaces.activateWorkspaceRPC(*ws));
  return *ws;
}

// After the current session went away: the latest one (of `workspace` first when
// given, then of any workspace) becomes current, unless another was chosen meanwhile.
void SessionCommands::replaceCurrentSession(const Id& workspace) {
  // The session is looked up before the write lock is taken, so the emptiness test is repeated
  // inside it. Session and workspace are set together, which keeps the pair consistent for
  // readers.
  auto adopt = [&](const std::shared_ptr<conv::sessionState>& s) {
    if (!s) return;
    ctx_.state().Write([&](StateWriteLock& lk) {
      if (!lk->currentSessionID.empty()) return;
      lk->currentSessionID = s->ID;
      lk->activeWorkspace = s->WorkspacePath;
    });
  };
  auto currentEmpty = [&] {
    return ctx_.state().Read([](const StateReadLock& lk) { return lk->currentSessionID.empty(); });
  };
  if (!currentEmpty()) return;
  if (!workspace.empty()) adopt(deps_.sessions.latestSessionForWorkspace(workspace));
  // If the given workspace "/a" has no session, the first adopt gets null and changes nothing, so
  // this second try looks across all workspaces. When that finds none either, the current id stays
  // empty.
  if (currentEmpty()) adopt(deps_.sessions.latestSessionForWorkspace(""));
}

// kyn-core hears of the current session once the lock is released.
void SessionCommands::announceCurrentSessionLocked(StateWriteLock& lk) {
  // Copied now because the callback runs after the lock is released, when the live fields may
  // already have changed.
  std::string ws = lk->activeWorkspace;
  std::string current = lk->currentSessionID;
  lk.After([this, ws, current] {
    // With a session, its workspace is activated before the session is set as current in it. With
    // none, only the current session is cleared, and no workspace is activated.
    if (!current.empty()) {
      deps_.core.tryCoreRPC("activate-workspace", ws, "", [&] { return deps_.workspaces.activateWorkspaceRPC(ws); });
      deps_.core.tryCoreRPC("set-current-session", ws, current,
                            [&] { return deps_.workspaces.setWorkspaceCurrentSessionRPC(ws, current); });
    } else {
      deps_.core.tryCoreRPC("set-current-session", ws, "",
                            [&] { return deps_.workspaces.setWorkspaceCurrentSessionRPC(ws, ""); });
    }
  });
}

// The newest session in memory replaces an archived current one; kyn-core hears of it.
void SessionCommands::announceReplacement() {
  replaceCurrentSession("");
  ctx_.state().Write([&](StateWriteLock& lk) KYN_REQUIRES(lk) {
    // Nothing is announced while no session could be adopted; the callers run settleSelection
    // next, which tries to make one current.
    if (!lk->currentSessionID.empty()) announceCurrentSessionLocked(lk);
  });
}

// Makes sure a session is current, writes the selection and tells the front end.
// Takes the lock itself.
void SessionCommands::settleSelection() {
  (void)deps_.sessions.ensureActiveSessionWithError("");
  // Both values are read under one lock, so the file can't pair one session with the workspace of
  // another.
  auto [ws, id] = ctx_.state().Read([](const StateReadLock& lk) {
    return std::pair{lk->activeWorkspace, lk->currentSessionID};
  });
  deps_.sessions.persistWorkspaceAndSession(ws, id);
  deps_.snapshots.emitShellUpdatedForSessionWithSource("", kSourceRuntime);
}

// Writes the selection file with what is selected now.
void SessionCommands::persistSelection() {
  auto [ws, id] = ctx_.state().Read([](const StateReadLock& lk) {
    return std::pair{lk->activeWorkspace, lk->currentSessionID};
  });
  deps_.sessions.persistWorkspaceAndSession(ws, id);
}

// A failed workspace, or a failed creation, returns before the selection is written or the shell
// update raised. On success the new session's id is put on the outcome, so the caller need not
// work out which session was created.
ChatOutcome SessionCommands::CreateSessionOutcome(const Id& workspacePath, ChatAnswer answer) {
  auto ws = workspaceForSessionCommand(workspacePath);
  if (!ws) return fullOutcome(deps_.snapshots, ws.error(), answer);
  // The guard named run lives until this lambda returns, so it spans both the mode change and the
  // creation, and is gone before the pruning and the snapshot below.
  auto created = [&] {
    // The modes, then the new session: a load between them would read what the next drops.
    auto run = deps_.core.holdReadsDuring(adapter::coreMethod::CoreSetSandboxModeRPC);
    // The session id is empty because the session doesn't exist until the next call.
    deps_.sessions.syncSandboxModeForSession(*ws, "");
    return deps_.sessions.createWorkspaceSession(*ws, kNewSessionTitle, "notify");
  }();
  if (!created) return fullOutcome(deps_.snapshots, created.error(), answer);
  std::string sessionID = ctx_.state().Write([&](StateWriteLock& lk) KYN_REQUIRES(lk) {
    deps_.sessions.pruneEmptySessionsLocked(lk);
    return (*created)->ID;
  });
  persistSelection();
  deps_.snapshots.emitShellUpdatedForSessionWithSource("", kSourceRuntime);
  ChatOutcome out = fullOutcome(deps_.snapshots, std::nullopt, answer);
  out.SessionID = std::move(sessionID);
  return out;
}

// Picks an existing session where it can: what kyn-core restores for the workspace is offered to
// ensureWorkspaceSession along with the restored current id, and a new session is created only if
// that yields none. Activation and creation can fail the command; remembering and resuming go
// through tryCoreRPC, whose result isn't looked at here.
ChatOutcome SessionCommands::EnsureWorkspaceSessionOutcome(const Id& workspacePath, ChatAnswer answer) {
  auto ws = workspaceForSessionCommand(workspacePath);
  if (!ws) return fullOutcome(deps_.snapshots, ws.error(), answer);
  ctx_.state().Write([&](StateWriteLock& lk) { lk->activeWorkspace = *ws; });
  deps_.core.tryCoreRPC("remember-workspace", *ws, "",
                        [&] { return deps_.workspaces.rememberWorkspaceRPC(*ws, "foreground"); });
  auto restored = deps_.sessions.restoreSessionsFromRuntime(*ws);
  auto session = deps_.targets.ensureWorkspaceSession(*ws, restored.currentID);
  if (!session) {
    auto created = deps_.sessions.createWorkspaceSession(*ws, kNewSessionTitle, "silent");
    if (!created) return fullOutcome(deps_.snapshots, created.error(), answer);
    session = *created;
  }
  // The choice is made current before the pruning in the same write, so the prune works from the
  // new selection and no reader sees the state between the two.
  std::string sessionID = ctx_.state().Write([&](StateWriteLock& lk) KYN_REQUIRES(lk) {
    lk->currentSessionID = session->ID;
    deps_.sessions.pruneEmptySessionsLocked(lk);
    return session->ID;
  });
  deps_.core.tryCoreRPC("resume-session", *ws, sessionID,
                        [&] { return deps_.sessions.resumeWorkspaceSessionRPC(*ws, sessionID); });
  persistSelection();
  deps_.snapshots.emitShellUpdatedForSessionWithSource("", kSourceRuntime);
  deps_.sessions.syncSandboxModeForSession(*ws, sessionID);
  return fullOutcome(deps_.snapshots, std::nullopt, answer);
}

// Changes the selection only after the session is found and kyn-core has activated its workspace;
// if either fails, the previous selection stands. The slow calls to kyn-core are left to a
// background task.
ChatOutcome SessionCommands::SelectSessionOutcome(const Id& workspacePath, const Id& requestedID) {
  std::string id = requestedID;
  auto session = deps_.sessions.findOrRestoreSession(workspacePath, id);
  if (!session) return fullOutcome(deps_.snapshots, errSessionNotFound());
  std::string ws;
  // From here on the session's own workspace and id are used, not the arguments, since the lookup
  // may have matched a record that spells them differently. The lock guards the reads of the
  // shared record.
  ctx_.state().Read([&](const StateReadLock&) {
    ws = session->WorkspacePath;
    id = session->ID;
  });
  if (Status st = deps_.workspaces.activateWorkspaceRPC(ws); !st) return fullOutcome(deps_.snapshots, st.error());
  deps_.sessions.syncSandboxModeForSession(ws, id);
  // Id and workspace change in one write, so a reader never meets the new session beside the old
  // workspace.
  ctx_.state().Write([&](StateWriteLock& lk) KYN_REQUIRES(lk) {
    lk->currentSessionID = id;
    lk->activeWorkspace = ws;
    deps_.sessions.pruneEmptySessionsLocked(lk);
  });
  persistSelection();
  // Remembering and resuming may be slow; the user sees the session at once. The
  // task holds the gateway, not the service; Close closes kyn-core, then joins it.
  if (auto gw = deps_.core.runtimeGatewayValue()) {
    // Everything is captured by value because the task may outlive this call. A failed remember
    // doesn't stop the resume, and either failure goes to the log alone, as the answer doesn't
    // wait for them.
    ctx_.spawnBackground([gw, ws, id] {
      if (Status st = gw->CoreRememberWorkspaceRPC(coreCtx(), ws, true); !st)
        log::Warn("bridge.core_rpc.write_failed",
                  {{"domain", "remember-workspace"}, {"workspace", ws}, {"error", st.error().Message()}});
      if (auto st = gw->CoreResumeSessionRPC(coreCtx(), ws, id); !st)
        log::Warn(
            "bridge.core_rpc.write_failed",
            {{"domain", "resume-session"}, {"workspace", ws}, {"session_id", id}, {"error", st.error().Message()}});
    });
  }
  BootstrapState state = deps_.snapshots.bootstrapForSessionWithSource(id, kSourceRPC);
  deps_.snapshots.emitShellUpdatedForSessionWithSource(id, kSourceRuntime);
  return {std::move(state), std::nullopt};
}

// The first lookup may restore the session and runs without the lock; it is then looked up again
// under the write lock, because it may have gone in between. Only the save plan is made under the
// lock, and the save itself runs after it is released.
ChatOutcome SessionCommands::RenameSessionOutcome(const Id& sessionID, const std::string& title) {
  if (!deps_.sessions.findOrRestoreSession("", sessionID)) return fullOutcome(deps_.snapshots, errSessionNotFound());
  std::string next = trimSpace(title);
  // A title of nothing but spaces trims to empty and gets this name instead.
  if (next.empty()) next = "Untitled Chat";
  auto plan = ctx_.state().Write([&](StateWriteLock& lk) KYN_REQUIRES(lk) -> SessionSavePlanPtr {
    auto session = deps_.sessions.ensureSessionByIDLocked(lk, sessionID);
    if (!session) return nullptr;
    session->Title = next;
    session->UpdatedAt = ctx_.clock().Now();
    return deps_.sessions.planSessionSaveLocked(lk, session);
  });
  // A null plan is treated as a session that is no longer there.
  if (!plan) return fullOutcome(deps_.snapshots, errSessionNotFound());
  if (Status st = deps_.sessions.runSessionSaveOrNotify(plan, "Session Rename Failed"); !st)
    return fullOutcome(deps_.snapshots, st.error());
  deps_.snapshots.emitShellUpdatedForSessionWithSource("", kSourceRuntime);
  return fullOutcome(deps_.snapshots);
}

// Deletes in kyn-core first and in memory second, so an error that isn't tolerable leaves the
// local state as it was. The selection is then moved if needed, announced and written.
ChatOutcome SessionCommands::DeleteSessionOutcome(const Id& workspacePath, const Id& sessionID) {
  std::string ws = workspacePath;
  const std::string& id = sessionID;
  auto record = ctx_.state().Read(
      [&](const StateReadLock& lk) KYN_REQUIRES_SHARED(lk) { return deps_.sessions.ensureSessionByIDLocked(lk, id); });
  // An empty workspace argument matches whichever record memory holds; otherwise the paths must
  // name the same workspace, or the session is looked up again below.
  bool recordWorkspaceMatches = record && ctx_.state().Read([&](const StateReadLock&) {
    return ws.empty() || sameWorkspacePath(ws, record->WorkspacePath.str());
  });
  if (!recordWorkspaceMatches) {
    record = deps_.sessions.findOrRestoreSession(ws, id);
    if (!record) {
      // An unknown session still gets a stand-alone record with the given id and workspace, so the
      // delete reaches kyn-core anyway. It isn't added to the sessions in memory.
      record = std::make_shared<conv::sessionState>();
      record->ID = id;
      record->WorkspacePath = ws;
    }
  }
  std::string recordWorkspace = ctx_.state().Read([&](const StateReadLock&) { return record->WorkspacePath; });
  // A tolerable error falls through, and the local entries are removed as after a success.
  if (Status st = deps_.sessions.deleteWorkspaceSessionRPC(recordWorkspace, id);
      !st && !deleteSessionTolerable(&st.error())) {
    return fullOutcome(deps_.snapshots, st.error());
  }
  bool wasCurrent = ctx_.state().Write([&](StateWriteLock& lk) {
    lk->sessions.erase(id);
    lk->sessionPlanOn.erase(id);
    // Deleting another session leaves the current one alone; clearing the id is what lets
    // replaceCurrentSession act.
    if (lk->currentSessionID != id) return false;
    lk->currentSessionID.clear();
    return true;
  });
  // Deleting the current session of "/a" looks in "/a" first and then everywhere. If another
  // session was deleted and one is still current, the call returns at once.
  replaceCurrentSession(wasCurrent ? recordWorkspace : "");
  // Called even when no session is left, unlike announceReplacement, so that kyn-core's current
  // session is cleared too.
  ctx_.state().Write([&](StateWriteLock& lk) KYN_REQUIRES(lk) { announceCurrentSessionLocked(lk); });
  settleSelection();
  return fullOutcome(deps_.snapshots);
}

// The session leaves memory whether it is archived or restored, but only archiving the current one
// clears the selection. kyn-core is asked first, and a failure there returns before any local
// change.
ChatOutcome SessionCommands::ArchiveSessionOutcome(const Id& sessionID, bool archived) {
  const std::string& id = sessionID;
  if (id.empty()) return fullOutcome(deps_.snapshots, Error("session id is required"));
  if (Status st = deps_.sessions.archiveSessionRPC(id, archived); !st) return fullOutcome(deps_.snapshots, st.error());
  bool replace = ctx_.state().Write([&](StateWriteLock& lk) {
    lk->sessions.erase(id);
    if (!archived || lk->currentSessionID != id) return false;
    lk->currentSessionID.clear();
    return true;
  });
  if (replace) announceReplacement();
  settleSelection();
  return fullOutcome(deps_.snapshots);
}

// Archives or restores the sessions of one workspace, one call to kyn-core for each. Ids are
// gathered first, so no lock is held during those calls.
ChatOutcome SessionCommands::ArchiveWorkspaceSessionsOutcome(const Id& workspacePath, bool archived) {
  // The same key function is applied to both sides of each comparison below, so paths are matched
  // by key and not by their raw text.
  std::string key = workspacePathKey(workspacePath.str());
  std::vector<std::string> targets;
  if (archived) {
    ctx_.state().Read([&](const StateReadLock& lk) {
      for (const auto& [id, s] : lk->sessions) {
        // A running session keeps its turn; it is archived another time.
        if (s && !s->Running && workspacePathKey(s->WorkspacePath.str()) == key) targets.push_back(id);
      }
    });
  } else {
    // Restoring takes its ids from the archived cards, since archiving drops a session from
    // memory.
    for (const auto& card : deps_.sessions.loadArchivedSessionCardsReadOnly())
      if (workspacePathKey(card.workspacePath) == key) targets.push_back(card.id);
  }
  // With nothing to do, the selection file isn't rewritten and no shell update is raised.
  if (targets.empty()) return fullOutcome(deps_.snapshots);

  // One failure doesn't stop the rest. With three targets and the second refused, done holds the
  // first and third, only those leave memory, and the outcome carries the second's error. If
  // several fail, the last error is the one reported.
  std::vector<std::string> done;
  std::optional<Error> lastErr;
  for (const auto& id : targets) {
    if (Status st = deps_.sessions.archiveSessionRPC(id, archived); st)
      done.push_back(id);
    else
      lastErr = st.error();
  }
  bool replace = ctx_.state().Write([&](StateWriteLock& lk) {
    bool currentGone = false;
    for (const auto& id : done) {
      lk->sessions.erase(id);
      if (lk->currentSessionID == trimSpace(id)) currentGone = true;
    }
    // Restoring keeps the current selection, and so does archiving when the current session isn't
    // among those done.
    if (!archived || !currentGone) return false;
    lk->currentSessionID.clear();
    return true;
  });
  if (replace) announceReplacement();
  settleSelection();
  return fullOutcome(deps_.snapshots, lastErr);
}

}  // namespace kyn::app
