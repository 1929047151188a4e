#pragma once
// BridgeService: the one object the front end calls. The application state lives in
// its StateStore; each feature's methods live in bridge_<feature>.cpp. Methods ending
// in `Locked` take the state lock's token and never call kyn-core; `ReadOnly`
// methods only read; `RPC` methods call kyn-core and must not be called under the lock.

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "adapter/gateway.h"
#include "adapter/stdio_client.h"
#include "app/attachment_service.h"
#include "app/background_tasks.h"
#include "app/bootstrap_state.h"
#include "app/buildinfo.h"
#include "app/chat_service.h"
#include "app/conversation_event_context.h"
#include "app/conversation_records.h"
#include "app/desktop.h"
#include "app/diagnostics_metrics.h"
#include "app/egress.h"
#include "app/external_apps.h"
#include "app/feedback.h"
#include "app/host_dedupe.h"
#include "app/ordered_emit_queue.h"
#include "app/session/session_save_plan.h"
#include "app/session_rekey.h"
#include "app/state/state_store.h"
#include "app/system_export.h"
#include "app/system_service.h"
#include "app/turn_watchdog.h"
#include "app/wait_group.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "coreapi/approvals.h"
#include "coreapi/tools.h"
#include "i18n/i18n.h"

namespace kyn::app {

namespace automation {
struct AutomationFeature;
}

// --- kyn-core start -------------------------------------------------------------------

struct BridgeServiceOptions {
  std::string LogFile;
  std::string StartupWorkspace;
  std::string RuntimeGatewayMode;
  std::string AppServerPath;
  std::string CorePath;
  std::string CoreManifest;
  std::vector<std::string> AppServerArgs;
  std::chrono::milliseconds StartTimeout{0};
};

inline constexpr std::chrono::milliseconds kDefaultBridgeStartTimeout{5000};
inline constexpr const char* kGatewayModeRustStdio = "rust-stdio";
inline constexpr const char* kGatewayModeLegacy = "legacy";

BridgeServiceOptions defaultBridgeServiceOptions(std::string_view logFile, std::string_view startupWorkspace);
BridgeServiceOptions normalizeBridgeServiceOptions(BridgeServiceOptions options);
std::vector<std::string> splitBridgeRuntimeGatewayArgs(std::string_view text);
std::chrono::milliseconds bridgeRuntimeGatewayStartTimeoutFromEnv();

struct GatewayModeChoice {
  std::string mode;
  std::optional<Error> error;
};
GatewayModeChoice normalizeBridgeRuntimeGatewayMode(std::string_view value);

std::string bridgeRuntimeGatewayCoreBinDir();
std::string firstExistingBridgeCoreBinDir(const std::vector<std::string>& candidates);
adapter::StdioClientOptions buildBridgeStdioClientOptions(const BridgeServiceOptions& options,
                                                          const std::string& coreBinDir);
std::string bridgeCoreStoreDir();
bool bridgeAllowDevPlaceholder();
// The running executable's path; tests may substitute it (nullptr restores the default).
void setBridgeExecutablePathFunc(std::function<Result<std::string>()> fn);
// The folder used as workspace when no project is open; empty until settings provide one.
void setBridgeNoProjectWorkspaceFunc(std::function<std::string()> fn);

// What starting kyn-core gave: the gateway and its close operation, or an error. The
// resolved executable is reported in both cases.
struct BridgeGatewayStart {
  std::shared_ptr<adapter::bridgeRuntimeGateway> gateway;
  std::function<Status()> close;
  adapter::StdioResolvedBinary resolved;
  std::optional<Error> error;
};
using BridgeGatewayStarter =
    std::function<BridgeGatewayStart(const Context& ctx, const adapter::StdioClientOptions& options)>;
BridgeGatewayStart startBridgeStdioGatewayProcess(const Context& ctx, const adapter::StdioClientOptions& options);

// A background context without deadline for kyn-core calls; callers add their limits.
Context coreCtx();

// --- Construction seams -----------------------------------------------------------------

struct BridgeServiceDeps {
  Clock* clock = nullptr;        // null: the real clock
  BridgeGatewayStarter starter;  // empty: startBridgeStdioGatewayProcess
  // How long Close waits for turn runners before it logs and goes on.
  std::chrono::milliseconds turnRunnerWait{std::chrono::seconds(10)};
};

class BridgeService;

// What the account service caches of the signed-in account's appearance.
struct AccountAppearance {
  std::string Scope;  // lower-case hex SHA-256 naming the account; empty: nobody signed in
  std::string Language;
  std::string Theme;
  std::string DiffTheme;
};

// --- Sub-services: each holds only its bridge; their state lives in BridgeService. ---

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
  std::vector<AutomationRunCard> automationRuns;
  BashState bash;
  TerminalState terminal;
  bool preferLocal = false;
};

// Snapshot loading (bridge_bootstrap.cpp).
class StateProjectionService {
 public:
  explicit StateProjectionService(BridgeService* bridge) : bridge(bridge) {}
  // Never fails: every kyn-core read has a fallback value.
  BootstrapState LoadBootstrap(const std::string& source, const BootstrapLoadScope& scope);
  bootstrapDeferredPart loadDeferredState(const BootstrapLoadScope& scope, const std::string& bridgeMode,
                                          const std::string& catalogMessage, const adapter::RuntimeSnapshot& snapshot,
                                          const WindowSnapshot& window);
  bootstrapLocalPart loadLocalBootstrapState(const adapter::RuntimeSnapshot& snapshot);
  // The workspace and session the snapshot shows.
  std::pair<std::string, std::string> resolveBootstrapSelection(const std::string& defaultWorkspace,
                                                                const std::vector<WorkspaceCard>& cards,
                                                                const bootstrapLocalPart& local,
                                                                const adapter::RuntimeSnapshot& snapshot);
  BridgeService* bridge;
};

class SettingsService {
 public:
  explicit SettingsService(BridgeService* bridge) : bridge(bridge) {}
  BootstrapState SetTheme(const std::string& theme);
  Result<BootstrapState> ToggleFastMode();
  BridgeService* bridge;
};

std::shared_ptr<StateProjectionService> NewStateProjectionService(BridgeService* bridge);
std::shared_ptr<SettingsService> NewSettingsService(BridgeService* bridge);

// --- Session and turn operations (bridge_session_ops.cpp) ---------------------------
// A started or resumed turn. Interrupt is set only when a gateway and a turn id exist.
struct conversationTurnHandle {
  adapter::EventQueue Events;
  std::string TurnID;
  std::string SessionID;  // the session in use after resolution, creation or re-keying
  std::function<Status(const Context&)> Interrupt;
};
conversationTurnHandle conversationGatewayTurnHandle(const std::shared_ptr<adapter::bridgeRuntimeGateway>& gateway,
                                                     const std::string& sessionID, adapter::EventQueue events,
                                                     const std::string& turnID);
std::vector<adapter::SessionMeta> sessionMetasFromCoreAPI(const std::vector<coreapi::Session>& sessions);
// Trimmed paths of the "image" attachments (any letter case), empty and repeated ones dropped.
std::vector<std::string> imagePathsFromRuntimeAttachments(const std::vector<adapter::Attachment>& attachments);
// --- Session store (bridge_sessions.cpp)
// The not-found error of session lookups, "file does not exist"; errors::Is finds it.
const Error& errSessionNotFound();
// --- Workspace operations (bridge_workspace_ops.cpp)
// kyn-core's way of saying it has no remote-workspace support.
bool isUnsupportedCoreOp(const Error* err);

// Front-end event names.
inline constexpr const char* kEventHeartbeat = "kyn:bridge:heartbeat";
inline constexpr const char* kEventShellUpdated = "kyn:bridge:shell-updated";
inline constexpr const char* kEventConversationDelta = "kyn:bridge:conversation-delta";
inline constexpr const char* kEventUsageUpdated = "kyn:bridge:usage-updated";
inline constexpr const char* kEventBrowserEvent = "kyn:bridge:browser-event";
inline constexpr const char* kEventBrowserHost = "kyn:bridge:browser-host";
inline constexpr const char* kEventDesktopAI = "kyn:bridge:desktop-ai";
inline constexpr const char* kEventDesktopControl = "kyn:bridge:desktop-control";
inline constexpr const char* kEventTerminalOutput = "kyn:bridge:terminal-output";
inline constexpr const char* kEventUpdateDownload = "kyn:bridge:update-download";
inline constexpr const char* kEventComposerFilesDropped = "kyn:composer:files-dropped";
inline constexpr const char* kEventPluginMarketOpen = "kyn:plugin-market-open";

inline constexpr const char* kSourceRPC = "rpc";
inline constexpr const char* kSourceRuntime = "event.runtime";
inline constexpr const char* kSourceStartupInitial = "event.startup.initial";
inline constexpr const char* kSourceStartupRetry1 = "event.startup.retry.1";
inline constexpr const char* kSourceStartupRetry2 = "event.startup.retry.2";

using Emitter = std::function<void(const std::string& name, const Json& payload)>;

class BridgeService {
 public:
  BridgeService(std::string logFile, std::string startupWorkspace, BridgeServiceDeps deps);
  ~BridgeService();
  BridgeService(const BridgeService&) = delete;
  BridgeService& operator=(const BridgeService&) = delete;

  // --- Lifecycle (bridge_service.cpp) -------------------------------------------------
  // Once the desktop exists: background work and the start-up snapshots.
  void Attach(Desktop* app);
  // Stops the background work in order; a second call closes nothing twice.
  void Close();
  Clock& clock() const { return *clock_; }
  // The settings feature reports stay-in-tray changes here, outside the state lock.
  void SetStayInTrayChangedListener(std::function<void(bool)> listener);
  void notifyStayInTrayChanged(bool enabled);
  Context stopSignal() const { return stopCh; }
  // Work that need not finish before a bound call answers; Close joins it.
  void spawnBackground(std::function<void()> fn) { tasks_.Spawn(std::move(fn)); }

  // --- kyn-core gateway (bridge_runtime_gateway.cpp) ------------------------------------
  void configureRuntimeGateway(const BridgeServiceOptions& options);
  void notifyRuntimeGatewayFallback();
  ResourceCheck runtimeGatewayResourceCheck() const;
  std::shared_ptr<adapter::bridgeRuntimeGateway> runtimeGatewayValue() const;
  std::string runtimeGatewayModeValue() const;
  std::string runtimeGatewayStartErrorValue() const;
  std::string runtimeGatewayCoreBinDirValue() const;
  adapter::StdioResolvedBinary runtimeGatewayResolvedBinaryValue() const;
  void tryCoreRPC(const std::string& domain, const std::string& workspace, const std::string& sessionID,
                  const std::function<Status()>& operation);
  void warnCoreRPCWriteFailure(const std::string& domain, const std::string& workspace, const std::string& sessionID,
                               const Error* err);

  // --- Session state (bridge_state.cpp) -------------------------------------------------
  std::string activeWorkspaceValue() const;
  std::string currentSessionValue() const;
  // "rust-stdio"/"legacy" with a running gateway, else "unavailable".
  std::string bridgeMode() const;
  void pushNotificationLocked(StateWriteLock& lk, const std::string& title, const std::string& message,
                              const std::string& tone);
  std::vector<ResourceCheck> resourceChecks() const;
  WindowSnapshot captureWindowSnapshot() const;

  // --- Front-end events (bridge_emitter.cpp) -------------------------------------------
  // Replaces delivery to the desktop (tests, tools); set before Attach.
  void setEmitEventHook(Emitter hook);
  Emitter currentEmitter() const;
  void emitConversationDelta(const Json& payload);
  void emitTurnUsage(const Json& payload);
  void emitBrowserEvent(const Json& payload);
  void emitHostState(const Json& state);
  void emitDesktopAI(const Json& state);
  void emitTerminalOutput(const std::string& sessionID, const std::string& data);
  void emitUpdateDownloadState(const Json& state);
  // Returns at once; the snapshot is loaded and emitted on a background task.
  void emitShellUpdatedForSessionWithSource(const std::string& sessionID, const std::string& source);
  // Runs until the stop signal: one heartbeat per second. `armed` runs once the
  // first tick is scheduled.
  void emitHeartbeat(const std::function<void()>& armed = {});
  void emitStartupBootstrap();

  // --- Bound facade (bridge_facade.cpp) ---------------------------------------------------
  BootstrapState LoadBootstrap();
  BootstrapState loadBootstrapWithOptions(const std::string& source, const BootstrapLoadScope& scope);
  BootstrapState SetTheme(const std::string& theme);
  Result<BootstrapState> ToggleFastMode();
  void HandleComposerFilesDropped(const WindowDropEvent* event);
  std::shared_ptr<StateProjectionService> stateProjection();
  std::shared_ptr<SettingsService> settingsService();

  // Where dropped files go besides the composer; features install their handlers.
  struct DropHandlers {
    std::function<void(const std::vector<std::string>& paths)> browserFilesDropped;
    std::function<Status(const std::vector<std::string>& paths)> importThemeSkins;
  };
  void setDropHandlers(DropHandlers handlers);

  // --- Shell identity and language (bridge_shell.cpp) ---------------------------------
  BuildMetadata GetBuildInfo() const;
  // The signed-in account's cached appearance; all empty when nobody is signed in.
  AccountAppearance accountAppearance() const;
  // "zh" or "en", asked afresh on every call; takes no lock of the service. Under the
  // state lock the last answer stands.
  std::string guiLanguage() const;
  template <class... Args>
  std::string t(std::string_view key, const Args&... args) const {
    return i18n::T(key, guiLanguage(), args...);
  }
  // A folder chooser for one of the five storage folders; nothing is stored.
  Result<FileDialogResult> ChooseStorageDirectory(const std::string& key);

  // --- Session store (bridge_sessions.cpp) ---------------------------------------------
  // Records are shared: operations change them in place under the state lock.
  // kyn-core is never called with the lock held: lookups and commits take it, the
  // calls in between run without it. Functions without `Locked` take no lock of the
  // caller's and may call kyn-core.
  using sessionRef = std::shared_ptr<conv::sessionState>;
  // None for a blank id or an id without a record.
  sessionRef ensureSessionByIDLocked(const StateReadLock& lk, const std::string& id) const;
  // The shared not-found error ("file does not exist") for a blank or unknown id.
  Status withSessionLocked(StateWriteLock& lk, const std::string& id,
                           const std::function<Status(conv::sessionState&)>& action);
  // The current, kyn-core's current, the latest or a new session of the workspace
  // (blank: the active one). A null record with no error when there is no workspace.
  Result<sessionRef> ensureActiveSessionWithError(const std::string& workspace);
  // The newest record in memory for the workspace (blank: any).
  sessionRef latestLocalSessionLocked(const StateReadLock& lk, const std::string& workspace) const;
  // The newest in memory, else kyn-core's newest restored.
  sessionRef latestSessionForWorkspace(const std::string& workspace);
  // Creates in kyn-core, restores or makes the record, makes it current. `noticeMode`
  // ("notify"/"silent") has no effect on the store.
  Result<sessionRef> createWorkspaceSession(const std::string& workspace, const std::string& title,
                                            const std::string& noticeMode);

  // Saves. A save is planned under the lock (the transcript and title as they are
  // then, and its place in the session's line) and run without it: the session's
  // earlier saves first, then the whole transcript, a re-key when kyn-core answers
  // with another id, set-current and rename. Any failure leaves Persisted false.
  SessionSavePlanPtr planSessionSaveLocked(StateWriteLock& lk, const sessionRef& record);
  Status runSessionSave(const SessionSavePlanPtr& plan);
  // As runSessionSave, and a "danger" notice titled `title` on failure.
  Status runSessionSaveOrNotify(const SessionSavePlanPtr& plan, const std::string& title);
  // Plans and runs at once; the caller holds no lock.
  Status persistSession(const sessionRef& record);
  // Saves once the caller's lock is released; a failure is only logged as `logEvent`.
  void persistSessionAfterLocked(StateWriteLock& lk, const sessionRef& record, const char* logEvent);
  // Saves planned and not yet finished, across all sessions.
  size_t pendingSessionSaves() const { return sessionSaves_.Pending(); }
  // The id kyn-core saved the session under. Takes no lock.
  Result<std::string> saveWorkspaceSessionMessagesForSession(const std::string& workspace, const std::string& sessionID,
                                                             const std::vector<adapter::SessionMessage>& messages);
  void rekeySessionLocked(StateWriteLock& lk, const std::string& oldID, const std::string& newID,
                          const sessionRef& record);
  // The record of the workspace (blank: any), else restored from kyn-core.
  sessionRef findOrRestoreSession(const std::string& workspace, const std::string& sessionID);
  sessionRef restoreRuntimeSession(const std::string& sessionID, const std::string& workspace);
  sessionRef restoreCurrentRuntimeSession(const std::string& workspace);
  struct restoredSessions {
    std::string currentID;  // kyn-core's current, else the first listed
    bool listed = false;    // kyn-core listed at least one session
  };
  restoredSessions restoreSessionsFromRuntime(const std::string& workspace);
  sessionRef restoreRuntimeSessionFromMeta(const std::string& workspace, const adapter::SessionMeta& meta);
  // A known record that may serve `workspace` (adopting it when it has none); `known`
  // tells a record of another workspace from no record.
  sessionRef adoptKnownSessionLocked(StateWriteLock& lk, const std::string& id, const std::string& workspace,
                                     bool& known);
  // The screen-recording permission requests kyn-core holds open for a restored
  // session's transcript; asked only when the transcript involves recording.
  std::vector<coreapi::PendingApprovalItem> pendingRecordingApprovals(const conv::sessionState& record);
  // Rebuilds their cards and returns the approval ids still pending.
  std::set<std::string> addRecordingPermissionPromptsLocked(StateWriteLock& lk, const sessionRef& record,
                                                            const std::vector<coreapi::PendingApprovalItem>& pending);
  // Drops the session's prompt cards (permission requests excepted) and, after the
  // lock, cancels its pending approvals in kyn-core.
  void cancelPendingApprovalsForSessionLocked(StateWriteLock& lk, const std::string& sessionID);
  // Empty sessions go from kyn-core after the lock, and from memory if still empty.
  void pruneEmptySessionsLocked(StateWriteLock& lk);
  int64_t pendingPromptCountLocked(const StateReadLock& lk, const std::string& sessionID) const;
  bool sessionPlanMode(const std::string& sessionID) const;
  void setSessionPlanMode(const std::string& sessionID, bool on);
  // Writes the workspace selection file; a failure is only logged.
  void persistWorkspaceAndSession(const std::string& workspace, const std::string& sessionID);

  // --- Core-call helpers (bridge_core_calls.cpp; templates in bridge_core_calls.h) -------
  // Gateway present and no start error recorded.
  bool coreReady() const;
  // One warning notice per feature key until clearDegraded; take the state lock themselves.
  void notifyDegraded(const std::string& key, const std::string& title, const std::string& message);
  void clearDegraded(const std::string& key);

  // --- Session and turn operations (bridge_session_ops.cpp) ---------------------------
  // Turn start: one re-establish-and-retry unless kyn-core rejected it with -32602.
  Result<conversationTurnHandle> startConversationTurnRPC(const Context& ctx, const std::string& sessionID,
                                                          const std::string& input, const std::string& turnID,
                                                          const std::vector<adapter::Attachment>& attachments);
  Result<conversationTurnHandle> startResumeConversationTurnRPC(const Context& ctx, const std::string& sessionID,
                                                                const std::string& turnID);
  Result<adapter::TurnStream> callStartTurnStreamRPC(const Context& ctx, const std::string& sessionID,
                                                     const std::string& input, const std::string& turnID,
                                                     const std::vector<adapter::Attachment>& attachments,
                                                     const std::vector<std::string>& imagePaths);
  // Session id or empty; never fails.
  std::string resolveOrCreateSessionRPC();
  std::string ensureSessionForTurnRPC(const std::string& sessionID);
  Result<std::vector<adapter::SessionMeta>> listWorkspaceSessionsReadOnly(const std::string& workspace);
  Status resumeWorkspaceSessionRPC(const std::string& workspace, const std::string& sessionID);
  Result<adapter::SessionMeta> createWorkspaceSessionRPC(const std::string& workspace, const std::string& title,
                                                         const std::vector<adapter::SessionMessage>& messages);
  Result<std::string> saveWorkspaceSessionMessagesRPC(const std::string& workspace, const std::string& sessionID,
                                                      const std::vector<adapter::SessionMessage>& messages);
  Status renameWorkspaceSessionRPC(const std::string& workspace, const std::string& sessionID,
                                   const std::string& title);
  Status deleteWorkspaceSessionRPC(const std::string& workspace, const std::string& sessionID);
  Status archiveSessionRPC(const std::string& sessionID, bool archived);
  Result<std::vector<adapter::SessionMessage>> loadWorkspaceSessionMessagesReadOnly(const std::string& workspace,
                                                                                    const std::string& sessionID);
  std::vector<SessionCard> loadArchivedSessionCardsReadOnly();
  adapter::RuntimeSnapshot runtimeSnapshotReadOnly();
  std::string currentSessionIDForWorkspaceReadOnly(const std::string& workspace);
  std::string workspaceForSessionFromSnapshotReadOnly(const std::string& sessionID,
                                                      const adapter::RuntimeSnapshot& snapshot);
  std::string resolveSessionWorkspaceReadOnly(const std::string& sessionID);
  std::string configPathReadOnly();
  std::string coreConfigPathReadOnly();
  // Approvals of a session, as the store needs them when it cancels.
  Result<coreapi::PendingApprovalList> listPendingApprovalsRPC(const std::string& sessionID);
  Status respondApprovalDecisionRPC(const std::string& approvalID, const std::string& decision);
  // The "use_memory" flag sent with every turn start.
  bool useMemoryInjectionReadOnly();

  // --- Workspace operations (bridge_workspace_ops.cpp) --------------------------------
  // "workspace/use", else add and use again; the joined errors when both uses fail.
  Status activateWorkspaceRPC(const std::string& workspace);
  Status useWorkspaceRPC(const std::string& workspace);
  Status addWorkspaceRPC(const std::string& workspace);
  // Foreground exactly when `scope` is "foreground".
  Status rememberWorkspaceRPC(const std::string& workspace, const std::string& scope);
  Status setWorkspaceCurrentSessionRPC(const std::string& workspace, const std::string& sessionID);
  Status trustWorkspaceRPC(const std::string& workspace);
  Status removeWorkspaceRPC(const std::string& workspace);
  std::string defaultWorkspacePathReadOnly();
  std::string lastWorkspacePathReadOnly();
  std::vector<adapter::Worktree> worktreesReadOnly();
  Result<adapter::Worktree> createWorktreeRPC(const std::string& name);
  Status removeWorktreeRPC(const std::string& path, bool force);
  std::vector<adapter::RemoteWorkspace> listRemoteWorkspacesReadOnly();
  // kyn-core's state and whether there is a current remote repository.
  std::pair<adapter::RemoteRepoState, bool> currentRemoteRepoReadOnly();
  Result<adapter::RemoteWorkspace> openRemoteWorkspaceRPC(const std::string& idOrPath);
  Status forgetRemoteWorkspaceRPC(const std::string& idOrPath);
  Status clearRemoteWorkspaceCacheRPC(const std::string& idOrPath);

  // --- System service, diagnostics, feedback, network window (bridge_system.cpp) -------
  std::shared_ptr<SystemService> systemService();
  Result<FileDialogResult> OpenWorkspaceDialog();
  Result<FileDialogResult> ChooseLogDirectory();
  Result<FileDialogResult> ChooseNoProjectWorkspaceDirectory();
  Result<ExportResult> SaveZipFileDialog(const std::string& defaultName, const std::vector<ZipEntry>& entries);
  Result<ExportResult> SaveTextFileDialog(const std::string& defaultName, const std::string& content);
  Result<ExportResult> ExportDiagnosticsBundle();
  Status OpenLogDirectory();
  Status RevealInFileManager(const std::string& path);
  Status OpenInExternalApp(const std::string& appID, const std::string& path);
  Status OpenFileInExternalApp(const std::string& appID, const std::string& path, int64_t line);
  std::vector<ExternalAppInfo> ListExternalApps();
  std::string ReadClipboardText();
  BootstrapState WriteClipboardText(const std::string& text);
  RuntimeStatus GetStatus();
  SessionStats GetStats();
  BridgeProbe ProbeInvoke(const std::string& prompt);
  // The clipboard through the desktop; false when there is none or it failed.
  std::pair<std::string, bool> readClipboardText();
  bool writeClipboardText(const std::string& text);
  // Never fails: parts kyn-core cannot give stay empty.
  DiagnosticsState loadDiagnostics();
  std::string buildDiagnosticsReport();
  app::AppResourceMetrics AppResourceMetrics();
  FeedbackResult SubmitFeedback(const FeedbackSubmission& submission);
  FeedbackAttachmentUploadResult UploadFeedbackAttachment(const FeedbackAttachmentUpload& upload);
  Status OpenExternalURL(const std::string& address);
  // Direct, or through the update proxy of the settings.
  Result<EgressTransport> egressTransport();
  Result<bool> OpenNetworkInspectWindow();
  Result<coreapi::NetworkListResult> NetworkInspect(int64_t limit);
  Result<int64_t> NetworkClear();
  std::shared_ptr<SystemService> systemSvc;  // under subServicesMu

  // --- Conversation: send, turn runner, event dispatch, cancel, rollback, session commands
  //     (bridge_chat_send.cpp, bridge_turn_runner.cpp, bridge_event_dispatch.cpp,
  //      bridge_turn_cancel.cpp, bridge_rollback.cpp, bridge_session_commands.cpp) ---------------
  // Bound methods: each forwards to the ChatService method of the same name.
  Result<BootstrapState> SendChat(const std::string& sessionID, const std::string& workspacePath,
                                  const std::string& text, const std::vector<std::string>& attachmentPaths);
  Result<BootstrapState> SendChatWithReasoning(const std::string& sessionID, const std::string& workspacePath,
                                               const std::string& text, const std::vector<std::string>& attachmentPaths,
                                               const std::string& reasoningLevel);
  Result<BootstrapState> ResumeFailedTurn(const std::string& sessionID);
  Result<BootstrapState> CancelSession(const std::string& sessionID);
  Result<BootstrapState> RollbackChatTurn(const std::string& sessionID, const std::string& messageID);
  Result<BootstrapState> CreateSession(const std::string& workspacePath);
  Result<BootstrapState> EnsureWorkspaceSession(const std::string& workspacePath);
  Result<BootstrapState> SelectSession(const std::string& workspacePath, const std::string& sessionID);
  Result<BootstrapState> RenameSession(const std::string& sessionID, const std::string& title);
  Result<BootstrapState> DeleteSession(const std::string& workspacePath, const std::string& sessionID);
  Result<BootstrapState> ArchiveSession(const std::string& sessionID, bool archived);
  Result<BootstrapState> ArchiveWorkspaceSessions(const std::string& workspacePath, bool archived);
  std::shared_ptr<ChatService> chatService();
  std::shared_ptr<AttachmentService> attachmentService();

  // Send: the user message and placeholder.
  std::string prepareOutgoingMessagesLocked(StateWriteLock& lk, conv::sessionState& session, const std::string& prompt,
                                            const std::vector<conv::AttachmentRef>& refs);
  std::string prepareResumeMessagesLocked(StateWriteLock& lk, conv::sessionState& session);
  void activateWorkspaceLocked(StateWriteLock& lk, const std::string& workspace, const std::string& sessionID);
  // Registers the running turn under the session's id and returns the token its
  // runner must get.
  Context registerRunningConversationLocked(StateWriteLock& lk, const std::string& sessionID,
                                            const std::string& assistantMessageID, const std::string& workspacePath);
  // Counts the runner in conversationWG and starts it on its own thread.
  void startConversationRunner(Context token, std::string sessionID, std::string assistantMessageID, std::string input,
                               std::vector<adapter::Attachment> attachments, bool resume);

  // Turn runner. `token` is the one registered for the turn.
  void runConversation(const Context& token, std::string sessionID, const std::string& assistantMessageID,
                       const std::string& input, const std::vector<adapter::Attachment>& attachments, bool resume);
  void attachRunningTurn(const std::string& sessionID, const std::string& assistantMessageID,
                         const conversationTurnHandle& handle);
  Result<conversationTurnHandle> invokeConversationTurnStream(const Context& ctx, const std::string& sessionID,
                                                              const std::string& input, const std::string& turnID,
                                                              const std::vector<adapter::Attachment>& attachments);
  Result<conversationTurnHandle> invokeConversationResumeStream(const Context& ctx, const std::string& sessionID,
                                                                const std::string& turnID);
  // Applies one event and returns the session id it was applied to (a save may
  // have re-keyed it); empty when the session is gone.
  std::string handleConversationStreamEvent(const conv::conversationEventTarget& target, const adapter::Event& event);
  // True when the watchdog ended the turn; false when the queue closed or `runner` ended.
  bool streamEventWithWatchdog(const adapter::EventQueue& events,
                               const std::function<void(const adapter::Event&)>& handler,
                               const std::function<void(const Error&)>& cancelWithCause,
                               const std::function<Status(const Context&)>& interrupt,
                               const std::function<bool()>& pendingPrompt, const Context& runner);
  void finishConversation(const std::string& sessionID, const std::string& assistantMessageID, const turnToken& token);
  // How the turn ended, recorded on the session; its saves run after the lock.
  void finishConversationLocked(StateWriteLock& lk, const std::shared_ptr<conv::sessionState>& session,
                                const std::string& id, const std::string& assistantMessageID, const turnToken& token);
  void dismissPendingPromptsLocked(StateWriteLock& lk, const std::string& sessionID);
  bool conversationCancelledLocked(const StateReadLock& lk, const std::string& sessionID,
                                   const std::string& assistantMessageID) const;

  // Event dispatch: (save, refresh).
  std::pair<bool, bool> handleConversationEventLocked(StateWriteLock& lk, const conv::conversationEventContext& ctx);
  void handleConversationStartedLocked(StateWriteLock& lk, const conv::conversationEventContext& ctx);
  void handleConversationRuntimeEventLocked(StateWriteLock& lk, const conv::conversationEventContext& ctx);
  void handleConversationItemCompletedLocked(StateWriteLock& lk, const conv::conversationEventContext& ctx);
  void handleConversationFailureLocked(StateWriteLock& lk, const conv::conversationEventContext& ctx);
  void handleConversationTextFinalLocked(StateWriteLock& lk, const conv::conversationEventContext& ctx);
  void handleConversationTurnCompletedLocked(StateWriteLock& lk, const conv::conversationEventContext& ctx);
  void handleConversationTokenUsageLocked(StateWriteLock& lk, const conv::conversationEventContext& ctx);
  void notifyRequestCompletedLocked(StateWriteLock& lk, const conv::sessionState* session);

  // Cancel: the running session to stop for a placeholder or blank id.
  std::shared_ptr<conv::sessionState> cancelFallbackSessionLocked(StateWriteLock& lk, const std::string& requested);
  // Rollback: an empty list sends nothing.
  Status applyRollbacksRPC(const std::string& workspace, const std::vector<conv::TurnRollback>& rollbacks);
  // While closing: keeps an open screen-recording permission prompt of this reply
  // with the session instead of ending the turn. True when it did.
  bool preserveRecordingPermissionOnShutdownLocked(StateWriteLock& lk,
                                                   const std::shared_ptr<conv::sessionState>& session,
                                                   const std::string& assistantMessageID);

  // Sandbox mode in kyn-core (bridge_sandbox_sync.cpp): the session's recorded mode,
  // else the default; re-applied once after each relaunch of kyn-core.
  std::string syncSandboxModeForSession(const std::string& workspace, const std::string& sessionID);
  std::string sessionSandboxModeReadOnly(const std::string& sessionID);
  void restoreSandboxAfterCoreRestart();

  std::shared_ptr<ChatService> chatSvc;              // under subServicesMu
  std::shared_ptr<AttachmentService> attachmentSvc;  // under subServicesMu
  // Idle limit of every turn; only tests shorten it.
  std::chrono::nanoseconds turnIdleLimit = kTurnIdleLimit;
  std::atomic<uint64_t> sandboxRestoreGen{0};  // kyn-core relaunch last re-applied

  // --- Chat items and prompts (bridge_item_deltas.cpp, bridge_approvals.cpp, bridge_prompts.cpp,
  //     bridge_message_status.cpp, bridge_recording_permission.cpp, bridge_chat_targets.cpp) -----
  // All of them run under the state lock. A null session does nothing.
  void setMessageStatusWithItemStateKey(conv::sessionState* session, const std::string& messageID,
                                        const std::string& key, const std::string& text, const std::string& level,
                                        const std::string& state, const std::string& itemState);
  void setMessageStatusWithItemState(conv::sessionState* session, const std::string& messageID, const std::string& text,
                                     const std::string& level, const std::string& state, const std::string& itemState);
  void setMessageStatus(conv::sessionState* session, const std::string& messageID, const std::string& text,
                        const std::string& level, const std::string& state);
  void beginMessageStatusWithKey(conv::sessionState* session, const std::string& messageID, const std::string& key,
                                 const std::string& text, const std::string& level);
  void completeAssistantMessage(conv::sessionState* session, const std::string& messageID);

  // Item events as conversation deltas, after the dispatcher applied them. Deltas are
  // queued: the caller never waits on the desktop, and they arrive in call order.
  void emitItemDeltaLocked(StateWriteLock& lk, const std::string& sessionID, const std::string& assistantMessageID,
                           const std::string& eventType, const conv::ChatMessage* message, const adapter::Event& event);
  void emitItemSnapshotLocked(StateWriteLock& lk, const std::string& sessionID, const std::string& assistantMessageID,
                              const conv::ThreadItem& item);
  void queueConversationDelta(const conv::ConversationDeltaPayload& payload);
  // Waits until every queued conversation delta has been delivered. Call without the state lock.
  void flushConversationDeltas();

  // Approval and question requests become prompt cards. The approval's pending review
  // comes with the context, read before the lock (pendingReviewForEvent).
  // The pending diff for an approval event, asked of kyn-core before the lock; empty
  // for other events, without kyn-core or on failure.
  adapter::PendingReview pendingReviewForEvent(const adapter::Event& event);
  void handleConversationApprovalLocked(StateWriteLock& lk, const conv::conversationEventContext& ctx);
  void handleConversationRequestUserInputLocked(StateWriteLock& lk, const conv::conversationEventContext& ctx);
  void handleRecordingPermissionSetupLocked(StateWriteLock& lk, const conv::conversationEventContext& ctx);
  std::optional<conv::ThreadItem> markItemApprovalLocked(StateWriteLock& lk, conv::sessionState* session,
                                                         const std::string& messageID, const std::string& itemID,
                                                         const std::string& toolName,
                                                         const conv::ItemApprovalState* approval);

  // Prompt settlement. `prompt` may point into `prompts`: it is copied before removal.
  // A null session is looked up by the card's session id.
  conv::sessionState* settlePromptLocked(StateWriteLock& lk, conv::sessionState* session,
                                         const conv::promptState* prompt, const std::string& text,
                                         const std::string& level, const std::string& messageState);
  conv::sessionState* settlePromptWithStateLocked(StateWriteLock& lk, conv::sessionState* session,
                                                  const conv::promptState* prompt, const std::string& text,
                                                  const std::string& level, const std::string& messageState,
                                                  const std::string& approvalState);
  void settleItemApprovalLocked(StateWriteLock& lk, conv::sessionState* session, const conv::promptState* prompt,
                                const std::string& approvalState);
  void settleSessionPromptsCancelledLocked(StateWriteLock& lk, conv::sessionState* session);
  void unsettlePromptLocked(StateWriteLock& lk, conv::sessionState* session, const conv::promptState* prompt);
  void unsettleItemApprovalLocked(StateWriteLock& lk, conv::sessionState* session, const conv::promptState* prompt);
  void emitPromptStatusDeltaLocked(StateWriteLock& lk, const conv::sessionState* session,
                                   const std::string& assistantMessageID, const std::string& statusKey);
  // (save, refresh) for a resolution event.
  std::pair<bool, bool> handleConversationResolutionLocked(StateWriteLock& lk,
                                                           const conv::conversationEventContext& ctx);
  // (text, level)
  std::pair<std::string, std::string> resolutionStatusTextAndLevel(const std::string& eventType) const;
  std::pair<std::string, std::string> pendingPromptStatusTextAndLevel(const conv::promptState& prompt) const;

  // Chat targets: the session a send or resume acts on, and the one an ensure selects.
  Result<sessionRef> resolveSendSession(const std::string& sessionID, const std::string& workspacePath);
  sessionRef ensureWorkspaceSession(const std::string& workspacePath, const std::string& sessionID);

  // Conversation deltas on their way to the desktop; has its own lock.
  orderedEmitQueue conversationDeltas;

  // --- Snapshot loading (bridge_bootstrap.cpp) ---------------------------------------
  // Session cards of kyn-core's list merged with the in-memory sessions.
  std::vector<SessionCard> exportSessionsLocked(const StateReadLock& lk,
                                                const std::vector<adapter::SessionSnapshot>& coreSessions) const;
  // The selected session's transcript: memory first, else kyn-core. Takes the read lock.
  std::vector<ChatMessage> bootstrapMessages(const std::string& sessionID, const std::string& workspace,
                                             const adapter::RuntimeSnapshot& snapshot);
  // The local workspace cards and the bridge mode.
  std::pair<std::vector<WorkspaceCard>, std::string> loadWorkspacesFromSnapshot(
      const adapter::RuntimeSnapshot& snapshot);
  std::pair<std::vector<WorkspaceCard>, std::string> loadWorkspaces();
  std::vector<WorkspaceCard> loadRemoteWorkspaces(const std::string& activeWorkspace);
  std::optional<RemoteRepoState> currentRemoteRepoState();
  std::vector<WorktreeCard> loadWorktrees();
  std::string gitBranchReadOnly(const std::string& workspace);
  // The settings page model as far as the snapshot needs it; the settings feature
  // fills the rest.
  GUISettingsState loadSettings(const std::string& workspace, const std::vector<WorkspaceCard>& cards,
                                const std::string& executionMode, const std::string& reasoningLevel,
                                const WindowSnapshot& window);

  // --- Model projection (bridge_model_projection.cpp) -----------------------------------
  std::vector<ModelCard> loadModels();
  // The catalogue and its message: empty from kyn-core, "模型目录数据不可用。" on fallback.
  std::pair<ModelCatalogState, std::string> loadModelCatalog();
  void logModelCatalogDegradation(const std::string& reason, const Error* err);
  // One "核心初始化失败" notice for the message while it is among the kept notices.
  void recordModelCatalogFallbackNotification(const std::string& message);
  std::string loadReasoningLevel();

  // --- Start-up selection and session snapshots (bridge_session_snapshots.cpp) ---------
  // Fills the empty store from kyn-core once, at construction.
  void bootstrapSessions();
  void ensureWorkspaceAndSession();
  void ensureWorkspaceAndSessionWithSnapshotAndLast(const adapter::RuntimeSnapshot& snapshot,
                                                    const std::string& lastWorkspace);
  // True the first time only.
  bool markBootstrapHydrated();
  bool shouldPreferLocalCurrentSessionLocked(const StateReadLock& lk, const std::string& sessionID) const;
  // The full snapshot showing `sessionID` as current; the store is not changed.
  BootstrapState bootstrapForSessionWithSource(const std::string& sessionID, const std::string& source);
  // From memory alone, without any kyn-core call.
  BootstrapState localBootstrapForSession(const std::string& sessionID);

  // --- Workspace selection and default workspace (bridge_workspace_selection.cpp) -------
  // "" when there is no configuration path (no gateway).
  std::string workspaceSelectionPath();
  // (last workspace, last session), trimmed; empty when unreadable.
  std::pair<std::string, std::string> persistedWorkspaceSelection();
  std::string persistedLastWorkspace();
  // kyn-core's default workspace, else the environment default.
  std::string defaultWorkspacePathCandidate();
  // Creates, remembers and (mode "foreground") activates the default workspace; the
  // path comes back also with an error.
  std::pair<std::string, Status> ensureDefaultWorkspaceReady(const std::string& mode);
  // Mode "background"; errors are only logged.
  std::string ensureDefaultWorkspaceAvailable();
  std::string resolveForegroundWorkspaceWithSnapshotAndLast(const std::string& preferred,
                                                            const adapter::RuntimeSnapshot& snapshot,
                                                            const std::string& lastWorkspace);

  // --- Composer queries (bridge_composer.cpp) -------------------------------------------
  // kyn-core's token estimate of `text` against the model's input limit, as it answered.
  Result<Json> ComposerInputBudget(const std::string& modelName, const std::string& text);
  Result<std::string> PredictNextUserMessage(const std::string& draft);

  // --- Answering prompts (bridge_resolve_prompt.cpp) ------------------------------------
  // Settles the card locally, saves, then answers kyn-core without the lock; a failed
  // answer puts the card back to pending.
  Result<BootstrapState> ResolvePrompt(const std::string& promptID, const std::string& token, const std::string& text);
  Status respondPromptRPC(const conv::promptState* prompt, const std::string& token, const std::string& text);

  // --- Fields --------------------------------------------------------------------------
  // Desktop: set by Attach, read from any thread.
  std::atomic<Desktop*> app{nullptr};
  std::mutex stayInTrayMu;
  std::function<void(bool)> stayInTrayListener;  // guarded by stayInTrayMu

  // kyn-core gateway: written by construction; read under gatewayMu.
  mutable std::mutex gatewayMu;
  std::shared_ptr<adapter::bridgeRuntimeGateway> runtimeGateway;
  std::string runtimeGatewayMode = kGatewayModeRustStdio;
  std::function<Status()> runtimeGatewayClose;  // emptied by the Close that uses it
  std::string runtimeGatewayCoreBinDir;
  adapter::StdioResolvedBinary runtimeGatewayResolvedBinary;
  std::string runtimeGatewayStartError;

  // Sub-services: filled at construction or first use, under subServicesMu.
  std::mutex subServicesMu;
  std::shared_ptr<StateProjectionService> stateProjectionSvc;
  std::shared_ptr<SettingsService> settingsSvc;
  // Templates, run cards, one-off commands and the scheduler; built at construction.
  std::shared_ptr<automation::AutomationFeature> automation;

  // Host commands from kyn-core.
  hostRequestDedupe hostCmdDedupe;

  // Identity of this run.
  std::string logFile;
  const std::string startupWorkspace;
  const Time startedAt;

  // Shutdown: the stop signal ends the background loops; conversationWG counts the
  // turn runners and recording-permission streams Close waits for.
  std::once_flag stopOnce;
  Context stopCh = Context::Background().WithCancel();
  WaitGroup conversationWG;

  // The application state; reached only through its Read/Write.
  StateStore& state() const { return store_; }

  // Replacement of event delivery; empty in normal operation.
  mutable std::mutex emitMu;
  Emitter emitEvent;

 private:
  mutable std::mutex languageMu_;
  mutable std::string lastLanguage_ = "zh";  // guiLanguage's last answer
  mutable StateStore store_;
  SaveQueue sessionSaves_;
  Clock* clock_;
  BridgeServiceDeps deps_;
  BackgroundTasks tasks_;
  DropHandlers dropHandlers_;  // guarded by subServicesMu
};

// "accept", "acceptForSession", "decline" or "cancel", exactly.
Result<std::string> approvalDecisionFromToken(const std::string& token);
// The answers document kyn-core takes as the reason of a question's answer.
Result<std::string> requestUserInputReasonJSON(const conv::promptState& prompt, const std::string& token,
                                               const std::string& text);

// Any kyn-core method with raw parameters; the result as kyn-core gave it.
Result<Json> gatewayRPC(const BridgeService* bridge, const std::string& method, const Json& params);

// Builds the options from the environment and constructs the service.
std::shared_ptr<BridgeService> NewBridgeService(std::string_view logFile, std::string_view startupWorkspace);
std::shared_ptr<BridgeService> NewBridgeServiceWithOptions(std::string_view logFile, std::string_view startupWorkspace,
                                                           BridgeServiceOptions options, BridgeServiceDeps deps = {});
// The constructor proper: starts kyn-core and restores what the landed features keep.
std::shared_ptr<BridgeService> newBridgeServiceWithDefaults(std::string_view logFile, std::string_view startupWorkspace,
                                                            const BridgeServiceOptions& options,
                                                            BridgeServiceDeps deps = {});

// Drop routing.
bool isBrowserDropTarget(const WindowDropContext& ctx);
bool isComposerDropTarget(const WindowDropContext& ctx);
std::vector<std::string> droppedThemeSkinPaths(const WindowDropEvent* event);
bool isThemeSkinDropPath(const std::string& path);
std::vector<std::string> compactPaths(const std::vector<std::string>& paths);

}  // namespace kyn::app
