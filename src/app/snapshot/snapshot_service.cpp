// Loading the whole-state snapshot: the local part under one read lock, kyn-core's
// reads without any lock, the deferred part only when asked for.

#include <algorithm>
#include <chrono>
#include <set>

#include "adapter/gateway.h"
#include "app/automation/command_service.h"
#include "app/capabilities/capability_service.h"
#include "app/capabilities/projections.h"
#include "app/capabilities/rules.h"
#include "app/captures/capture_service.h"
#include "app/conversation/session_title.h"
#include "app/conversation/transcript_codec.h"
#include "app/core/app_context.h"
#include "app/core/bridge_shared.h"
#include "app/core/buildinfo.h"
#include "app/core/core_calls.h"
#include "app/core/core_link.h"
#include "app/core/event_hub.h"
#include "app/core/path_text.h"
#include "app/core/user_dirs.h"
#include "app/models/model_cards.h"
#include "app/models/model_service.h"
#include "app/session/session_service.h"
#include "app/snapshot/bootstrap_fixed.h"
#include "app/snapshot/bootstrap_normalize.h"
#include "app/snapshot/session_cards.h"
#include "app/snapshot/snapshot_service.h"
#include "app/workspace/workspace_cards.h"
#include "app/workspace/workspace_selection.h"
#include "app/workspace/workspace_service.h"
#include "base/channel.h"
#include "base/log.h"
#include "base/mutex.h"

namespace kyn::app {

// Asks for the deferred part, so the call normally goes through loadWholeAfter and may share one
// load with other callers.
BootstrapState SnapshotService::LoadBootstrap() {
  return loadBootstrapWithOptions(kSourceRPC, kBootstrapScopeIncludeDeferred);
}

// --- Session cards and transcript -------------------------------------------------------

std::vector<SessionCard> SnapshotService::exportSessionsLocked(
    const StateReadLock& lk, const std::vector<adapter::SessionSnapshot>& coreSessions) const KYN_REQUIRES_SHARED(lk) {
  // Copies each held session into a plain view, skipping null entries. The copies, the prompt
  // counts and the current session ID all come from the caller's one read lock, so the cards agree
  // with each other.
  std::vector<localSessionView> local;
  local.reserve(lk->sessions.size());
  for (const auto& [id, s] : lk->sessions) {
    if (!s) continue;
    localSessionView v;
    v.id = s->ID;
    v.title = s->Title;
    v.preview = conv::previewFromMessages(s->Messages);
    v.workspacePath = s->WorkspacePath;
    v.updatedAt = s->UpdatedAt;
    v.running = s->Running;
    v.persisted = s->Persisted;
    v.needsAttention = s->NeedsAttention;
    v.messageCount = static_cast<int64_t>(s->Messages.size());
    local.push_back(std::move(v));
  }
  return exportSessionCards(
      coreSessions, local,
      [this, &lk](const std::string& id)
          KYN_REQUIRES_SHARED(lk) { return deps_.sessions.pendingPromptCountLocked(lk, id); },
      lk->currentSessionID);
}

// Looks for the transcript in three places, in this order: the session in memory, kyn-core's
// snapshot when this is its current session, and the messages saved in the session's workspace. An
// empty ID, an unknown workspace or a failed read gives an empty list, not an error.
std::vector<ChatMessage> SnapshotService::bootstrapMessages(const Id& sessionID, const std::string& workspace,
                                                            const adapter::RuntimeSnapshot& snapshot) {
  const std::string& id = sessionID;
  if (id.empty()) return {};
  auto held = ctx_.state().Read([&](const StateReadLock& lk) -> std::optional<std::vector<ChatMessage>> {
    if (auto it = lk->sessions.find(id); it != lk->sessions.end() && it->second) {
      // Held in memory: that transcript wins, even when it is empty.
      return conv::cloneMessages(it->second->Messages);
    }
    // Means "not held", which an empty vector could not say: a held session with no messages must
    // end the search here instead of falling through to kyn-core's copy.
    return std::nullopt;
  });
  if (held) return std::move(*held);
  const auto& current = snapshot.CurrentSession;
  // The snapshot carries messages for its current session alone, so they may be used only when the
  // trimmed IDs match; otherwise another session's text would be shown.
  bool isCurrent = current && trimSpace(current->ID) == id;
  if (isCurrent && !snapshot.Messages.empty()) {
    return conv::chatMessagesFromRuntime(snapshot.Messages);
  }
  // The saved transcript is found by workspace and ID together. The caller's workspace comes
  // first, then the one kyn-core gives for its current session, then a lookup by session ID.
  std::string ws = trimSpace(workspace);
  if (ws.empty() && isCurrent) ws = trimSpace(current->WorkspacePath);
  if (ws.empty()) ws = trimSpace(deps_.sessions.workspaceForSessionFromSnapshotReadOnly(id, snapshot));
  if (ws.empty()) return {};
  auto saved = deps_.sessions.loadWorkspaceSessionMessagesReadOnly(ws, id);
  if (!saved) return {};
  return conv::chatMessagesFromRuntime(*saved);
}

// --- Workspace cards -----------------------------------------------------------------

std::pair<std::vector<WorkspaceCard>, std::string> SnapshotService::loadWorkspacesFromSnapshot(
    const adapter::RuntimeSnapshot& snapshot, const std::string& defaultWorkspace) {
  std::string mode = deps_.core.bridgeMode();
  auto cards = workspaceCardsFromSnapshot(snapshot.Workspaces, snapshot.ForegroundWorkspace,
                                          deps_.sessions.activeWorkspaceValue(), defaultWorkspace);
  return {std::move(cards), std::move(mode)};
}

std::vector<WorkspaceCard> SnapshotService::loadRemoteWorkspaces(const std::string& activeWorkspace) {
  std::vector<WorkspaceCard> cards;
  for (const auto& r : deps_.workspaces.listRemoteWorkspacesReadOnly())
    cards.push_back(remoteWorkspaceCard(r, activeWorkspace));
  return cards;
}

// The lookup returns a repo and a flag; without the flag the repo is not turned into a card and
// the snapshot's field stays unset.
std::optional<RemoteRepoState> SnapshotService::currentRemoteRepoState() {
  auto [repo, present] = deps_.workspaces.currentRemoteRepoReadOnly();
  if (!present) return std::nullopt;
  return remoteRepoStateCard(repo);
}

std::vector<WorktreeCard> SnapshotService::loadWorktrees() {
  std::vector<WorktreeCard> cards;
  for (const auto& w : deps_.workspaces.worktreesReadOnly()) cards.push_back(worktreeCard(w));
  return cards;
}

// Asks kyn-core for the branch. With no gateway or a failed call it returns an empty string, so a
// missing branch does not stop the snapshot from loading.
std::string SnapshotService::gitBranchReadOnly(const std::string& workspace) {
  auto gw = deps_.core.runtimeGatewayValue();
  if (!gw) return {};
  auto r = gw->CoreGitBranchesRPC(coreCtx(), workspace);
  if (!r) return {};
  return trimSpace(r->Current);
}

GUISettingsState SnapshotService::loadSettings(const std::string& workspace, const std::vector<WorkspaceCard>& cards,
                                               const std::string& executionMode, const std::string& reasoningLevel,
                                               const WindowSnapshot& window) {
  return deps_.settingsState(workspace, cards, executionMode, reasoningLevel, window);
}

// --- The loader ------------------------------------------------------------------------

bootstrapDeferredPart SnapshotService::loadDeferredState(const BootstrapLoadScope& scope, const std::string& bridgeMode,
                                                         const std::string& catalogMessage,
                                                         const adapter::RuntimeSnapshot& snapshot,
                                                         const WindowSnapshot& window) {
  bootstrapDeferredPart part;
  // Any other scope gets a default part, so an immediate snapshot has empty lists and a task count
  // of 0 for everything read below.
  if (scope != kBootstrapScopeIncludeDeferred) return part;
  part.worktrees = loadWorktrees();
  part.captures = loadCaptures(deps_.core);
  // Only the flag: what the user copied (a password as well) is read when a view
  // asks for it, never into every snapshot.
  part.clipboard.supported = deps_.clipboardAvailable();
  part.diagnostics = deps_.diagnostics();
  CapabilityService& caps = deps_.capabilities();
  part.mcpServers = mcpServerCards(caps.mcpServersReadOnly());
  part.lspServers = lspServerCards(caps.lspServersReadOnly());
  part.skills = skillCards(caps.skillsReadOnly());
  part.plugins = pluginCards(caps.pluginsReadOnly());
  part.usageSummary = usageSummaryCardFromAdapterSummary(caps.usageSummaryReadOnly());
  part.costItems = costItemCardsFromAdapterItems(caps.costItemsReadOnly());
  part.versions = versionCards(caps.versionsReadOnly());
  part.permission = caps.loadPermission();
  part.tasks = caps.loadTasksFromSnapshot(snapshot);
  part.todos = caps.loadTodos();
  // Built last among the reads because its rows use results from above: the clipboard flag and the
  // diagnostics paths. Diagnostics count as linked when either the crash path or the log file is
  // more than blanks.
  part.resourceChecks = resourceCheckRows({.bridgeMode = bridgeMode,
                                           .clipboardReadable = part.clipboard.supported,
                                           .catalogMessage = catalogMessage,
                                           .coreReadiness = deps_.core.runtimeGatewayResourceCheck(),
                                           .diagnosticsLinked = !trimSpace(part.diagnostics.pendingCrashPath).empty() ||
                                                                !trimSpace(part.diagnostics.logFile).empty(),
                                           .window = window});
  // The pruning needs the write lock, so it runs apart from the reads. In buildBootstrap this
  // function finishes before the local state is exported, so the snapshot that carries the
  // deferred part is made from the pruned sessions.
  if (markBootstrapHydrated()) {
    // Only the first full load after start-up drops the sessions nobody used.
    ctx_.state().Write([&](StateWriteLock& lk) KYN_REQUIRES(lk) { deps_.sessions.pruneEmptySessionsLocked(lk); });
  }
  return part;
}

// Reads the selection, session cards, notifications and terminal under one lock, so that the
// current session ID and the cards describe the same moment. Automation runs and the bash state
// are fetched after the lock is released.
bootstrapLocalPart SnapshotService::loadLocalBootstrapState(const adapter::RuntimeSnapshot& snapshot) {
  bootstrapLocalPart part;
  ctx_.state().Read([&](const StateReadLock& lk) KYN_REQUIRES_SHARED(lk) {
    part.activeWorkspace = lk->activeWorkspace;
    part.currentSessionID = lk->currentSessionID;
    part.sessions = exportSessionsLocked(lk, snapshot.Sessions);
    part.notifications = lk->notifications;
    part.terminal = deps_.terminalState();
    // Decided under the same lock as the session ID it judges; resolveBootstrapSelection later
    // relies on the two matching.
    part.preferLocal = shouldPreferLocalCurrentSessionLocked(lk, part.currentSessionID);
  });
  part.automationRuns = deps_.automationRuns();
  part.bash = deps_.bashState();
  return part;
}

// Settles which workspace and session the snapshot shows, without changing the stored state. The
// local choice comes first, kyn-core's foreground and current session fill in or replace it when
// local is not preferred, and cards and defaults close the gaps that remain.
std::pair<std::string, std::string> SnapshotService::resolveBootstrapSelection(
    const std::string& defaultWorkspace, const std::vector<WorkspaceCard>& cards, const bootstrapLocalPart& local,
    const adapter::RuntimeSnapshot& snapshot) {
  std::string w = local.activeWorkspace;
  std::string s = local.currentSessionID;
  if (!local.preferLocal && w.empty()) w = trimSpace(snapshot.ForegroundWorkspace);
  if (!local.preferLocal && snapshot.CurrentSession) {
    std::string currentWorkspace = trimSpace(snapshot.CurrentSession->WorkspacePath);
    // kyn-core's current session is taken only if it belongs to the workspace already chosen, or
    // if none is chosen. With w "/a" and kyn-core's session in "/b", the local session ID stays;
    // with w empty, both "/b" and that session's ID are taken.
    if (w.empty() || sameWorkspacePath(w, currentWorkspace)) {
      s = trimSpace(snapshot.CurrentSession->ID);
      if (w.empty() && !currentWorkspace.empty()) w = currentWorkspace;
    }
  }
  // Still no session: first the one named by the workspace's card, then the latest session card of
  // that workspace. Both lookups use w, which is why the workspace is worked out first.
  if (s.empty()) s = workspaceCurrentSessionID(cards, w);
  if (s.empty()) {
    if (auto latest = latestSessionCardForWorkspace(local.sessions, w)) s = trimSpace(latest->id);
  }
  // The session's own workspace overrides the one chosen so far, so the returned pair belongs
  // together. A session without a card is looked up through kyn-core's snapshot, and a blank
  // result leaves w unchanged.
  if (auto card = sessionCardByID(local.sessions, s)) {
    if (std::string ws = trimSpace(card->workspacePath); !ws.empty()) w = ws;
  } else if (!s.empty()) {
    if (std::string ws = trimSpace(deps_.sessions.workspaceForSessionFromSnapshotReadOnly(s, snapshot)); !ws.empty())
      w = ws;
  }
  // The default workspace, and after it the first active card, count only when nothing above named
  // a workspace. Both results may still be empty.
  if (w.empty()) w = trimSpace(defaultWorkspace);
  if (w.empty()) {
    for (const auto& c : cards) {
      if (c.active) {
        w = trimSpace(c.path);
        break;
      }
    }
  }
  return {w, s};
}

namespace {
// A load that itself asks for one is served on its own thread, not by waiting for itself.
thread_local bool building = false;
}  // namespace

BootstrapState SnapshotService::loadBootstrapWithOptions(const std::string& source, const BootstrapLoadScope& scope) {
  // An immediate load, or one asked for from inside a whole load, is built directly and not kept
  // in lastLoad_. The number is taken before the build starts its reads, which is what lets
  // revisions be compared by age.
  if (scope != kBootstrapScopeIncludeDeferred || building) return buildBootstrap(source, scope, ++revisions_);
  // Only a load numbered after this call began its reads after it, so only such a
  // load holds what the caller changed.
  return loadWholeAfter(source, scope, revisions_.load());
}

// Returns a whole load numbered above `after`, running one itself if nobody else is. Say the load
// numbered 7 is running and a caller arrives with after = 7: it waits, finds 7 <= 7, and starts
// load 8. Other callers waiting with after = 7 then share load 8 instead of each running one.
BootstrapState SnapshotService::loadWholeAfter(const std::string& source, const BootstrapLoadScope& scope,
                                               int64_t after) {
  MutexLock lk(loadMu_);
  while (!lastLoad_ || lastLoad_->revision <= after) {
    if (loading_) {
      // A kyn-core that stopped answering holds the running load until its calls time
      // out; one begun now fails at once and shows the page why.
      if (!coreAnswering_.load()) {
        lk.Unlock();
        return buildBootstrap(source, scope, ++revisions_);
      }
      // Waiting gives up loadMu_ until a load ends or the core link changes. The loop then checks
      // everything again, because the finished load may be too old, or another waiter may have
      // begun the next one.
      lk.Wait(loadCv_);
      continue;
    }
    // Claimed before the lock is released, so two waiters cannot both begin a load. runWholeLoad
    // clears it again, on success and on failure.
    loading_ = true;
    lk.Unlock();
    runWholeLoad([&] { return buildBootstrap(source, scope, ++revisions_); });
    lk.Lock();
  }
  // The copy is made while loadMu_ is still held, so no other thread can replace lastLoad_ during
  // it.
  return *lastLoad_;
}

// Runs one whole load and publishes it. The caller must already have set loading_ and must not
// hold loadMu_, which is locked here once the build is over.
void SnapshotService::runWholeLoad(const std::function<BootstrapState()>& build) {
  std::shared_ptr<const BootstrapState> loaded;
  // If the build throws, both flags are reset and the waiters woken before the exception goes on.
  // Otherwise loading_ would stay set and later callers would wait for a load that no longer runs.
  try {
    building = true;
    loaded = std::make_shared<const BootstrapState>(build());
    building = false;
  } catch (...) {
    building = false;
    MutexLock lk(loadMu_);
    loading_ = false;
    loadCv_.notify_all();
    throw;
  }
  MutexLock lk(loadMu_);
  loading_ = false;
  // Loads claim loading_ before taking their number, and one runs at a time, so the revision
  // stored here rises from load to load. Readers that took the old pointer keep their snapshot
  // alive.
  lastLoad_ = std::move(loaded);
  loadCv_.notify_all();
}

// Gives the page's first load the start-up's result when that is still current, which saves a
// second round of kyn-core reads; in every other case it runs an ordinary whole load.
BootstrapState SnapshotService::pageLoadBootstrap() {
  if (auto shared = startupLoadIfUnchanged()) {
    log::Info("bridge.load_bootstrap_shared", {{"load_source", kSourceRPC}, {"revision", shared->revision}});
    return *shared;
  }
  return LoadBootstrap();
}

// Waits for the start-up load if it is still running and returns it, or null when it cannot serve
// the page. A startupRevision_ of 0 means that start-up claimed no whole load.
std::shared_ptr<const BootstrapState> SnapshotService::startupLoadIfUnchanged() {
  MutexLock lk(loadMu_);
  if (startupRevision_ == 0 || startupShared_) return nullptr;
  // Set before the wait, so the result is offered once: a second call, such as after a page
  // reload, gets null at once and loads afresh.
  startupShared_ = true;
  while (!lastLoad_ || lastLoad_->revision < startupRevision_) {
    // No load running here means that the start-up's one ended without a result, and a silent
    // kyn-core would hold the page until its calls time out. Either way the caller does better to
    // load by itself.
    if (!loading_ || !coreAnswering_.load()) return nullptr;
    lk.Wait(loadCv_);
  }
  // The wait also ends when a newer load has been stored, so the number must match exactly. A
  // changed count means that an update was asked for or the core link changed since start-up: with
  // startupRevision_ 1 and a count that went from 0 to 1, load 1 is refused.
  if (lastLoad_->revision != startupRevision_ || changes_.load() != changesAtStartup_) return nullptr;
  return lastLoad_;
}

// Null until the first whole load has finished. The snapshot is const and shared, so the caller
// may go on reading it after a newer one replaces it.
std::shared_ptr<const BootstrapState> SnapshotService::newestWholeLoad() {
  MutexLock lk(loadMu_);
  return lastLoad_;
}

void SnapshotService::coreLinkChanged(bool answering) {
  // The exchange returns the former value, so a repeated report of the same state does not count
  // as a change and does not spoil the start-up load for the page.
  if (coreAnswering_.exchange(answering) != answering) ++changes_;
  { MutexLock lk(loadMu_); }
  // Taking and dropping loadMu_ just before this waits out a thread that has read coreAnswering_
  // but is not yet waiting. Without it the wake-up could fall into that gap and be lost, leaving
  // the thread to wait for the running load.
  loadCv_.notify_all();
}

// Builds one snapshot: it settles the selection, reads what both parts share, then assembles. When
// `immediate` is given and the scope includes the deferred part, that callback first receives a
// version without it, under the same revision.
BootstrapState SnapshotService::buildBootstrap(const std::string& source, const BootstrapLoadScope& scope,
                                               int64_t revision,
                                               const std::function<void(const BootstrapState&)>& immediate) {
  // Two clocks on purpose: the context's clock gives the time stamped on the snapshot, while the
  // steady clock measures the duration and is not upset by changes to the system time.
  const Time startedAt = ctx_.clock().Now();
  const auto started = std::chrono::steady_clock::now();
  const bool includeDeferred = scope == kBootstrapScopeIncludeDeferred;

  std::string lastWorkspace = deps_.workspaces.persistedLastWorkspace();
  // kyn-core is asked once for each: every step of the load works from these replies.
  std::string defaultWorkspace = deps_.workspaces.ensureDefaultWorkspaceAvailable();
  const adapter::RuntimeSnapshot snapshot = deps_.sessions.runtimeSnapshotReadOnly();
  // Must come before the local state is read, because it may store a new active workspace and
  // current session, which assemble then picks up.
  ensureWorkspaceAndSessionWithSnapshotAndLast(snapshot, lastWorkspace, defaultWorkspace);

  auto [cards, mode] = loadWorkspacesFromSnapshot(snapshot, defaultWorkspace);
  auto models = loadModels();
  auto [catalog, catalogMessage] = loadModelCatalog();
  std::string reasoningLevel = loadReasoningLevel();
  WindowSnapshot window = captureWindowSnapshot();

  // Everything after the deferred reads; a start-up load runs it once without them.
  auto assemble = [&](bootstrapDeferredPart deferred) {
    // A copy, because assemble may run twice and marks the cards for the selection it finds. For
    // the same reason cards, models and catalog are copied and not moved out of the enclosing
    // function.
    auto workspaces = cards;
    bootstrapLocalPart local = loadLocalBootstrapState(snapshot);
    auto [workspace, sessionID] = resolveBootstrapSelection(defaultWorkspace, workspaces, local, snapshot);
    std::string executionMode = deps_.sessions.sessionPlanMode(sessionID) ? "plan" : "auto";
    // The active marks are set again from the resolved pair, since the cards were built before the
    // selection was final and may point to another workspace or session.
    withActiveWorkspaceCards(workspaces, workspace);
    withActiveSessionCards(local.sessions, sessionID);
    auto remoteWorkspaces = loadRemoteWorkspaces(workspace);
    auto remoteRepo = currentRemoteRepoState();
    auto messages = bootstrapMessages(sessionID, workspace, snapshot);
    auto settings = loadSettings(workspace, workspaces, executionMode, reasoningLevel, window);
    GoalSnapshot goal = deps_.goal();
    auto modelContext = loadModelContext(deps_.core, workspace, sessionID);
    std::string gitBranch = gitBranchReadOnly(workspace);

    BootstrapState s;
    s.runtime = kBootstrapShellLabel;
    s.bridgeMode = mode;
    s.executionMode = executionMode;
    s.reasoningLevel = reasoningLevel;
    s.configPath = deps_.sessions.coreConfigPathReadOnly();
    s.activeWorkspace = workspace;
    // Counts are taken before the lists are moved into the snapshot further down; read afterwards,
    // they would come from moved-from vectors.
    s.workspaceCount = static_cast<int64_t>(workspaces.size());
    s.modelCount = static_cast<int64_t>(models.size());
    s.hasConfiguredModel = hasConfiguredModel(models);
    s.taskCount = static_cast<int64_t>(deferred.tasks.size());
    s.currentSessionId = sessionID;
    s.workspaces = std::move(workspaces);
    s.remoteWorkspaces = std::move(remoteWorkspaces);
    s.currentRemoteRepo = std::move(remoteRepo);
    s.worktrees = std::move(deferred.worktrees);
    s.models = models;
    s.modelContext = std::move(modelContext);
    s.modelCatalog = catalog;
    s.mcpServers = std::move(deferred.mcpServers);
    s.lspServers = std::move(deferred.lspServers);
    s.skills = std::move(deferred.skills);
    s.plugins = std::move(deferred.plugins);
    s.usageSummary = deferred.usageSummary;
    s.costItems = std::move(deferred.costItems);
    s.versions = std::move(deferred.versions);
    s.permission = std::move(deferred.permission);
    s.settings = std::move(settings);
    s.bash = std::move(local.bash);
    s.terminal = std::move(local.terminal);
    s.tasks = std::move(deferred.tasks);
    s.todos = std::move(deferred.todos);
    s.captures = std::move(deferred.captures);
    s.sessions = std::move(local.sessions);
    s.messages = std::move(messages);
    s.notifications = std::move(local.notifications);
    s.automationRuns = std::move(local.automationRuns);
    s.automationTemplates = deps_.automationTemplates();
    for (const auto& action : automation::CommandService::DefaultCommandPalette()) s.commandPalette.push_back(action);
    s.diagnostics = std::move(deferred.diagnostics);
    s.clipboard = std::move(deferred.clipboard);
    s.window = window;
    s.inputSuggestions = defaultInputSuggestions();
    s.migrationBoundaries = migrationBoundaries();
    s.resourceChecks = std::move(deferred.resourceChecks);
    s.appVersion = buildVersion();
    s.updateInstall.status = "idle";
    s.goal = std::move(goal);
    s.gitBranch = gitBranch;
    CapabilityService& caps = deps_.capabilities();
    // Uses the snapshot's own fields, since the local workspace list has already been moved into
    // it. The rules content is then picked from this state for the active workspace.
    s.rulesState = caps.loadRulesState(s.workspaces);
    s.rules = ActiveRulesContent(s.rulesState, s.activeWorkspace);
    s.plan = planCard(caps.planSnapshotReadOnly());
    s.memory = memoryCard(caps.memorySnapshotReadOnly());
    // Last: the reads above are what tells whether a stored file is unreadable.
    s.storedFileNotices = ctx_.storedFiles().pending();
    s.updatedAt = FormatRFC3339Nano(localTime(startedAt));
    s.revision = revision;
    return s;
  };
  // Sent before the deferred reads start, so the page has something to show while they run. It is
  // normalized like the final snapshot, and its lists for the deferred part are empty.
  if (immediate && includeDeferred) immediate(normalizeBootstrapState(assemble(bootstrapDeferredPart{})));
  // The argument is evaluated before assemble runs, so sessions, messages and notifications are
  // read after the slower deferred reads and are as recent as possible.
  BootstrapState s = assemble(loadDeferredState(scope, mode, catalogMessage, snapshot, window));

  auto home = userHomeDir();
  auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  // The logger keeps "source" for the code location, so the trigger goes under its own key.
  log::Info("bridge.load_bootstrap", {{"load_source", trimSpace(source)},
                                      {"include_deferred", includeDeferred},
                                      {"user_home", home ? trimSpace(*home) : std::string()},
                                      {"config_path", deps_.sessions.coreConfigPathReadOnly()},
                                      {"default_workspace", defaultWorkspace},
                                      {"resolved_foreground_workspace", s.activeWorkspace},
                                      {"workspace_count", s.workspaceCount},
                                      {"model_count", s.modelCount},
                                      {"current_session_id", s.currentSessionId},
                                      {"bootstrap_duration_ms", static_cast<int64_t>(elapsed.count())}});

  // Normalizing comes after the log call because s is moved away here, and the log still needs its
  // counts and IDs.
  return normalizeBootstrapState(std::move(s));
}

// Start-up selection of the last workspace and session, the selection every load
// settles, and the two snapshots centred on one session.
namespace {

// Makes the same view as exportSessionsLocked does, from a copied state, so overlaySession can
// build a card without the lock. A field added to one should be added to the other.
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

// Restores the last workspace and session at start-up. It picks the foreground workspace, restores
// the sessions of each workspace kyn-core lists, chooses a current session, and finally asks
// kyn-core to resume it. It stops early when sessions are already held or no workspace was found.
void SnapshotService::bootstrapSessions() {
  auto [lastWorkspace, lastSession] = deps_.workspaces.persistedWorkspaceSelection();
  adapter::RuntimeSnapshot first = deps_.sessions.runtimeSnapshotReadOnly();
  deps_.workspaces.ensureDefaultWorkspaceAvailable();
  std::string foreground =
      deps_.workspaces.resolveForegroundWorkspaceWithSnapshotAndLast(ctx_.startupWorkspace, first, lastWorkspace);
  // The first reply serves to choose the foreground workspace; the restoring and the
  // current-session fallback below work from this later one.
  adapter::RuntimeSnapshot snapshot = deps_.sessions.runtimeSnapshotReadOnly();

  foreground = trimSpace(foreground);
  // Checked and set under one write lock: if sessions are already held, something else has made a
  // selection, and start-up must not overwrite it.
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
  // Tries the remembered session first, then kyn-core's current one, each accepted only if it
  // belongs to the foreground workspace. With lastWorkspace and foreground both "/a" and no last
  // session, it clears the selection and returns true, so nothing is picked or resumed below.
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
  if (keepNone) return;
  // No session chosen yet: take the latest of the workspace. The lookup runs outside the lock, so
  // emptiness is checked again before writing, in case another thread has chosen one meanwhile.
  if (deps_.sessions.currentSessionValue().empty()) {
    if (auto latest = deps_.sessions.latestSessionForWorkspace(foreground))
      ctx_.state().Write([&](StateWriteLock& lk) {
        if (lk->currentSessionID.empty()) lk->currentSessionID = latest->ID;
      });
  }
  std::string current = deps_.sessions.currentSessionValue();
  if (!current.empty()) {
    // Called with no state lock held, since a call to kyn-core may take long and would block
    // everyone who needs the state.
    deps_.core.tryCoreRPC("resume-session", foreground, current,
                          [&] { return deps_.sessions.resumeWorkspaceSessionRPC(foreground, current); });
  }
}

// The same settling for callers without a snapshot at hand: it makes the reads that buildBootstrap
// otherwise passes in.
void SnapshotService::ensureWorkspaceAndSession() {
  std::string last = deps_.workspaces.persistedLastWorkspace();
  adapter::RuntimeSnapshot snapshot = deps_.sessions.runtimeSnapshotReadOnly();
  ensureWorkspaceAndSessionWithSnapshotAndLast(snapshot, last, deps_.workspaces.ensureDefaultWorkspaceAvailable());
}

// Makes sure that the stored state names an active workspace where one can be found, and a current
// session that belongs to it. Both may end up empty.
void SnapshotService::ensureWorkspaceAndSessionWithSnapshotAndLast(const adapter::RuntimeSnapshot& snapshot,
                                                                   const std::string& lastWorkspace,
                                                                   const std::string& defaultWorkspace) {
  auto [cards, mode] = loadWorkspacesFromSnapshot(snapshot, defaultWorkspace);
  // The workspace is resolved without the lock and stored only if the field is still empty, so a
  // choice made by another thread in between is kept. If the resolver finds nothing, the first
  // card's path is used.
  if (deps_.sessions.activeWorkspaceValue().empty()) {
    std::string chosen =
        trimSpace(deps_.workspaces.resolveForegroundWorkspaceWithSnapshotAndLast("", snapshot, lastWorkspace));
    if (chosen.empty() && !cards.empty()) chosen = trimSpace(cards.front().path);
    ctx_.state().Write([&](StateWriteLock& lk) {
      if (lk->activeWorkspace.empty()) lk->activeWorkspace = chosen;
    });
  }
  std::string workspace;
  // Settled means that the current session exists and lies in the active workspace. The workspace
  // is copied out under the same lock, so the search below looks in the one that was judged.
  bool settled = ctx_.state().Write([&](StateWriteLock& lk) KYN_REQUIRES(lk) {
    workspace = lk->activeWorkspace;
    if (auto s = deps_.sessions.ensureSessionByIDLocked(lk, lk->currentSessionID);
        s && sameWorkspacePath(s->WorkspacePath.str(), workspace)) {
      lk->currentSessionID = s->ID;
      return true;
    }
    return false;
  });
  if (settled) return;
  // Prefers the session kyn-core has current for this workspace, then the latest held one. If
  // there is neither, the current ID is cleared, so a session of another workspace does not stay
  // selected.
  sessionRef chosen = deps_.sessions.restoreCurrentRuntimeSession(workspace, &snapshot);
  if (!chosen) chosen = deps_.sessions.latestSessionForWorkspace(workspace);
  ctx_.state().Write([&](StateWriteLock& lk) {
    if (chosen)
      lk->currentSessionID = chosen->ID;
    else
      lk->currentSessionID.clear();
  });
}

// Tests and sets the flag under one write lock, so of several concurrent loads exactly one gets
// true and prunes.
bool SnapshotService::markBootstrapHydrated() {
  return ctx_.state().Write([](StateWriteLock& lk) {
    bool first = !lk->bootstrapHydrated;
    lk->bootstrapHydrated = true;
    return first;
  });
}

// True when the given session is held in memory. kyn-core's foreground and current session then do
// not replace the local choice in resolveBootstrapSelection.
bool SnapshotService::shouldPreferLocalCurrentSessionLocked(const StateReadLock& lk, const Id& sessionID) const
    KYN_REQUIRES_SHARED(lk) {
  const std::string& id = sessionID;
  return !id.empty() && lk->sessions.contains(id);
}

BootstrapState SnapshotService::bootstrapForSessionWithSource(const std::string& sessionID, const std::string& source) {
  return overlaySession(loadBootstrapWithOptions(source, kBootstrapScopeIncludeDeferred), sessionID);
}

// Turns a whole snapshot into one centred on a given session, from memory alone and without asking
// kyn-core. An empty ID, or one not found, returns the snapshot unchanged.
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
    // A copy of the session is taken so that the cards and messages can be built after the lock is
    // released, while the original may go on changing.
    copy = conv::cloneSessionState(record.get());
    storeCurrent = lk->currentSessionID;
    storeActive = lk->activeWorkspace;
    openPrompts = deps_.sessions.pendingPromptCountLocked(lk, id);
    return true;
  });
  if (!held) return full;
  std::string workspace = copy->WorkspacePath;
  if (workspace.empty()) workspace = storeActive;
  // The workspace card names the store's current session, not the one being viewed; only when the
  // store has none does the viewed session's ID go there.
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

// Answers quickly from memory. With a whole load at hand it overlays the session on that and
// refreshes what memory knows better; before the first one it builds a smaller snapshot from the
// state alone.
BootstrapState SnapshotService::localBootstrapForSession(const Id& sessionID) {
  const int64_t revision = ++revisions_;
  // Whole seconds: going through Unix() drops the fraction, so 12:00:05.7 is stamped 12:00:05.
  std::string now = FormatRFC3339(localTime(Time::FromUnix(ctx_.clock().Now().Unix(), 0)));
  const std::string& id = sessionID;
  // Only the pointer is taken under loadMu_. The overlay copies a whole snapshot and takes the
  // state lock, and neither should hold up threads that wait for a load.
  std::shared_ptr<const BootstrapState> last;
  {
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
    // Replaces the stamp and number that overlaySession left from the older load. With the old
    // number, emitNewest could drop this snapshot although its local parts are fresh.
    s.updatedAt = now;
    s.revision = revision;
    return normalizeBootstrapState(std::move(s));
  }
  // No whole load has finished yet, so settings, models and the deferred lists keep their defaults
  // and the cards come from the sessions held in memory.
  BootstrapState s;
  std::string active;
  std::string current;
  ctx_.state().Read([&](const StateReadLock& lk) KYN_REQUIRES_SHARED(lk) {
    active = lk->activeWorkspace;
    current = lk->currentSessionID;
    // A held session moves both the selection and the messages to itself; one that is not held
    // leaves the stored selection, and the snapshot has no messages.
    auto record = deps_.sessions.ensureSessionByIDLocked(lk, id);
    if (record) {
      current = record->ID;
      if (std::string ws = record->WorkspacePath; !ws.empty()) active = ws;
      s.messages = conv::cloneMessages(record->Messages);
    }
    // The empty list stands for kyn-core's sessions, which this path does not ask for, so the
    // cards come from the local ones.
    s.sessions = exportSessionsLocked(lk, {});
    s.notifications = lk->notifications;
    s.terminal = deps_.terminalState();
  });
  s.automationRuns = deps_.automationRuns();
  // The default kyn-core named, so the cards mark the same workspace as the full snapshot does.
  std::string defaultWorkspace = deps_.workspaces.knownDefaultWorkspace();
  if (active.empty()) active = defaultWorkspace;
  s.workspaces = localWorkspaceCardsForBootstrap(s.sessions, active, current, defaultWorkspace);
  withActiveWorkspaceCards(s.workspaces, active);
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

// The model keys of the snapshot: model cards, the catalogue with its fallback
// notice, and the reasoning level.
std::vector<ModelCard> SnapshotService::loadModels() {
  auto configs = listModelsReadOnly(deps_.core);
  std::vector<ModelCard> cards;
  cards.reserve(configs.size());
  for (const auto& m : configs) cards.push_back(modelCardFromConfig(m));
  return projectModelConnections(deps_.core, std::move(cards));
}

// Returns the catalogue with an empty message, or a fallback with the reason. A kyn-core that is
// not ready, a failed call and a reply with neither providers nor presets all end in the same
// fallback and differ only in the logged reason.
std::pair<ModelCatalogState, std::string> SnapshotService::loadModelCatalog() {
  if (deps_.core.coreReady()) {
    auto gw = deps_.core.runtimeGatewayValue();
    auto r = gw->CoreModelCatalogRPC(coreCtx());
    if (!r) {
      logModelCatalogDegradation("rpc_failed", &r.error());
    } else if (!r->Providers.empty() || !r->Presets.empty()) {
      return {buildModelCatalogState(*r), std::string()};
    } else {
      logModelCatalogDegradation("empty_catalog", nullptr);
    }
  } else {
    logModelCatalogDegradation("core_unavailable", nullptr);
  }
  recordModelCatalogFallbackNotification(kModelCatalogUnavailable);
  // With no list to choose from, the fallback still allows a custom provider and model. The
  // returned message reaches the resource checks through loadDeferredState.
  ModelCatalogState fallback;
  fallback.allowCustomProvider = true;
  fallback.allowCustomModel = true;
  return {std::move(fallback), kModelCatalogUnavailable};
}

// err may be null, as not every reason comes with one. Details of the resolved binary are added
// when at least one of them is set, so the log does not fill with blank fields.
void SnapshotService::logModelCatalogDegradation(const std::string& reason, const Error* err) {
  Json attrs{{"reason", reason}};
  if (err) attrs["error"] = err->Message();
  auto resolved = deps_.core.runtimeGatewayResolvedBinaryValue();
  if (!resolved.Path.empty() || !resolved.ManifestPath.empty() || !resolved.Source.empty() ||
      !resolved.Target.empty()) {
    attrs["resolved_path"] = trimSpace(resolved.Path);
    attrs["resolved_manifest"] = trimSpace(resolved.ManifestPath);
    attrs["resolved_source"] = trimSpace(resolved.Source);
    attrs["resolved_target"] = trimSpace(resolved.Target);
  }
  if (std::string root = trimSpace(deps_.core.runtimeGatewayCoreBinDirValue()); !root.empty()) attrs["root_dir"] = root;
  log::Warn("bridge.model_catalog.unavailable", attrs);
}

// Each load that lacks a catalogue comes through here, so an entry whose title and message already
// contain these texts stops a second one. Searching and adding share one write lock; two loads at
// once therefore cannot both add it.
void SnapshotService::recordModelCatalogFallbackNotification(const std::string& message) {
  std::string text = trimSpace(message);
  if (text.empty()) return;
  ctx_.state().Write([&](StateWriteLock& lk) KYN_REQUIRES(lk) {
    for (const auto& n : lk->notifications) {
      if (n.title.find(kCoreInitFailedTitle) != std::string::npos && n.message.find(text) != std::string::npos) return;
    }
    ctx_.pushNotificationLocked(lk, kCoreInitFailedTitle, text, "warning");
  });
}

// A blank level, which is also what a missing reply leaves, is reported as "off".
std::string SnapshotService::loadReasoningLevel() {
  auto modes = coreValueOrNil<coreapi::ModeSnapshot>(
      &deps_.core, {}, [](adapter::bridgeRuntimeGateway& gw) { return gw.CoreModeSnapshotRPC(coreCtx()); });
  std::string level = trimSpace(modes.ReasoningLevel);
  return level.empty() ? "off" : level;
}

// The snapshot's events: the shell updates, the start-up snapshot and its retries, and
// the heartbeat.
namespace {

// Fires into `ticks` every `period` until stopped; a tick the reader has not taken
// yet absorbs the next one, so late ticks are not made up.
class ticker : public std::enable_shared_from_this<ticker> {
 public:
  // Must be owned by a shared_ptr before start() is called, because arming uses weak_from_this();
  // without an owner the callback would find nothing and no tick would come.
  ticker(Clock& clock, std::chrono::nanoseconds period) : clock_(clock), period_(period) {}
  std::shared_ptr<Channel<int>> ticks = std::make_shared<Channel<int>>(1);

  void start() {
    MutexLock lk(mu_);
    armLocked();
  }
  // Setting the flag under mu_ covers a callback that has already fired and is waiting for the
  // lock: it then sees stopped_ and does not arm the timer again.
  void stop() {
    MutexLock lk(mu_);
    stopped_ = true;
    timer_.Stop();
  }

 private:
  void armLocked() KYN_REQUIRES(mu_) {
    if (stopped_) return;
    // Each shot arms the next one, so a period counts from when the callback ran. The weak pointer
    // keeps the timer from holding the ticker alive after its owner has let go.
    timer_ = clock_.AfterFunc(period_, [weak = weak_from_this()] {
      auto self = weak.lock();
      if (!self) return;
      self->ticks->TrySend(1);
      MutexLock lk(self->mu_);
      self->armLocked();
    });
  }

  Clock& clock_;
  const std::chrono::nanoseconds period_;
  Mutex mu_;
  bool stopped_ KYN_GUARDED_BY(mu_) = false;
  Timer timer_;
};

}  // namespace

std::vector<ResourceCheck> SnapshotService::resourceChecks() const {
  return {deps_.core.runtimeGatewayResourceCheck()};
}

// Without a desktop, or when it has no window to report, a default snapshot is returned, so
// callers need no check of their own.
WindowSnapshot SnapshotService::captureWindowSnapshot() const {
  Desktop* d = deps_.events.app.load();
  if (!d) return {};
  return d->MainWindowSnapshot().value_or(WindowSnapshot{});
}

void SnapshotService::emitShellUpdatedForSessionWithSource(const std::string& sessionID, const std::string& source) {
  // Counted even when nobody listens: the change alone makes the start-up load too old to be
  // shared with the page.
  ++changes_;
  auto e = deps_.events.currentEmitter();
  if (!e) return;
  // Queues the request and starts a worker only if none is running. An empty session ID asks for
  // the whole snapshot, and a blank one is stored as empty so that the two are treated as the same
  // request.
  MutexLock lk(shellMu_);
  shellPending_.push_back({trimSpace(sessionID).empty() ? std::string() : sessionID, source});
  shellEmitter_ = std::move(e);
  if (shellWorking_) return;
  shellWorking_ = true;
  // Callers often hold the state lock; the load needs it, so it runs after they let go.
  ctx_.spawnBackground([this] { runShellUpdates(); });
}

// Updates asked for while a load runs are served together by the next: one load, then
// one emission per session asked for (the whole snapshot for none).
void SnapshotService::runShellUpdates() {
  while (true) {
    std::vector<shellRequest> batch;
    Emitter e;
    {
      MutexLock lk(shellMu_);
      // The empty queue is seen and shellWorking_ cleared under one lock. Otherwise a request
      // could be queued in between, find a worker still marked as running, and never be served.
      if (shellPending_.empty()) {
        shellWorking_ = false;
        return;
      }
      batch.swap(shellPending_);
      e = shellEmitter_;
    }
    // Joins the batch: the requests ("a", x), ("", y), ("a", y) become the sources {x, y} and the
    // sessions "a" and "", so one load and two emissions.
    std::set<std::string> sources;
    std::vector<std::string> sessions;
    for (const auto& r : batch) {
      sources.insert(r.source);
      if (std::ranges::find(sessions, r.sessionID) == sessions.end()) sessions.push_back(r.sessionID);
    }
    // The load starts after the batch was taken, so it is numbered after each of these requests
    // and holds the changes they announce.
    BootstrapState full = loadBootstrapWithOptions(shellSyncBatchSource(sources), kBootstrapScopeIncludeDeferred);
    for (const auto& id : sessions) {
      BootstrapState s = id.empty() ? full : overlaySession(full, id);
      // The front end appends deltas to what it holds: those the snapshot already
      // contains must reach it first, or their text would show twice.
      deps_.events.flushConversationDeltas();
      emitNewest(e, s);
    }
  }
}

// Lets snapshots out in order of revision. After 9, an 8 is dropped, but a second 9 passes, which
// the several sessions of one batch and the two parts of the start-up load rely on. The emitter is
// called with emitMu_ held, so two threads cannot overtake each other between check and sending.
void SnapshotService::emitNewest(const Emitter& e, const BootstrapState& s) {
  MutexLock lk(emitMu_);
  if (s.revision < emittedRevision_) {
    log::Debug("bridge.shell_update.superseded", {{"revision", s.revision}});
    return;
  }
  emittedRevision_ = s.revision;
  e(kEventShellUpdated, s);
}

// Sends the current selection and window once a second until the context stops, and blocks its
// thread meanwhile. `armed` is called once the timer is running, so a caller can wait for that
// before moving the clock.
void SnapshotService::emitHeartbeat(const std::function<void()>& armed) {
  auto t = std::make_shared<ticker>(ctx_.clock(), std::chrono::seconds(1));
  t->start();
  if (armed) armed();
  while (true) {
    auto tick = t->ticks->Recv(ctx_.stopCh);
    // Receiving also ends when the context stops; the second check covers a tick that arrived
    // together with the stop. A missing emitter skips just that one beat.
    if (!tick || ctx_.stopCh.Done()) break;
    auto e = deps_.events.currentEmitter();
    if (!e) continue;
    WindowSnapshot window = captureWindowSnapshot();
    e(kEventHeartbeat, {.time = FormatRFC3339(localTime(ctx_.clock().Now())),
                        .activeWorkspace = deps_.sessions.activeWorkspaceValue(),
                        .bridgeMode = deps_.core.bridgeMode(),
                        .currentSessionId = deps_.sessions.currentSessionValue(),
                        .window = window});
  }
  t->stop();
}

void SnapshotService::emitStartupBootstrap() {
  auto e = deps_.events.currentEmitter();
  if (!e) return;
  // One load serves the start: its immediate part is sent at once, and the whole of it
  // answers the retries and the page's own first load. Later whole loads wait for it.
  bool whole = false;
  int64_t first = 0;
  {
    MutexLock lk(loadMu_);
    // Claims the whole load only if none is running. If one is, start-up sends just an immediate
    // snapshot, and startupRevision_ stays as it was.
    whole = !loading_;
    loading_ = loading_ || whole;
    // Numbered under loadMu_ together with startupRevision_ and the change count, so
    // startupLoadIfUnchanged sees all three or none.
    first = ++revisions_;
    if (whole) {
      startupRevision_ = first;
      changesAtStartup_ = changes_.load();
    }
  }
  // Off the caller's thread: that is the GUI's main thread, and the page's own calls
  // and assets wait for it.
  ctx_.spawnBackground([this, e, whole, first] {
    auto send = [this, e](const BootstrapState& s) { emitNewest(e, s); };
    if (!whole) {
      send(buildBootstrap(kSourceStartupInitial, kBootstrapScopeImmediate, first));
      return;
    }
    // `send` emits the immediate part from inside the build. The finished load is not emitted
    // here: it goes to lastLoad_, where the retries and the page's first load find it.
    runWholeLoad([&] { return buildBootstrap(kSourceStartupInitial, kBootstrapScopeIncludeDeferred, first, send); });
  });

  struct retry {
    std::chrono::seconds delay;
    const char* source;
  };
  for (retry r :
       {retry{std::chrono::seconds(1), kSourceStartupRetry1}, retry{std::chrono::seconds(3), kSourceStartupRetry2}}) {
    // The timer only puts a token into the channel; the background task waits there for the token
    // or the stop, so shutting down does not have to wait out the delay.
    auto fired = std::make_shared<Channel<int>>(1);
    Timer timer = ctx_.clock().AfterFunc(r.delay, [fired] { fired->TrySend(1); });
    ctx_.spawnBackground([this, e, fired, timer, r, whole, first]() mutable {
      auto got = fired->Recv(ctx_.stopCh);
      if (!got) {
        timer.Stop();
        return;
      }
      // A retry brings the deferred parts to a page that may have missed the first
      // snapshot: the start-up's whole load holds them, as does any begun after it. But
      // while a turn streams, text may have gone out after the newest load, and only a
      // new one holds it.
      const bool turning = ctx_.state().Read([](const StateReadLock& lk) { return !lk->runningConversations.empty(); });
      // The wanted load must be numbered above this. With first = 5 and a whole start-up load,
      // after is 4 and load 5 will do; if start-up sent only the immediate part, after is 5 and
      // number 6 or later is needed. During a turn the newest number handed out is the limit,
      // which forces a fresh load.
      const int64_t after = turning ? revisions_.load() : whole ? first - 1 : first;
      BootstrapState s = loadWholeAfter(r.source, kBootstrapScopeIncludeDeferred, after);
      deps_.events.flushConversationDeltas();
      emitNewest(e, s);
    });
  }
}

}  // namespace kyn::app
