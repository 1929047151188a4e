// Start-up selection of the last workspace and session, the selection every load
// settles, and the two snapshots centred on one session.

#include "app/conversation/session_title.h"
#include "app/core/app_context.h"
#include "app/core/bridge_shared.h"
#include "app/core/buildinfo.h"
#include "app/core/core_link.h"
#include "app/core/path_text.h"
#include "app/session/session_service.h"
#include "app/snapshot/bootstrap_fixed.h"
#include "app/snapshot/bootstrap_normalize.h"
#include "app/snapshot/session_cards.h"
#include "app/snapshot/snapshot_service.h"
#include "app/workspace/workspace_cards.h"
#include "app/workspace/workspace_selection.h"
#include "app/workspace/workspace_service.h"
#include "base/mutex.h"

namespace kyn::app {

namespace {

localSessionView sessionView(const conv::sessionState& s) {
  localSessionView v;
  v.id = s.ID;
  v.title = s.Title;
  v.preview = conv::previewFromMessages(s.Messages);
  v.workspacePath = s.WorkspacePath;
  v.updatedAt = s.UpdatedAt;
  v.running = s.Running;
  v.persisted = s.Persisted;
  v.needsAttention = s.NeedsAttention;
  v.messageCount = static_cast<int64_t>(s.Messages.size());
  return v;
}

}  // namespace

// Picks the foreground workspace, restores the sessions of the listed workspaces, then looks for a
// current session in this order: the remembered one, the runtime's current one, the latest in the
// foreground. The first two count only if they belong to the foreground. Whatever ends up current
// is resumed through kyn-core.
void SnapshotService::bootstrapSessions() {
  auto [lastWorkspace, lastSession] = deps_.workspaces.persistedWorkspaceSelection();
  adapter::RuntimeSnapshot first = deps_.sessions.runtimeSnapshotReadOnly();
  deps_.workspaces.ensureDefaultWorkspaceAvailable();
  std::string foreground =
      deps_.workspaces.resolveForegroundWorkspaceWithSnapshotAndLast(ctx_.startupWorkspace, first, lastWorkspace);
  // Read again after ensureDefaultWorkspaceAvailable, so the restore loop and the session choice
  // below work from the later state; the first snapshot only served to resolve the foreground.
  adapter::RuntimeSnapshot snapshot = deps_.sessions.runtimeSnapshotReadOnly();

  foreground = trimSpace(foreground);
  // The test and the write share one lock. If memory already holds sessions, the workspace is left
  // alone and the rest of the selection is skipped.
  bool fresh = ctx_.state().Write([&](StateWriteLock& lk) {
    if (!lk->sessions.empty()) return false;
    lk->activeWorkspace = foreground;
    return true;
  });
  if (!fresh || foreground.empty()) return;
  for (const auto& w : snapshot.Workspaces) {
    if (!trimSpace(w.Path).empty()) deps_.sessions.restoreSessionsFromRuntime(trimSpace(w.Path));
  }
  std::string lastID = trimSpace(lastSession);
  bool keepNone = ctx_.state().Write([&](StateWriteLock& lk) KYN_REQUIRES(lk) {
    if (sameWorkspacePath(lastWorkspace, foreground)) {
      // The user left this workspace with no session open: keep it that way.
      if (lastID.empty()) {
        lk->currentSessionID.clear();
        return true;
      }
      if (auto s = deps_.sessions.ensureSessionByIDLocked(lk, lastID);
          s && sameWorkspacePath(s->WorkspacePath.str(), foreground)) {
        lk->currentSessionID = s->ID;
      }
    }
    if (lk->currentSessionID.empty() && snapshot.CurrentSession &&
        sameWorkspacePath(snapshot.CurrentSession->WorkspacePath, foreground)) {
      lk->currentSessionID = snapshot.CurrentSession->ID;
    }
    return false;
  });
  // Without this return the latest-session fallback would open a session in a workspace that was
  // left with none.
  if (keepNone) return;
  if (deps_.sessions.currentSessionValue().empty()) {
    if (auto latest = deps_.sessions.latestSessionForWorkspace(foreground))
      ctx_.state().Write([&](StateWriteLock& lk) {
        // The lookup ran without the lock, so a session chosen meanwhile is kept.
        if (lk->currentSessionID.empty()) lk->currentSessionID = latest->ID;
      });
  }
  std::string current = deps_.sessions.currentSessionValue();
  if (!current.empty()) {
    deps_.core.tryCoreRPC("resume-session", foreground, current,
                          [&] { return deps_.sessions.resumeWorkspaceSessionRPC(foreground, current); });
  }
}

void SnapshotService::ensureWorkspaceAndSession() {
  std::string last = deps_.workspaces.persistedLastWorkspace();
  adapter::RuntimeSnapshot snapshot = deps_.sessions.runtimeSnapshotReadOnly();
  ensureWorkspaceAndSessionWithSnapshotAndLast(snapshot, last, deps_.workspaces.ensureDefaultWorkspaceAvailable());
}

// Leaves the state with a workspace, where one can be found, and with a current session that
// belongs to it or none. It reads and writes in short locked steps and does the lookups between
// them.
void SnapshotService::ensureWorkspaceAndSessionWithSnapshotAndLast(const adapter::RuntimeSnapshot& snapshot,
                                                                   const std::string& lastWorkspace,
                                                                   const std::string& defaultWorkspace) {
  auto [cards, mode] = loadWorkspacesFromSnapshot(snapshot, defaultWorkspace);
  if (deps_.sessions.activeWorkspaceValue().empty()) {
    std::string chosen =
        trimSpace(deps_.workspaces.resolveForegroundWorkspaceWithSnapshotAndLast("", snapshot, lastWorkspace));
    if (chosen.empty() && !cards.empty()) chosen = trimSpace(cards.front().path);
    ctx_.state().Write([&](StateWriteLock& lk) {
      if (lk->activeWorkspace.empty()) lk->activeWorkspace = chosen;
    });
  }
  std::string workspace;
  bool settled = ctx_.state().Write([&](StateWriteLock& lk) KYN_REQUIRES(lk) {
    // Taken from the state and not from chosen, since the write above leaves a workspace set by
    // another thread in place.
    workspace = lk->activeWorkspace;
    if (auto s = deps_.sessions.ensureSessionByIDLocked(lk, lk->currentSessionID);
        s && sameWorkspacePath(s->WorkspacePath.str(), workspace)) {
      lk->currentSessionID = s->ID;
      return true;
    }
    return false;
  });
  if (settled) return;
  sessionRef chosen = deps_.sessions.restoreCurrentRuntimeSession(workspace, &snapshot);
  if (!chosen) chosen = deps_.sessions.latestSessionForWorkspace(workspace);
  // With no candidate the id is cleared: if s1 of /a is current while /b is active and has no
  // session, keeping s1 would pair it with the wrong workspace.
  ctx_.state().Write([&](StateWriteLock& lk) {
    if (chosen)
      lk->currentSessionID = chosen->ID;
    else
      lk->currentSessionID.clear();
  });
}

// Test and set happen under one write lock, so of two simultaneous first calls one gets true and
// the other false.
bool SnapshotService::markBootstrapHydrated() {
  return ctx_.state().Write([](StateWriteLock& lk) {
    bool first = !lk->bootstrapHydrated;
    lk->bootstrapHydrated = true;
    return first;
  });
}

// Looks only at sessions already in the map and loads none; an empty id gives false.
bool SnapshotService::shouldPreferLocalCurrentSessionLocked(const StateReadLock& lk, const Id& sessionID) const
    KYN_REQUIRES_SHARED(lk) {
  const std::string& id = sessionID;
  return !id.empty() && lk->sessions.contains(id);
}

BootstrapState SnapshotService::bootstrapForSessionWithSource(const std::string& sessionID, const std::string& source) {
  return overlaySession(loadBootstrapWithOptions(source, kBootstrapScopeIncludeDeferred), sessionID);
}

// Lays one session over a loaded snapshot. An empty id, or one without a record, returns the
// snapshot unchanged; otherwise the session's parts are replaced while the revision is left as
// loaded.
BootstrapState SnapshotService::overlaySession(BootstrapState full, const Id& sessionID) {
  const std::string& id = sessionID;
  if (id.empty()) return full;

  std::optional<conv::sessionState> copy;
  std::string storeCurrent;
  std::string storeActive;
  int64_t openPrompts = 0;
  bool held = ctx_.state().Read([&](const StateReadLock& lk) KYN_REQUIRES_SHARED(lk) {
    auto record = deps_.sessions.ensureSessionByIDLocked(lk, id);
    if (!record) return false;
    // The copy and the three values beside it are taken under one read lock, so they agree with
    // each other, and the cards are then built without holding it.
    copy = conv::cloneSessionState(record.get());
    storeCurrent = lk->currentSessionID;
    storeActive = lk->activeWorkspace;
    openPrompts = deps_.sessions.pendingPromptCountLocked(lk, id);
    return true;
  });
  if (!held) return full;
  std::string workspace = copy->WorkspacePath;
  if (workspace.empty()) workspace = storeActive;
  // The workspace cards get the state's current session, which can differ from the overlaid one;
  // the overlaid id is used only when none is current.
  std::string cardSession = storeCurrent.empty() ? copy->ID.str() : storeCurrent;

  full.activeWorkspace = workspace;
  full.currentSessionId = copy->ID;
  full.messages = conv::cloneMessages(copy->Messages);
  full.sessions = mergeBootstrapSessionCards(std::move(full.sessions), sessionView(*copy), openPrompts);
  full.workspaces = mergeBootstrapWorkspaceCards(std::move(full.workspaces), workspace, cardSession);
  // Stamped when the load began, as every snapshot is: a later stamp than the reads
  // would let this one pass for newer than a snapshot that began after it.
  return normalizeBootstrapState(std::move(full));
}

// Builds a snapshot without starting a load. If a whole load exists it overlays the session on
// that; otherwise it assembles what memory holds.
BootstrapState SnapshotService::localBootstrapForSession(const Id& sessionID) {
  // Drawn before any reading. If this call takes 7 and a load begun later takes 8, emitNewest
  // drops 7 once 8 is out, so older reads cannot replace newer ones.
  const int64_t revision = ++revisions_;
  std::string now = FormatRFC3339(localTime(Time::FromUnix(ctx_.clock().Now().Unix(), 0)));
  const std::string& id = sessionID;
  std::shared_ptr<const BootstrapState> last;
  {
    // The lock covers only the pointer copy. The snapshot is const and shared, so it stays alive
    // even if lastLoad_ is replaced.
    MutexLock lk(loadMu_);
    last = lastLoad_;
  }
  if (last) {
    // What memory alone cannot tell (settings, models, kyn-core's workspaces) comes
    // from the newest whole load; the page would otherwise show defaults until the
    // next one.
    BootstrapState s = overlaySession(*last, id);
    ctx_.state().Read([&](const StateReadLock& lk) {
      s.notifications = lk->notifications;
      s.terminal = deps_.terminalState();
    });
    s.automationRuns = deps_.automationRuns();
    s.storedFileNotices = ctx_.storedFiles().pending();
    // The copied load carries its own time and revision; without these two assignments the fresh
    // content would go out under an old stamp.
    s.updatedAt = now;
    s.revision = revision;
    return normalizeBootstrapState(std::move(s));
  }
  BootstrapState s;
  std::string active;
  std::string current;
  ctx_.state().Read([&](const StateReadLock& lk) KYN_REQUIRES_SHARED(lk) {
    active = lk->activeWorkspace;
    current = lk->currentSessionID;
    // An id without a record leaves the state's own workspace and session in place, with no
    // messages.
    auto record = deps_.sessions.ensureSessionByIDLocked(lk, id);
    if (record) {
      current = record->ID;
      if (std::string ws = record->WorkspacePath; !ws.empty()) active = ws;
      s.messages = conv::cloneMessages(record->Messages);
    }
    s.sessions = exportSessionsLocked(lk, {});
    s.notifications = lk->notifications;
    s.terminal = deps_.terminalState();
  });
  s.automationRuns = deps_.automationRuns();
  // The default kyn-core named, so the cards mark the same workspace as the full snapshot does.
  std::string defaultWorkspace = deps_.workspaces.knownDefaultWorkspace();
  // Must precede the cards, which are built and marked from active.
  if (active.empty()) active = defaultWorkspace;
  s.workspaces = localWorkspaceCardsForBootstrap(s.sessions, active, current, defaultWorkspace);
  withActiveWorkspaceCards(s.workspaces, active);
  // The requested session may not be the state's current one, so the flags are set again from
  // current.
  withActiveSessionCards(s.sessions, current);
  s.runtime = kBootstrapShellLabel;
  s.bridgeMode = deps_.core.bridgeMode();
  s.activeWorkspace = active;
  s.workspaceCount = static_cast<int64_t>(s.workspaces.size());
  s.currentSessionId = current;
  s.appVersion = buildVersion();
  s.storedFileNotices = ctx_.storedFiles().pending();
  s.updatedAt = now;
  s.revision = revision;
  return normalizeBootstrapState(std::move(s));
}

}  // namespace kyn::app
