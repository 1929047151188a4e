#pragma once
// The whole-state snapshot the front end shows: loading it (local part, kyn-core's
// reads, the deferred part), the start-up selection, and the shell-updated events.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/core/app_context.h"
#include "app/core/event_hub.h"
#include "app/id/id.h"
#include "app/snapshot/bootstrap_state.h"
#include "base/mutex.h"

namespace kyn::adapter {
struct RuntimeSnapshot;
struct SessionSnapshot;
}  // namespace kyn::adapter

namespace kyn::app {

class CapabilityService;
class CoreLink;
class SessionService;
class WorkspaceService;

// What the deferred loader gives; all empty unless the scope is "include-deferred".
struct bootstrapDeferredPart {
  std::vector<MCPServerCard> mcpServers;
  std::vector<LSPServerCard> lspServers;
  std::vector<SkillCard> skills;
  std::vector<PluginCard> plugins;
  std::vector<WorktreeCard> worktrees;
  UsageSummaryCard usageSummary;
  std::vector<CostItemCard> costItems;
  std::vector<VersionCard> versions;
  PermissionState permission;
  std::vector<TaskCard> tasks;
  std::vector<TodoCard> todos;
  std::optional<std::vector<CaptureCard>> captures;
  ClipboardState clipboard;
  DiagnosticsState diagnostics;
  std::vector<ResourceCheck> resourceChecks;
};

// What the local loader reads under one hold of the read lock.
struct bootstrapLocalPart {
  std::string activeWorkspace;
  std::string currentSessionID;
  std::vector<SessionCard> sessions;
  std::vector<NotificationItem> notifications;
  std::vector<automation::AutomationRunCard> automationRuns;
  BashState bash;
  TerminalState terminal;
  bool preferLocal = false;
};

// The peers the snapshot reads. Those built before it are references; those built
// after it (and the automations, adopted once the facade is whole) are asked through
// functions, called only once the facade is whole.
struct SnapshotServiceDeps {
  CoreLink& core;
  EventHub& events;
  SessionService& sessions;
  WorkspaceService& workspaces;
  // The live terminals.
  std::function<TerminalState()> terminalState;
  // The settings page model as the settings feature makes it.
  std::function<GUISettingsState(const std::string& workspace, const std::vector<WorkspaceCard>& cards,
                                 const std::string& executionMode, const std::string& reasoningLevel,
                                 const WindowSnapshot& window)>
      settingsState;
  std::function<bool()> clipboardAvailable;
  std::function<DiagnosticsState()> diagnostics;
  std::function<CapabilityService&()> capabilities;
  std::function<GoalSnapshot()> goal;
  // Empty while the automations are not built.
  std::function<std::vector<automation::AutomationRunCard>()> automationRuns;
  std::function<BashState()> bashState;
  std::function<std::vector<automation::AutomationTemplateCard>()> automationTemplates;
};

class SnapshotService {
 public:
  SnapshotService(AppContext& ctx, SnapshotServiceDeps deps) : ctx_(ctx), deps_(std::move(deps)) {}
  SnapshotService(const SnapshotService&) = delete;
  SnapshotService& operator=(const SnapshotService&) = delete;

  std::vector<ResourceCheck> resourceChecks() const;
  WindowSnapshot captureWindowSnapshot() const;
  // Returns at once; the snapshot is loaded and emitted on a background task.
  void emitShellUpdatedForSessionWithSource(const std::string& sessionID, const std::string& source);
  // Runs until the stop signal: one heartbeat per second. `armed` runs once the
  // first tick is scheduled.
  void emitHeartbeat(const std::function<void()>& armed = {});
  void emitStartupBootstrap();
  BootstrapState LoadBootstrap();
  // The page's own load: answered by the start-up's whole load when nothing has
  // changed since that load began, else loaded afresh.
  BootstrapState pageLoadBootstrap();
  BootstrapState loadBootstrapWithOptions(const std::string& source, const BootstrapLoadScope& scope);
  // Session cards of kyn-core's list merged with the in-memory sessions.
  std::vector<SessionCard> exportSessionsLocked(const StateReadLock& lk,
                                                const std::vector<adapter::SessionSnapshot>& coreSessions) const
      KYN_REQUIRES_SHARED(lk);
  // The selected session's transcript: memory first, else kyn-core. Takes the read lock.
  std::vector<ChatMessage> bootstrapMessages(const Id& sessionID, const std::string& workspace,
                                             const adapter::RuntimeSnapshot& snapshot);
  // The local workspace cards and the bridge mode; `defaultWorkspace` is what
  // ensureDefaultWorkspaceAvailable gave.
  std::pair<std::vector<WorkspaceCard>, std::string> loadWorkspacesFromSnapshot(
      const adapter::RuntimeSnapshot& snapshot, const std::string& defaultWorkspace);
  std::vector<WorkspaceCard> loadRemoteWorkspaces(const std::string& activeWorkspace);
  std::optional<RemoteRepoState> currentRemoteRepoState();
  std::vector<WorktreeCard> loadWorktrees();
  std::string gitBranchReadOnly(const std::string& workspace);
  // The settings page model as far as the snapshot needs it; the settings feature
  // fills the rest.
  GUISettingsState loadSettings(const std::string& workspace, const std::vector<WorkspaceCard>& cards,
                                const std::string& executionMode, const std::string& reasoningLevel,
                                const WindowSnapshot& window);
  std::vector<ModelCard> loadModels();
  // The catalogue and its message: empty from kyn-core, "模型目录数据不可用。" on fallback.
  std::pair<ModelCatalogState, std::string> loadModelCatalog();
  void logModelCatalogDegradation(const std::string& reason, const Error* err);
  // One "核心初始化失败" notice for the message while it is among the kept notices.
  void recordModelCatalogFallbackNotification(const std::string& message);
  std::string loadReasoningLevel();
  // Fills the empty store from kyn-core once, at construction.
  void bootstrapSessions();
  void ensureWorkspaceAndSession();
  void ensureWorkspaceAndSessionWithSnapshotAndLast(const adapter::RuntimeSnapshot& snapshot,
                                                    const std::string& lastWorkspace,
                                                    const std::string& defaultWorkspace);
  // True the first time only.
  bool markBootstrapHydrated();
  bool shouldPreferLocalCurrentSessionLocked(const StateReadLock& lk, const Id& sessionID) const
      KYN_REQUIRES_SHARED(lk);
  // The full snapshot showing `sessionID` as current; the store is not changed.
  BootstrapState bootstrapForSessionWithSource(const std::string& sessionID, const std::string& source);
  // From memory alone, without any kyn-core call.
  BootstrapState localBootstrapForSession(const Id& sessionID);
  // Told by the link whether kyn-core answers: a load asked for while it does not
  // runs at once instead of after the one it holds up.
  void coreLinkChanged(bool answering);
  // The newest whole snapshot loaded; null before the first.
  std::shared_ptr<const BootstrapState> newestWholeLoad();

  bootstrapDeferredPart loadDeferredState(const BootstrapLoadScope& scope, const std::string& bridgeMode,
                                          const std::string& catalogMessage, const adapter::RuntimeSnapshot& snapshot,
                                          const WindowSnapshot& window);
  bootstrapLocalPart loadLocalBootstrapState(const adapter::RuntimeSnapshot& snapshot);
  // The workspace and session the snapshot shows.
  std::pair<std::string, std::string> resolveBootstrapSelection(const std::string& defaultWorkspace,
                                                                const std::vector<WorkspaceCard>& cards,
                                                                const bootstrapLocalPart& local,
                                                                const adapter::RuntimeSnapshot& snapshot);

 private:
  AppContext& ctx_;
  SnapshotServiceDeps deps_;

  // One load as the loader's steps give it, numbered `revision` (taken from
  // `revisions_` just before its reads begin). A whole load given `immediate` hands it
  // what an immediate load would give before it reads the deferred parts.
  BootstrapState buildBootstrap(const std::string& source, const BootstrapLoadScope& scope, int64_t revision,
                                const std::function<void(const BootstrapState&)>& immediate = {});
  // Runs `build` as the whole load (loading_ already taken) and publishes it.
  void runWholeLoad(const std::function<BootstrapState()>& build);
  // The start-up's whole load, once, when no change was told since it began.
  std::shared_ptr<const BootstrapState> startupLoadIfUnchanged();
  // `full` showing `sessionID` as current, from the session held in memory.
  BootstrapState overlaySession(BootstrapState full, const Id& sessionID);
  void runShellUpdates();
  // A whole load numbered after `after`: the newest when there is one, the one running, or a new one.
  BootstrapState loadWholeAfter(const std::string& source, const BootstrapLoadScope& scope, int64_t after);
  // Sends unless a state whose reads began later has gone out already.
  void emitNewest(const Emitter& e, const BootstrapState& s);

  // Numbers every load in the order its reads begin: the page keeps the highest, the
  // emitter sends nothing lower than it sent, and a caller of a whole load is served
  // by the first one numbered after its call.
  std::atomic<int64_t> revisions_{0};

  // Whole loads run one at a time: one asked for while another runs waits for the
  // next, which then serves every caller that came meanwhile.
  Mutex loadMu_;
  std::condition_variable loadCv_;
  bool loading_ KYN_GUARDED_BY(loadMu_) = false;
  std::atomic<bool> coreAnswering_{true};
  std::shared_ptr<const BootstrapState> lastLoad_ KYN_GUARDED_BY(loadMu_);  // the newest whole load
  // Changes told (shell updates asked for, kyn-core's link moving): a load begun before
  // the last of them may be out of date.
  std::atomic<uint64_t> changes_{0};
  int64_t startupRevision_ KYN_GUARDED_BY(loadMu_) = 0;  // 0 while no start-up whole load
  uint64_t changesAtStartup_ KYN_GUARDED_BY(loadMu_) = 0;
  bool startupShared_ KYN_GUARDED_BY(loadMu_) = false;

  // Shell updates asked for and not yet loaded; one worker at a time serves them all.
  struct shellRequest {
    std::string sessionID;
    std::string source;
  };
  Mutex shellMu_;
  std::vector<shellRequest> shellPending_ KYN_GUARDED_BY(shellMu_);
  Emitter shellEmitter_ KYN_GUARDED_BY(shellMu_);
  bool shellWorking_ KYN_GUARDED_BY(shellMu_) = false;

  Mutex emitMu_;
  int64_t emittedRevision_ KYN_GUARDED_BY(emitMu_) = 0;
};

}  // namespace kyn::app
