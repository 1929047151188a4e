// Start-up selection of the last workspace and session, the selection every load
// settles, and the two snapshots centred on one session.

#include "app/bootstrap_fixed.h"
#include "app/bridge_service.h"
#include "app/bridge_shared.h"
#include "app/buildinfo.h"
#include "app/path_text.h"
#include "app/session_cards.h"
#include "app/session_title.h"
#include "app/workspace_cards.h"
#include "app/workspace_selection.h"

namespace kyn::app {

namespace {

// Builds views of the session store for the UI and decides which session is current when several
// sources disagree. Selection falls through candidates in a fixed order, and each candidate must
// belong to the active workspace: a remembered or current session first, then the runtime's, then
// the latest one. The selection fields and the session map are shared state under stateMu. The two
// snapshot methods copy what they need under a shared lock, release it, and only then assemble
// cards from the copies.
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

// Fills an empty store from the runtime. The snapshot is read a second time after the default
// workspace has been ensured and the foreground resolved, so the restore loop can see workspaces
// those steps added.
void BridgeService::bootstrapSessions() {
  auto [lastWorkspace, lastSession] = persistedWorkspaceSelection();
  adapter::RuntimeSnapshot first = runtimeSnapshotReadOnly();
  ensureDefaultWorkspaceAvailable();
  std::string foreground = resolveForegroundWorkspaceWithSnapshotAndLast(startupWorkspace, first, lastWorkspace);
  adapter::RuntimeSnapshot snapshot = runtimeSnapshotReadOnly();

  std::unique_lock lk(stateMu);
  // A store that already holds sessions was filled by someone else first, so its selection is left
  // untouched.
  if (!sessions.empty()) return;
  foreground = trimSpace(foreground);
  activeWorkspace = foreground;
  if (foreground.empty()) return;
  for (const auto& w : snapshot.Workspaces) {
    if (!trimSpace(w.Path).empty()) restoreSessionsFromRuntimeLocked(trimSpace(w.Path));
  }
  std::string lastID = trimSpace(lastSession);
  // The remembered session counts only if its workspace is the one now in front. With last
  // workspace /a, last session s1 and foreground /b, s1 is passed over and the fallbacks below
  // look for a session in /b.
  if (sameWorkspacePath(lastWorkspace, foreground)) {
    // The user left this workspace with no session open: keep it that way.
    if (lastID.empty()) {
      currentSessionID.clear();
      return;
    }
    if (auto s = ensureSessionByIDLocked(lastID); s && sameWorkspacePath(s->WorkspacePath, foreground)) {
      currentSessionID = s->ID;
    }
  }
  if (trimSpace(currentSessionID).empty() && snapshot.CurrentSession &&
      sameWorkspacePath(snapshot.CurrentSession->WorkspacePath, foreground)) {
    currentSessionID = trimSpace(snapshot.CurrentSession->ID);
  }
  if (trimSpace(currentSessionID).empty()) {
    if (auto latest = latestSessionForWorkspaceLocked(foreground)) currentSessionID = latest->ID;
  }
  // The resume call is made only for a chosen session, and nothing here reads its outcome, so the
  // selection stands either way.
  std::string current = trimSpace(currentSessionID);
  if (!current.empty()) {
    tryCoreRPC("resume-session", foreground, current, [&] { return resumeWorkspaceSessionRPC(foreground, current); });
  }
}

void BridgeService::ensureWorkspaceAndSession() {
  std::string last = persistedLastWorkspace();
  ensureWorkspaceAndSessionWithSnapshotAndLast(runtimeSnapshotReadOnly(), last);
}

// Settles on an existing session or on none; unlike ensureActiveSessionLockedWithError it does not
// create one.
void BridgeService::ensureWorkspaceAndSessionWithSnapshotAndLast(const adapter::RuntimeSnapshot& snapshot,
                                                                 const std::string& lastWorkspace) {
  ensureDefaultWorkspaceAvailable();
  auto [cards, mode] = loadWorkspacesFromSnapshot(snapshot);
  std::unique_lock lk(stateMu);
  // An active workspace that is already set wins; the first card is the last resort.
  if (trimSpace(activeWorkspace).empty()) {
    std::string chosen = trimSpace(resolveForegroundWorkspaceWithSnapshotAndLast("", snapshot, lastWorkspace));
    if (chosen.empty() && !cards.empty()) chosen = trimSpace(cards.front().path);
    activeWorkspace = chosen;
  }
  std::string workspace = trimSpace(activeWorkspace);
  if (auto s = ensureSessionByIDLocked(currentSessionID); s && sameWorkspacePath(s->WorkspacePath, workspace)) {
    currentSessionID = s->ID;
    return;
  }
  if (auto s = restoreCurrentRuntimeSessionLocked(workspace)) {
    currentSessionID = s->ID;
    return;
  }
  if (auto s = latestSessionForWorkspaceLocked(workspace)) {
    currentSessionID = s->ID;
    return;
  }
  // Clearing keeps an ID from another workspace from staying selected when this one has no
  // session.
  currentSessionID.clear();
}

bool BridgeService::markBootstrapHydrated() {
  std::unique_lock lk(stateMu);
  // Test and set happen under one exclusive lock, so two callers racing here cannot both be told
  // they were first.
  bool first = !bootstrapHydrated;
  bootstrapHydrated = true;
  return first;
}

bool BridgeService::shouldPreferLocalCurrentSessionLocked(const std::string& sessionID) const {
  std::string id = trimSpace(sessionID);
  return !id.empty() && sessions.contains(id);
}

// A blank or unknown ID returns the general snapshot unchanged.
BootstrapState BridgeService::bootstrapForSessionWithSource(const std::string& sessionID, const std::string& source) {
  BootstrapState full = loadBootstrapWithOptions(source, kBootstrapScopeIncludeDeferred);
  std::string id = trimSpace(sessionID);
  if (id.empty()) return full;

  std::optional<conv::sessionState> copy;
  std::string storeCurrent;
  std::string storeActive;
  int64_t openPrompts = 0;
  {
    std::shared_lock lk(stateMu);
    auto record = ensureSessionByIDLocked(id);
    if (!record) return full;
    // The clone lets the cards be built after the lock is gone, while the live record may change.
    copy = conv::cloneSessionState(record.get());
    storeCurrent = trimSpace(currentSessionID);
    storeActive = trimSpace(activeWorkspace);
    openPrompts = pendingPromptCountLocked(id);
  }
  std::string workspace = trimSpace(copy->WorkspacePath);
  if (workspace.empty()) workspace = storeActive;
  // The workspace card follows the store's selection, not the requested session: with s1 current
  // and s2 requested, currentSessionId becomes s2 but the card is given s1.
  std::string cardSession = storeCurrent.empty() ? copy->ID : storeCurrent;

  full.activeWorkspace = workspace;
  full.currentSessionId = copy->ID;
  full.messages = conv::cloneMessages(copy->Messages);
  full.sessions = mergeBootstrapSessionCards(std::move(full.sessions), sessionView(*copy), openPrompts);
  full.workspaces = mergeBootstrapWorkspaceCards(std::move(full.workspaces), workspace, cardSession);
  full.updatedAt = FormatRFC3339Nano(localTime(clock().Now()));
  return normalizeBootstrapState(std::move(full));
}

// Works from the store without loadBootstrapWithOptions. An unknown ID is no error: the result
// then centres on the store's own selection.
BootstrapState BridgeService::localBootstrapForSession(const std::string& sessionID) {
  // Rebuilding the time from whole seconds drops the fraction, so 12:00:05.7 is written as
  // 12:00:05.
  std::string now = FormatRFC3339(localTime(Time::FromUnix(clock().Now().Unix(), 0)));
  std::string id = trimSpace(sessionID);
  BootstrapState s;
  std::string active;
  std::string current;
  {
    std::shared_lock lk(stateMu);
    active = trimSpace(activeWorkspace);
    current = trimSpace(currentSessionID);
    auto record = ensureSessionByIDLocked(id);
    if (record) {
      current = record->ID;
      // A record with a blank workspace leaves the store's active one in place.
      if (std::string ws = trimSpace(record->WorkspacePath); !ws.empty()) active = ws;
      s.messages = conv::cloneMessages(record->Messages);
    }
    s.sessions = exportSessionsLocked({});
    s.notifications = notifications;
  }
  if (active.empty()) active = defaultWorkspacePathFromEnvironment();
  s.workspaces = localWorkspaceCardsForBootstrap(s.sessions, active, current, defaultWorkspacePathFromEnvironment());
  withActiveWorkspaceCards(s.workspaces, active);
  withActiveSessionCards(s.sessions, current);
  s.runtime = kBootstrapShellLabel;
  s.bridgeMode = bridgeMode();
  s.activeWorkspace = active;
  s.workspaceCount = static_cast<int64_t>(s.workspaces.size());
  s.currentSessionId = current;
  s.appVersion = buildVersion();
  s.updatedAt = now;
  return normalizeBootstrapState(std::move(s));
}

}  // namespace kyn::app
