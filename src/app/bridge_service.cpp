#include "app/bridge_service.h"

#include <filesystem>
#include <future>

#include "adapter/gateway.h"
#include "app/account/account_wiring.h"
#include "app/attachments/attachment_service.h"
#include "app/automation/feature.h"
#include "app/core/core_calls.h"
#include "app/core/path_names.h"
#include "app/core/path_text.h"
#include "app/services.h"
#include "app/skins/skins_wiring.h"
#include "app/terminal/terminal_service.h"
#include "app/workspace/workspace_tools.h"
#include "base/log.h"

namespace kyn::app {

namespace {

BrowserHostDeps browserHostDeps(AppContext& c, ChromeTabsService& chromeTabs) {
  BrowserHostDeps d;
  d.gateway = [&c] { return c.core().runtimeGatewayValue(); };
  d.emit = c.events().forwarder();
  d.pickUploadFile = [&c]() -> Result<std::string> {
    auto picked = c.attachments().OpenAttachmentDialog();
    if (!picked) return Fail(picked.error().Wrap("打开文件选择失败"));
    if (picked->Cancelled || !picked->Paths || picked->Paths->empty()) return std::string();
    return picked->Paths->front();
  };
  d.notifyDropFailed = [&c](const std::string& message) {
    c.core().notifyDegraded("browser-file-drop", c.t("notification.request_failed.title"), message);
  };
  d.previewRoots = [&c] { return c.attachments().workspacePreviewRoots(); };
  d.chromeTabs = [&chromeTabs](const Json& envelope) { chromeTabs.handleChromeTabsCommand(envelope); };
  d.dedupe = &chromeTabs.hostDedupe();
  d.clock = &c.clock();
  d.stop = c.stopSignal();
  return d;
}

// The session store's peers are built after it and asked only once the facade is whole.
SessionServiceDeps sessionDeps(AppContext& c) {
  SessionServiceDeps d;
  d.rememberWorkspace = [&c](const std::string& workspace, const std::string& scope) {
    return c.workspaces().rememberWorkspaceRPC(workspace, scope);
  };
  d.setWorkspaceCurrentSession = [&c](const std::string& workspace, const Id& sessionID) {
    return c.workspaces().setWorkspaceCurrentSessionRPC(workspace, sessionID);
  };
  d.persistWorkspaceSelection = [&c](const std::string& workspace, const Id& sessionID) {
    c.workspaces().persistWorkspaceAndSession(workspace, sessionID);
  };
  d.workspaceSandboxMode = [&c](const std::string& workspace) {
    auto loaded = c.settings().loadSettingsFor(workspace);
    return loaded ? loaded->Workspace.SandboxMode : std::string("workspace");
  };
  d.applySandboxMode = [&c](const std::string& workspace, const std::string& mode) {
    return c.settings().applySandboxModeSemantics(workspace, mode);
  };
  // Read fresh for each turn start: a change in settings applies to the next turn.
  d.useMemory = [&c] { return c.settings().useMemoryReadOnly(); };
  d.restorePermissionPrompts = [&c](StateWriteLock& lk, conv::sessionState& session,
                                    const std::vector<coreapi::PendingApprovalItem>& pending) KYN_REQUIRES(lk) {
    return c.conversation().recordingPermission().restoreRecordingPermissionPromptsLocked(lk, session, pending);
  };
  return d;
}

}  // namespace

BridgeService::BridgeService(std::string logFile, std::string startupWorkspace, BridgeServiceDeps deps)
    : ctx_(std::make_unique<AppContext>(std::move(logFile), std::move(startupWorkspace),
                                        deps.clock ? *deps.clock : Clock::Real())),
      deps_(std::move(deps)) {
  AppContext& c = *ctx_;
  // The snapshot is built below; the link moves only once kyn-core is configured.
  core_ = std::make_unique<CoreLink>(
      c, CoreLinkDeps{.linkChanged = [this](bool answering) { snapshots_->coreLinkChanged(answering); },
                      .coreEnvironment = recording::hostChildEnvironment});
  events_ = std::make_unique<EventHub>(c);
  shell_ = std::make_unique<ShellService>(c);
  sessions_ = std::make_unique<SessionService>(c, sessionDeps(c));
  workspaces_ = std::make_unique<WorkspaceService>(c);
  attachments_ = std::make_unique<AttachmentService>(c);
  conversation_ = std::make_unique<ConversationService>(
      c,
      ConversationServiceDeps{.sessions = *sessions_, .workspaces = *workspaces_, .core = *core_, .events = *events_});
  chat_ = std::make_unique<ChatService>(c);
  // The terminals are built later; the snapshot asks for them only once the facade is whole.
  snapshots_ = std::make_unique<SnapshotService>(
      c, SnapshotServiceDeps{.terminalState = [this] { return terminal_->terminalState(); }});
  settings_ = std::make_unique<SettingsService>(c);
  // Tells every view that the state changed: what a feature without the snapshot calls.
  auto shellUpdated = [s = snapshots_.get()] { s->emitShellUpdatedForSessionWithSource("", kSourceRuntime); };
  system_ = std::make_unique<SystemService>(c, SystemServiceDeps{.shellUpdated = shellUpdated});
  c.core_ = core_.get();
  c.events_ = events_.get();
  c.shell_ = shell_.get();
  c.sessions_ = sessions_.get();
  c.workspaces_ = workspaces_.get();
  c.attachments_ = attachments_.get();
  c.conversation_ = conversation_.get();
  c.chat_ = chat_.get();
  c.snapshots_ = snapshots_.get();
  c.settings_ = settings_.get();
  c.system_ = system_.get();
  c.language_ = [this] { return shell_->guiLanguage(); };

  TerminalServiceDeps terminal;
  terminal.output = [&c](const std::string& sessionID, const std::string& data) {
    c.events().emit(kEventTerminalOutput, {.sessionId = sessionID, .data = data});
  };
  terminal.shellUpdated = shellUpdated;
  // The active workspace, else kyn-core's foreground one, else its default one.
  terminal.workspace = [&c] {
    std::string folder = trimSpace(c.sessions().activeWorkspaceValue());
    if (folder.empty())
      folder = trimSpace(coreValueOrNil<std::string>(&c.core(), {}, [](adapter::bridgeRuntimeGateway& gw) {
        return gw.CoreResolveForegroundWorkspaceRPC(coreCtx(), "");
      }));
    if (folder.empty()) folder = c.workspaces().defaultWorkspacePathReadOnly();
    if (folder.empty()) folder = trimSpace(c.workspaces().ensureDefaultWorkspaceAvailable());
    return folder;
  };
  terminal.language = [&c] { return c.language(); };
  terminal.clock = &c.clock();
  terminal_ = std::make_unique<TerminalService>(std::move(terminal));
  capabilities_ = std::make_unique<CapabilityService>(c);
  goals_ = std::make_unique<GoalService>(c);
  stateSync_ = std::make_unique<StateSyncService>(c);
  plugins_ = std::make_unique<PluginService>(c);
  // A running team command ends with the stop channel; nothing else to close.
  teamBridge_ = std::make_unique<TeamBridgeService>(c);
  models_ = std::make_unique<ModelService>(c, ModelServiceDeps{.shellUpdated = shellUpdated});
  updates_ = newUpdateServiceFor(c);
  chromeTabs_ = newChromeTabsServiceFor(c);
  browserHost_ = std::make_unique<BrowserHostService>(browserHostDeps(c, *chromeTabs_));
  browser_ = newBrowserServiceFor(c, *browserHost_);
  // The recording host itself is started and stopped by the program, around the bridge.
  recording_ = std::make_unique<recording::RecordingOperations>(recording::OperationsDeps{
      .desktop = [&c] { return c.events().app.load(); }, .language = [&c] { return c.language(); }});
  account_ = newAccountServiceFor(c);
  desktop_ = std::make_unique<DesktopService>(c, newDesktopController());
}

BridgeService::~BridgeService() {
  Close();
  ctx_->joinBackground();
}

void BridgeService::adoptAutomation(std::shared_ptr<automation::AutomationFeature> feature) {
  automation_ = std::move(feature);
  ctx_->automation_ = automation_.get();
}

StateStore& BridgeService::state() const {
  return ctx_->state();
}

std::shared_ptr<BridgeService> NewBridgeService(std::string_view logFile, std::string_view startupWorkspace) {
  return NewBridgeServiceWithOptions(logFile, startupWorkspace, defaultBridgeServiceOptions(logFile, startupWorkspace));
}

std::shared_ptr<BridgeService> NewBridgeServiceWithOptions(std::string_view logFile, std::string_view startupWorkspace,
                                                           BridgeServiceOptions options, BridgeServiceDeps deps) {
  return newBridgeServiceWithDefaults(logFile, startupWorkspace, normalizeBridgeServiceOptions(std::move(options)),
                                      std::move(deps));
}

std::shared_ptr<BridgeService> newBridgeServiceWithDefaults(std::string_view logFile, std::string_view startupWorkspace,
                                                            const BridgeServiceOptions& options,
                                                            BridgeServiceDeps deps) {
  auto b = std::make_shared<BridgeService>(std::string(logFile), std::string(startupWorkspace), std::move(deps));
  // The built-in skins are under way before kyn-core starts.
  b->themeSkins_ = newThemeSkinServiceFor(b->context());
  // kyn-core's outcome is recorded on the service; construction never fails on it.
  b->core().configureRuntimeGateway(options, b->deps_.starter);
  b->shell().setDropHandlers(
      {.browserFilesDropped = [host = &b->browserHost()](
                                  const std::vector<std::string>& paths) { host->handleBrowserFilesDropped(paths); },
       .importThemeSkins =
           [skins = b->themeSkins_](const std::vector<std::string>& paths) {
             return skins->ImportThemeSkinFromPaths(paths);
           }});
  b->adoptAutomation(automation::NewAutomationFeature(b->context()));
  // A data folder that takes no write (a full disk, a read-only home) is told at start-up,
  // not first at a save that fails.
  if (std::string folder = std::filesystem::path(automation::automationStorePath()).parent_path().string();
      !folder.empty())
    if (auto notice = dataFolderNotice(folder)) {
      log::Warn("bridge.data_folder_unwritable", {{"path", folder}, {"detail", notice->detail}});
      b->context().storedFiles().noteUnreadable(*notice);
    }
  WorkspaceToolsDeps tools;
  // A screenshot is stored like a pasted image.
  tools.importAttachment = [attachments = &b->attachments()](const std::string& name, const std::string& mime,
                                                             const std::string& base64) {
    return attachments->ImportAttachment(name, mime, base64);
  };
  tools.sendChat = [chat = &b->chat()](const std::string& sessionID, const std::string& workspacePath,
                                       const std::string& prompt) {
    return chat->SendChatWithReasoning(sessionID, workspacePath, prompt, {}, "");
  };
  b->workspaceTools_ = NewWorkspaceToolsFeature(b->context(), std::move(tools));
  b->core().notifyRuntimeGatewayFallback();
  // Texts written under the state lock take the language last asked of kyn-core.
  (void)b->shell().guiLanguage();
  // The last workspace and session are settled before the window asks for a snapshot.
  b->workspaces().ensureDefaultWorkspaceAvailable();
  b->snapshots().bootstrapSessions();
  // kyn-core starts with its own sandbox defaults; the session's mode goes in first.
  b->sessions().syncSandboxModeForSession(b->sessions().activeWorkspaceValue(), b->sessions().currentSessionValue());
  return b;
}

void BridgeService::Attach(Desktop* desktop) {
  events_->app.store(desktop);
  stateSync_->startStateSynchronizers();
  // The first heartbeat is due one second after Attach, not after the thread starts.
  auto armed = std::make_shared<std::promise<void>>();
  auto ready = armed->get_future();
  ctx_->spawnBackground([this, armed] { snapshots_->emitHeartbeat([armed] { armed->set_value(); }); });
  ready.wait();
  if (automation_) automation_->Start();
  account_->Start();
  ctx_->spawnBackground([this] { settings_->syncPromptTimeoutAtStartup(); });
  stateSync_->startTaskWatcher();
  browserHost_->startBrowserEventPump();
  snapshots_->emitStartupBootstrap();
}

void BridgeService::Close() {
  AppContext& c = *ctx_;
  std::call_once(stopOnce_, [&c] { c.stopCh.Cancel(); });
  account_->Close();
  // Waits for automation jobs, which may still be sending their chat.
  if (automation_) automation_->Close();

  // Cancel outside the lock: a runner's cancel path may need the state lock.
  std::vector<std::function<void()>> cancels;
  c.state().Write([&](StateWriteLock& lk) {
    for (auto& [id, run] : lk->runningConversations)
      if (run.Cancel) cancels.push_back(run.Cancel);
  });
  for (auto& cancel : cancels) cancel();
  terminal_->Close();
  browserHost_->Close();
  updates_->Close();
  chromeTabs_->Close();
  // kyn-core learns of the revocation before it goes; the host closes after the binding.
  desktop_->disableForShutdown();
  desktop_->closeControl();

  // A runner that ignores its cancel must not keep the application from quitting.
  if (!c.conversationWG.WaitFor(deps_.turnRunnerWait))
    log::Warn("bridge.close.turn_runners_timeout", {{"running", c.conversationWG.Count()},
                                                    {"waited_ms", static_cast<int64_t>(deps_.turnRunnerWait.count())}});

  core_->closeRuntimeGateway();

  c.joinBackground();
  // The desktop may go once Close returns: nothing may reach it afterwards, and
  // what is queued for it is delivered now.
  events_->app.store(nullptr);
  events_->flushConversationDeltas();
}

}  // namespace kyn::app
