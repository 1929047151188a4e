// Loading the whole-state snapshot: the local part under one read lock, kyn-core's
// reads without any lock, the deferred part only when asked for.

#include <chrono>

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
#include "app/workspace/workspace_service.h"
#include "base/log.h"
#include "base/mutex.h"

namespace kyn::app {

// Asks for a whole load numbered after this call, so the result includes what the caller changed
// just before. When called from inside a running whole load, it builds its own snapshot instead of
// waiting.
BootstrapState SnapshotService::LoadBootstrap() {
  return loadBootstrapWithOptions(kSourceRPC, kBootstrapScopeIncludeDeferred);
}

// --- Session cards and transcript -------------------------------------------------------

std::vector<SessionCard> SnapshotService::exportSessionsLocked(
    const StateReadLock& lk, const std::vector<adapter::SessionSnapshot>& coreSessions) const KYN_REQUIRES_SHARED(lk) {
  // Flattens each held session into a plain view while the caller's read lock is in force. Null
  // entries in the map are skipped.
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
  // The callback borrows lk by reference, so it may only run while the caller still holds the read
  // lock.
  return exportSessionCards(
      coreSessions, local,
      [this, &lk](const std::string& id)
          KYN_REQUIRES_SHARED(lk) { return deps_.sessions.pendingPromptCountLocked(lk, id); },
      lk->currentSessionID);
}

// Looks for the transcript in three places: the session in memory, then the core's messages if
// this is its current session, then the messages saved for the session's workspace. No session, no
// known workspace or a failed read all give an empty list, not an error.
std::vector<ChatMessage> SnapshotService::bootstrapMessages(const Id& sessionID, const std::string& workspace,
                                                            const adapter::RuntimeSnapshot& snapshot) {
  const std::string& id = sessionID;
  if (id.empty()) return {};
  // The optional tells "not held in memory" from "held but empty"; only the first goes on to the
  // slower sources. The messages are cloned under the lock because they are used after it is
  // released.
  auto held = ctx_.state().Read([&](const StateReadLock& lk) -> std::optional<std::vector<ChatMessage>> {
    if (auto it = lk->sessions.find(id); it != lk->sessions.end() && it->second) {
      // Held in memory: that transcript wins, even when it is empty.
      return conv::cloneMessages(it->second->Messages);
    }
    return std::nullopt;
  });
  if (held) return std::move(*held);
  const auto& current = snapshot.CurrentSession;
  bool isCurrent = current && trimSpace(current->ID) == id;
  if (isCurrent && !snapshot.Messages.empty()) {
    return conv::chatMessagesFromRuntime(snapshot.Messages);
  }
  // The workspace comes from the argument first, then from the core's current session if the ids
  // match, then from a lookup by session id.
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

// An empty result covers a missing gateway, a failed call and a blank branch name alike, so a
// failure here does not stop the load.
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
  // With a narrower scope the part stays at its defaults: none of the reads below run, and the
  // first-load pruning at the end is not used up.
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
  // Built from values gathered above, so it must follow the clipboard and diagnostics reads.
  // Diagnostics count as linked when either the pending crash path or the log file is not blank.
  part.resourceChecks = resourceCheckRows({.bridgeMode = bridgeMode,
                                           .clipboardReadable = part.clipboard.supported,
                                           .catalogMessage = catalogMessage,
                                           .coreReadiness = deps_.core.runtimeGatewayResourceCheck(),
                                           .diagnosticsLinked = !trimSpace(part.diagnostics.pendingCrashPath).empty() ||
                                                                !trimSpace(part.diagnostics.logFile).empty(),
                                           .window = window});
  // The write lock is taken here with no state lock held by this function. buildBootstrap
  // assembles its final snapshot after this returns, so that snapshot is read from the pruned
  // sessions, while the one passed to immediate was read before the pruning.
  if (markBootstrapHydrated()) {
    // Only the first full load after start-up drops the sessions nobody used.
    ctx_.state().Write([&](StateWriteLock& lk) KYN_REQUIRES(lk) { deps_.sessions.pruneEmptySessionsLocked(lk); });
  }
  return part;
}

// Workspace, current session, cards and notifications are copied under one read lock so that they
// agree with each other. Automation runs and bash state are read after it is released and may be
// slightly newer.
bootstrapLocalPart SnapshotService::loadLocalBootstrapState(const adapter::RuntimeSnapshot& snapshot) {
  bootstrapLocalPart part;
  ctx_.state().Read([&](const StateReadLock& lk) KYN_REQUIRES_SHARED(lk) {
    part.activeWorkspace = lk->activeWorkspace;
    part.currentSessionID = lk->currentSessionID;
    part.sessions = exportSessionsLocked(lk, snapshot.Sessions);
    part.notifications = lk->notifications;
    part.terminal = deps_.terminalState();
    part.preferLocal = shouldPreferLocalCurrentSessionLocked(lk, part.currentSessionID);
  });
  part.automationRuns = deps_.automationRuns();
  part.bash = deps_.bashState();
  return part;
}

// Picks the workspace and session to show, starting from local state and filling gaps from the
// core's snapshot. The chosen session has the last word on the workspace: with "/a" active locally
// and a current session whose card says "/c", the result is "/c". Either value can still be empty
// if no source supplies it.
std::pair<std::string, std::string> SnapshotService::resolveBootstrapSelection(
    const std::string& defaultWorkspace, const std::vector<WorkspaceCard>& cards, const bootstrapLocalPart& local,
    const adapter::RuntimeSnapshot& snapshot) {
  std::string w = local.activeWorkspace;
  std::string s = local.currentSessionID;
  // The core's foreground workspace only fills a gap; it does not replace a workspace already
  // active locally.
  if (!local.preferLocal && w.empty()) w = trimSpace(snapshot.ForegroundWorkspace);
  if (!local.preferLocal && snapshot.CurrentSession) {
    std::string currentWorkspace = trimSpace(snapshot.CurrentSession->WorkspacePath);
    // The core's current session replaces the local one only when the workspaces match or none is
    // chosen yet. With "/a" active locally and the core's session in "/b", the local session id
    // stays.
    if (w.empty() || sameWorkspacePath(w, currentWorkspace)) {
      s = trimSpace(snapshot.CurrentSession->ID);
      if (w.empty() && !currentWorkspace.empty()) w = currentWorkspace;
    }
  }
  // Without a session so far, the one recorded on the workspace's card is tried before the latest
  // session card for that workspace.
  if (s.empty()) s = workspaceCurrentSessionID(cards, w);
  if (s.empty()) {
    if (auto latest = latestSessionCardForWorkspace(local.sessions, w)) s = trimSpace(latest->id);
  }
  // A session without a card can still be known to the core, so its workspace is looked up there.
  // A blank workspace from either source leaves the earlier choice in place.
  if (auto card = sessionCardByID(local.sessions, s)) {
    if (std::string ws = trimSpace(card->workspacePath); !ws.empty()) w = ws;
  } else if (!s.empty()) {
    if (std::string ws = trimSpace(deps_.sessions.workspaceForSessionFromSnapshotReadOnly(s, snapshot)); !ws.empty())
      w = ws;
  }
  // The default workspace, and then the first card marked active, are used only when everything
  // above left the workspace empty.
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

// Partial loads and loads nested in a running one are built directly under a new number and are
// not stored for others to share.
BootstrapState SnapshotService::loadBootstrapWithOptions(const std::string& source, const BootstrapLoadScope& scope) {
  if (scope != kBootstrapScopeIncludeDeferred || building) return buildBootstrap(source, scope, ++revisions_);
  // Only a load numbered after this call began its reads after it, so only such a
  // load holds what the caller changed.
  return loadWholeAfter(source, scope, revisions_.load());
}

// Lets concurrent callers share whole loads. Say the counter stands at 7 while load 7 is running:
// a caller arriving now has after = 7, so load 7 is too old for it. It waits, finds 7 <= 7, and
// runs load 8 itself; a second caller that also arrived at 7 can take load 8 without building
// again.
BootstrapState SnapshotService::loadWholeAfter(const std::string& source, const BootstrapLoadScope& scope,
                                               int64_t after) {
  MutexLock lk(loadMu_);
  while (!lastLoad_ || lastLoad_->revision <= after) {
    if (loading_) {
      // A kyn-core that stopped answering holds the running load until its calls time
      // out; one begun now fails at once and shows the page why.
      if (!coreAnswering_.load()) {
        // The mutex is released before building so that other callers are not blocked. This result
        // goes to its caller alone and leaves lastLoad_ as it was.
        lk.Unlock();
        return buildBootstrap(source, scope, ++revisions_);
      }
      // Waking proves nothing by itself, since the finished load may be too old or may have
      // thrown, so the loop checks everything again.
      lk.Wait(loadCv_);
      continue;
    }
    // Claimed under the mutex, so another caller that comes through this loop waits instead of
    // starting a second whole load.
    loading_ = true;
    lk.Unlock();
    // The number is drawn when the build begins, after the caller's own reading of the counter, so
    // it is greater than after. If the build throws, the exception leaves through this caller, and
    // a waiting one can take over.
    runWholeLoad([&] { return buildBootstrap(source, scope, ++revisions_); });
    lk.Lock();
  }
  return *lastLoad_;
}

// The caller must have set loading_ and must not hold loadMu_, which is taken here. Both exits
// clear the flag and notify, since otherwise waiting callers could sleep for good. A failed build
// keeps the previous lastLoad_.
void SnapshotService::runWholeLoad(const std::function<BootstrapState()>& build) {
  std::shared_ptr<const BootstrapState> loaded;
  try {
    // Set for this thread only, so a load requested from within build is served directly. It must
    // be reset on both paths, or later whole loads on this thread would bypass sharing.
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
  // The flag and the new snapshot change under one hold of the mutex, so a woken caller sees both
  // together.
  MutexLock lk(loadMu_);
  loading_ = false;
  lastLoad_ = std::move(loaded);
  loadCv_.notify_all();
}

BootstrapState SnapshotService::pageLoadBootstrap() {
  if (auto shared = startupLoadIfUnchanged()) {
    log::Info("bridge.load_bootstrap_shared", {{"load_source", kSourceRPC}, {"revision", shared->revision}});
    return *shared;
  }
  return LoadBootstrap();
}

// Hands out the start-up load at most once, and returns null when the caller has to load for
// itself. A startupRevision_ of 0 means there is no such load to share.
std::shared_ptr<const BootstrapState> SnapshotService::startupLoadIfUnchanged() {
  MutexLock lk(loadMu_);
  if (startupRevision_ == 0 || startupShared_) return nullptr;
  // Claimed before waiting, because the wait releases the mutex and a second call could otherwise
  // claim the same load.
  startupShared_ = true;
  while (!lastLoad_ || lastLoad_->revision < startupRevision_) {
    // With no load running, or with the core not answering, waiting might not bring the wanted
    // revision, so the caller goes on to load by itself.
    if (!loading_ || !coreAnswering_.load()) return nullptr;
    lk.Wait(loadCv_);
  }
  // Only the exact start-up revision will do, and only while changes_ still has its start-up
  // value. If start-up was load 1 and load 2 has already replaced it, the result is null.
  if (lastLoad_->revision != startupRevision_ || changes_.load() != changesAtStartup_) return nullptr;
  return lastLoad_;
}

// Null until a whole load has succeeded. The shared pointer keeps the snapshot alive for its
// holder even after a newer load replaces it.
std::shared_ptr<const BootstrapState> SnapshotService::newestWholeLoad() {
  MutexLock lk(loadMu_);
  return lastLoad_;
}

void SnapshotService::coreLinkChanged(bool answering) {
  // Only a real flip counts as a change; a repeated report of the same state leaves the start-up
  // load shareable.
  if (coreAnswering_.exchange(answering) != answering) ++changes_;
  { MutexLock lk(loadMu_); }
  // Passing through loadMu_ first closes a gap: a caller that has just read the old flag is either
  // already waiting or has let go of the mutex, so this wake-up cannot fall between its check and
  // its sleep.
  loadCv_.notify_all();
}

// Reads the shared inputs once, then assembles the snapshot from them. If immediate is given on a
// whole load, it first receives a version without the deferred part, under the same revision and
// updatedAt as the final one.
BootstrapState SnapshotService::buildBootstrap(const std::string& source, const BootstrapLoadScope& scope,
                                               int64_t revision,
                                               const std::function<void(const BootstrapState&)>& immediate) {
  const Time startedAt = ctx_.clock().Now();
  // The duration uses the steady clock, so a change of the system time cannot distort it; the
  // context's clock supplies only the updatedAt stamp.
  const auto started = std::chrono::steady_clock::now();
  const bool includeDeferred = scope == kBootstrapScopeIncludeDeferred;

  std::string lastWorkspace = deps_.workspaces.persistedLastWorkspace();
  // kyn-core is asked once for each: every step of the load works from these replies.
  std::string defaultWorkspace = deps_.workspaces.ensureDefaultWorkspaceAvailable();
  const adapter::RuntimeSnapshot snapshot = deps_.sessions.runtimeSnapshotReadOnly();
  ensureWorkspaceAndSessionWithSnapshotAndLast(snapshot, lastWorkspace, defaultWorkspace);

  auto [cards, mode] = loadWorkspacesFromSnapshot(snapshot, defaultWorkspace);
  auto models = loadModels();
  auto [catalog, catalogMessage] = loadModelCatalog();
  std::string reasoningLevel = loadReasoningLevel();
  // Captured once, so that the settings, the resource checks and the window field describe the
  // same window state.
  WindowSnapshot window = captureWindowSnapshot();

  // Everything after the deferred reads; a start-up load runs it once without them.
  auto assemble = [&](bootstrapDeferredPart deferred) {
    // Copied because assemble can run twice, and each run marks its own active card and then moves
    // the list away.
    auto workspaces = cards;
    // Local state is read again on each run, so the final snapshot picks up changes made during
    // the deferred reads.
    bootstrapLocalPart local = loadLocalBootstrapState(snapshot);
    auto [workspace, sessionID] = resolveBootstrapSelection(defaultWorkspace, workspaces, local, snapshot);
    std::string executionMode = deps_.sessions.sessionPlanMode(sessionID) ? "plan" : "auto";
    // The active marks can only be set once the selection is known, and they must be in place
    // before the lists are moved into the snapshot.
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
    // Counts are taken before their lists are moved out below. The task count is 0 in the version
    // passed to immediate, because its deferred part is empty.
    s.workspaceCount = static_cast<int64_t>(workspaces.size());
    s.modelCount = static_cast<int64_t>(models.size());
    s.hasConfiguredModel = hasConfiguredModel(models);
    s.taskCount = static_cast<int64_t>(deferred.tasks.size());
    s.currentSessionId = sessionID;
    s.workspaces = std::move(workspaces);
    s.remoteWorkspaces = std::move(remoteWorkspaces);
    s.currentRemoteRepo = std::move(remoteRepo);
    s.worktrees = std::move(deferred.worktrees);
    // Models and catalog are copied, not moved, because a second run of assemble needs them again.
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
    // Must follow the assignments of s.workspaces and s.activeWorkspace, which it reads; the local
    // workspaces list has already been moved from.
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
  if (immediate && includeDeferred) immediate(normalizeBootstrapState(assemble(bootstrapDeferredPart{})));
  // The argument is evaluated before assemble starts, so the deferred reads and any pruning are
  // finished before local state is read.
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

  // Comes after the log call because it moves the snapshot away; the logged counts and ids are
  // therefore the values before normalizing.
  return normalizeBootstrapState(std::move(s));
}

}  // namespace kyn::app
