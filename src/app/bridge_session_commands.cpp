// Session commands of the chat service: create, ensure, select, rename, delete,
// archive and restore. Each tells kyn-core what is current, writes the selection
// file and raises a shell update.

#include <thread>

#include "app/bridge_core_calls.h"
#include "app/bridge_service.h"
#include "app/chat_targets.h"
#include "app/path_text.h"
#include "app/workspace_cards.h"
#include "base/log.h"

namespace kyn::app {

// Goes by message text, so an error that carries only wording still counts: "session not found:
// s1" matches, while "Session Not Found" does not, since the search is case-sensitive. Null gives
// false.
bool isSessionNotFoundErr(const Error* err) {
  return err && err->Message().find("not found") != std::string::npos;
}

// No error counts as tolerable too. DeleteSession relies on this to finish its local cleanup when
// kyn-core has already lost the session, so deleting the same id twice is not a failure.
bool deleteSessionTolerable(const Error* err) {
  if (!err) return true;
  return errors::Is(*err, errSessionNotFound()) || isSessionNotFoundErr(err);
}

namespace {

// The given workspace, else the active one, else the default one made ready.
Result<std::string> resolveCreateSessionWorkspace(BridgeService& b, const std::string& workspacePath) {
  // A path of only spaces counts as not given and falls through to the active workspace.
  if (std::string ws = trimSpace(workspacePath); !ws.empty()) return ws;
  if (std::string ws = b.activeWorkspaceValue(); !ws.empty()) return ws;
  auto [path, st] = b.ensureDefaultWorkspaceReady("foreground");
  if (!st) return Fail(st.error());
  return trimSpace(path);
}

// The workspace for a new or ensured session, made active in kyn-core.
Result<std::string> workspaceForSessionCommand(BridgeService& b, const std::string& workspacePath) {
  // Runs before the active workspace is read below, so the lookup sees whatever this call settles.
  // Both callers get here before they take stateMu.
  b.ensureWorkspaceAndSession();
  auto ws = resolveCreateSessionWorkspace(b, workspacePath);
  if (!ws) return Fail(ws.error());
  // Only the default branch can yield an empty path, as the other two test for it first; hence the
  // wording of the error.
  if (ws->empty()) return Fail("default workspace initialization failed: workspace path is empty");
  // A failed activation ends the command here, before the caller creates or looks up any session.
  KYN_TRY(b.activateWorkspaceRPC(*ws));
  return *ws;
}

// After the current session went away: the latest one (of `workspace` first when
// given, then of any workspace) becomes current, and kyn-core hears of it.
void replaceCurrentSessionLocked(BridgeService& b, const std::string& workspace) {
  // Callers clear currentSessionID first. A blank workspace skips this step and goes straight to
  // the search across workspaces.
  if (!trimSpace(workspace).empty()) {
    if (auto s = b.latestSessionForWorkspaceLocked(workspace)) {
      b.currentSessionID = s->ID;
      b.activeWorkspace = s->WorkspacePath;
    }
  }
  // Fills in only when the first search found nothing. If no session exists at all, the id stays
  // empty and activeWorkspace keeps its old value.
  if (trimSpace(b.currentSessionID).empty()) {
    if (auto s = b.latestSessionForWorkspaceLocked("")) {
      b.currentSessionID = s->ID;
      b.activeWorkspace = s->WorkspacePath;
    }
  }
}

// Reports the selection as it stands now, so it must run after the replacement has been chosen.
// Results of the calls are not looked at: a refusal by kyn-core does not stop the command.
void announceCurrentSessionLocked(BridgeService& b) {
  std::string ws = b.activeWorkspace;
  std::string current = trimSpace(b.currentSessionID);
  if (!current.empty()) {
    b.tryCoreRPC("activate-workspace", ws, "", [&] { return b.activateWorkspaceRPC(ws); });
    b.tryCoreRPC("set-current-session", ws, current, [&] { return b.setWorkspaceCurrentSessionRPC(ws, current); });
  } else {
    // With no session left, the empty id is sent for the active workspace, without activating it
    // again.
    b.tryCoreRPC("set-current-session", ws, "", [&] { return b.setWorkspaceCurrentSessionRPC(ws, ""); });
  }
}

// Makes sure a session is current, writes the selection and tells the front end.
void settleSelectionLocked(BridgeService& b) {
  (void)b.ensureActiveSessionLockedWithError("");
  // Reads both fields after the step above, which may have changed them. That step's error is
  // dropped, so the selection is written either way.
  b.persistWorkspaceAndSession(b.activeWorkspace, b.currentSessionID);
  b.emitShellUpdatedForSessionWithSource("", kSourceRuntime);
}

}  // namespace

ChatOutcome ChatService::CreateSession(const std::string& workspacePath) {
  if (!bridge) return unavailable();
  BridgeService& b = *bridge;
  auto ws = workspaceForSessionCommand(b, workspacePath);
  if (!ws) return full(ws.error());
  // The session does not exist yet, so its id is passed empty.
  b.syncSandboxModeForSession(*ws, "");
  {
    std::unique_lock lk(b.stateMu);
    auto created = b.createWorkspaceSessionLocked(*ws, kNewSessionTitle, "notify");
    if (!created) {
      // The return value is built before lk's destructor would run, so the lock has to be released
      // by hand. Every full() call in these commands is made without stateMu held.
      lk.unlock();
      return full(created.error());
    }
    b.pruneEmptySessionsLocked();
    b.persistWorkspaceAndSession(b.activeWorkspace, b.currentSessionID);
    b.emitShellUpdatedForSessionWithSource("", kSourceRuntime);
  }
  return full();
}

ChatOutcome ChatService::EnsureWorkspaceSession(const std::string& workspacePath) {
  if (!bridge) return unavailable();
  BridgeService& b = *bridge;
  auto ws = workspaceForSessionCommand(b, workspacePath);
  if (!ws) return full(ws.error());
  std::string sessionID;
  {
    std::unique_lock lk(b.stateMu);
    b.activeWorkspace = *ws;
    b.tryCoreRPC("remember-workspace", *ws, "", [&] { return b.rememberWorkspaceRPC(*ws, "foreground"); });
    auto restored = b.restoreSessionsFromRuntimeLocked(*ws);
    // The id that kyn-core reports as current is offered first; a new session is created,
    // silently, only when this yields none.
    auto session = b.ensureWorkspaceSessionLocked(*ws, restored.currentID);
    if (!session) {
      auto created = b.createWorkspaceSessionLocked(*ws, kNewSessionTitle, "silent");
      if (!created) {
        lk.unlock();
        return full(created.error());
      }
      session = *created;
    }
    sessionID = session->ID;
    // Set before pruning, so that the prune runs with the new selection already in place.
    b.currentSessionID = sessionID;
    b.pruneEmptySessionsLocked();
    b.tryCoreRPC("resume-session", *ws, sessionID, [&] { return b.resumeWorkspaceSessionRPC(*ws, sessionID); });
    b.persistWorkspaceAndSession(b.activeWorkspace, b.currentSessionID);
    b.emitShellUpdatedForSessionWithSource("", kSourceRuntime);
  }
  // Comes after the locked block because it needs the id found there, unlike CreateSession, which
  // syncs first with an empty id.
  b.syncSandboxModeForSession(*ws, sessionID);
  return full();
}

ChatOutcome ChatService::SelectSession(const std::string& workspacePath, const std::string& requestedID) {
  if (!bridge) return unavailable();
  BridgeService& b = *bridge;
  std::string id = trimSpace(requestedID);
  auto session = b.findOrRestoreSession(trimSpace(workspacePath), id);
  if (!session) return full(errSessionNotFound());
  std::string ws;
  {
    // The record is shared with other threads, so its fields are copied under the lock. From here
    // on the record's own id and workspace replace the caller's text.
    std::shared_lock lk(b.stateMu);
    ws = session->WorkspacePath;
    id = session->ID;
  }
  // Done before the selection changes, so a failure leaves the previous session current.
  if (Status st = b.activateWorkspaceRPC(ws); !st) return full(st.error());
  b.syncSandboxModeForSession(ws, id);
  {
    std::unique_lock lk(b.stateMu);
    b.currentSessionID = id;
    b.activeWorkspace = ws;
    b.pruneEmptySessionsLocked();
    b.persistWorkspaceAndSession(b.activeWorkspace, b.currentSessionID);
  }
  // Remembering and resuming may be slow; the user sees the session at once. The
  // worker holds the gateway, not the service, so it may outlive a closing bridge.
  if (auto gw = b.runtimeGatewayValue()) {
    // Captures copies only, never the bridge. The two calls run in order, and a failed remember
    // does not prevent the resume; failures reach the log, not the caller.
    std::thread([gw, ws = trimSpace(ws), id] {
      if (Status st = gw->CoreRememberWorkspaceRPC(coreCtx(), ws, true); !st)
        log::Warn("bridge.core_rpc.write_failed",
                  {{"domain", "remember-workspace"}, {"workspace", ws}, {"error", st.error().Message()}});
      if (auto st = gw->CoreResumeSessionRPC(coreCtx(), ws, id); !st)
        log::Warn(
            "bridge.core_rpc.write_failed",
            {{"domain", "resume-session"}, {"workspace", ws}, {"session_id", id}, {"error", st.error().Message()}});
    }).detach();
  }
  BootstrapState state = b.bootstrapForSessionWithSource(id, kSourceRPC);
  b.emitShellUpdatedForSessionWithSource(id, kSourceRuntime);
  return {std::move(state), std::nullopt};
}

ChatOutcome ChatService::RenameSession(const std::string& sessionID, const std::string& title) {
  if (!bridge) return unavailable();
  BridgeService& b = *bridge;
  if (!b.findOrRestoreSession("", sessionID)) return full(errSessionNotFound());
  std::unique_lock lk(b.stateMu);
  std::string next = trimSpace(title);
  if (next.empty()) next = "Untitled Chat";
  // Looked up again because the first check ran without this lock, and the session may have gone
  // in between.
  auto session = b.ensureSessionByIDLocked(sessionID);
  if (!session) {
    lk.unlock();
    return full(errSessionNotFound());
  }
  session->Title = next;
  session->UpdatedAt = b.clock().Now();
  if (Status st = b.persistSessionOrNotifyLocked(session, "Session Rename Failed"); !st) {
    lk.unlock();
    return full(st.error());
  }
  b.emitShellUpdatedForSessionWithSource("", kSourceRuntime);
  lk.unlock();
  return full();
}

ChatOutcome ChatService::DeleteSession(const std::string& workspacePath, const std::string& sessionID) {
  if (!bridge) return unavailable();
  BridgeService& b = *bridge;
  std::string ws = trimSpace(workspacePath);
  std::string id = trimSpace(sessionID);
  std::unique_lock lk(b.stateMu);
  auto record = b.ensureSessionByIDLocked(id);
  // A blank workspace accepts the record wherever it lives; a given one must match, otherwise the
  // wider lookup below decides.
  if (!record || (!ws.empty() && !sameWorkspacePath(ws, record->WorkspacePath))) {
    lk.unlock();
    record = b.findOrRestoreSession(ws, id);
    if (!record) {
      // Stands in for a session found nowhere, so that kyn-core is still asked to delete the id.
      record = std::make_shared<conv::sessionState>();
      record->ID = id;
      record->WorkspacePath = ws;
    }
    lk.lock();
  }
  std::string recordWorkspace = record->WorkspacePath;
  // Memory is touched only after kyn-core has deleted the session or said it has none; any other
  // error leaves the selection as it was.
  if (Status st = b.deleteWorkspaceSessionRPC(recordWorkspace, id); !st && !deleteSessionTolerable(&st.error())) {
    lk.unlock();
    return full(st.error());
  }
  b.sessions.erase(id);
  b.sessionPlanOn.erase(id);
  if (trimSpace(b.currentSessionID) == id) {
    b.currentSessionID.clear();
    // Prefers a neighbour in the deleted session's workspace before looking elsewhere.
    replaceCurrentSessionLocked(b, recordWorkspace);
  }
  // Also covers the case where nothing was current before the delete.
  if (trimSpace(b.currentSessionID).empty()) replaceCurrentSessionLocked(b, "");
  announceCurrentSessionLocked(b);
  settleSelectionLocked(b);
  lk.unlock();
  return full();
}

ChatOutcome ChatService::ArchiveSession(const std::string& sessionID, bool archived) {
  if (!bridge) return unavailable();
  BridgeService& b = *bridge;
  std::string id = trimSpace(sessionID);
  if (id.empty()) return fullError("session id is required");
  // Sent before the lock is taken; on failure the session stays in memory unchanged.
  if (Status st = b.archiveSessionRPC(id, archived); !st) return full(st.error());
  std::unique_lock lk(b.stateMu);
  // The copy in memory is dropped for archiving and restoring alike, but only archiving can call
  // for a new current session.
  b.sessions.erase(id);
  if (archived && trimSpace(b.currentSessionID) == id) {
    b.currentSessionID.clear();
    replaceCurrentSessionLocked(b, "");
    if (!trimSpace(b.currentSessionID).empty()) announceCurrentSessionLocked(b);
  }
  settleSelectionLocked(b);
  lk.unlock();
  return full();
}

ChatOutcome ChatService::ArchiveWorkspaceSessions(const std::string& workspacePath, bool archived) {
  if (!bridge) return unavailable();
  BridgeService& b = *bridge;
  std::string key = workspacePathKey(workspacePath);
  std::vector<std::string> targets;
  if (archived) {
    // Ids are gathered under the lock and the calls made after it is released, so the map is not
    // held during the round trips.
    std::shared_lock lk(b.stateMu);
    for (const auto& [id, s] : b.sessions) {
      // A running session keeps its turn; it is archived another time.
      if (s && !s->Running && workspacePathKey(s->WorkspacePath) == key) targets.push_back(id);
    }
  } else {
    // Archived sessions have been erased from the map, so a restore finds its targets among the
    // archived cards.
    for (const auto& card : b.loadArchivedSessionCardsReadOnly())
      if (workspacePathKey(card.workspacePath) == key) targets.push_back(card.id);
  }
  if (targets.empty()) return full();

  std::vector<std::string> done;
  std::optional<Error> lastErr;
  // One failure does not stop the rest. With targets a, b and c where b fails, a and c are erased
  // below, b stays, and b's error is returned; of several errors the last one wins.
  for (const auto& id : targets) {
    if (Status st = b.archiveSessionRPC(id, archived); st)
      done.push_back(id);
    else
      lastErr = st.error();
  }
  std::unique_lock lk(b.stateMu);
  bool currentGone = false;
  for (const auto& id : done) {
    b.sessions.erase(id);
    if (trimSpace(b.currentSessionID) == trimSpace(id)) currentGone = true;
  }
  if (archived && currentGone) {
    b.currentSessionID.clear();
    // Chosen only after the whole batch is erased, so a session archived a moment ago cannot
    // become current.
    replaceCurrentSessionLocked(b, "");
    if (!trimSpace(b.currentSessionID).empty()) announceCurrentSessionLocked(b);
  }
  settleSelectionLocked(b);
  lk.unlock();
  return full(lastErr);
}

}  // namespace kyn::app
