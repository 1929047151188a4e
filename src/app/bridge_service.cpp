#include "app/bridge_service.h"

#include <filesystem>
#include <future>

#include "adapter/gateway.h"
#include "app/account/account_wiring.h"
#include "app/attachments/attachment_service.h"
#include "app/automation/bash_commands.h"
#include "app/automation/command_service.h"
#include "app/automation/feature.h"
#include "app/automation/scheduler.h"
#include "app/automation/templates.h"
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

BrowserHostDeps browserHostDeps(BridgeService& b, ChromeTabsService& chromeTabs, AttachmentService& attachments) {
  AppContext& c = b.context();
  BrowserHostDeps d;
  d.gateway = [core = &b.core()] { return core->runtimeGatewayValue(); };
  d.emit = b.events().forwarder();
  d.pickUploadFile = [&attachments]() -> Result<std::string> {
    auto picked = attachments.OpenAttachmentDialog();
    if (!picked) return Fail(picked.error().Wrap("打开文件选择失败"));
    if (picked->Cancelled || !picked->Paths || picked->Paths->empty()) return std::string();
    return picked->Paths->front();
  };
  d.notifyDropFailed = [&c, core = &b.core()](const std::string& message) {
    core->notifyDegraded("browser-file-drop", c.t("notification.request_failed.title"), message);
  };
  d.previewRoots = [&attachments] { return attachments.workspacePreviewRoots(); };
  d.chromeTabs = [&chromeTabs](const Json& envelope) { chromeTabs.handleChromeTabsCommand(envelope); };
  d.dedupe = &chromeTabs.hostDedupe();
  d.clock = &c.clock();
  d.stop = c.stopSignal();
  return d;
}

// The session store's peers are built after it and asked only once the facade is whole.
SessionServiceDeps sessionDeps(CoreLink& core, BridgeService& b) {
  SessionServiceDeps d;
  d.core = &core;
  d.rememberWorkspace = [&b](const std::string& workspace, const std::string& scope) {
    return b.workspaces().rememberWorkspaceRPC(workspace, scope);
  };
  d.setWorkspaceCurrentSession = [&b](const std::string& workspace, const Id& sessionID) {
    return b.workspaces().setWorkspaceCurrentSessionRPC(workspace, sessionID);
  };
  d.persistWorkspaceSelection = [&b](const std::string& workspace, const Id& sessionID) {
    b.workspaces().persistWorkspaceAndSession(workspace, sessionID);
  };
  d.workspaceSandboxMode = [&b](const std::string& workspace) {
    auto loaded = b.settings().loadSettingsFor(workspace);
    return loaded ? loaded->Workspace.SandboxMode : std::string("workspace");
  };
  d.applySandboxMode = [&b](const std::string& workspace, const std::string& mode) {
    return b.settings().applySandboxModeSemantics(workspace, mode);
  };
  // Read fresh for each turn start: a change in settings applies to the next turn.
  d.useMemory = [&b] { return b.settings().useMemoryReadOnly(); };
  d.restorePermissionPrompts = [&b](StateWriteLock& lk, conv::sessionState& session,
                                    const std::vector<coreapi::PendingApprovalItem>& pending) KYN_REQUIRES(lk) {
    return b.conversation().recordingPermission().restoreRecordingPermissionPromptsLocked(lk, session, pending);
  };
  return d;
}

SettingsServiceDeps settingsDeps(BridgeService& b, CoreLink& core, Prompts& prompts, SessionService& sessions,
                                 ShellService& shell) {
  return {.core = &core,
          .prompts = &prompts,
          .queueConversationDelta =
              [&b](const conv::ConversationDeltaPayload& delta) {
                b.events().queueOrdered(kEventConversationDelta, delta);
              },
          .sessions = sessions,
          .defaultWorkspacePath = [&b] { return b.workspaces().defaultWorkspacePathReadOnly(); },
          .shell = shell};
}

automation::AutomationFeatureDeps automationDeps(BridgeService& b, ChatService& chatService) {
  automation::AutomationFeatureDeps d;
  d.gateway = [&b] { return b.core().runtimeGatewayValue(); };
  d.shellUpdated = [&b] { b.snapshots().emitShellUpdatedForSessionWithSource("", kSourceRuntime); };
  // The command palette's and the runs' callers answer with their own load, if any.
  d.createSession = [&chatService]() -> Status {
    return chatService.sessionCommands().CreateSessionOutcome("", ChatAnswer::errorOnly).status();
  };
  // Every run is a conversation of its own: the chat service's send with no session
  // continues the current one, so the conversation is made first.
  d.sendChat = [&b, &chat = chatService](const std::string& prompt) {
    auto created = chat.sessionCommands().CreateSessionOutcome("", ChatAnswer::errorOnly);
    if (created.Err) return automation::AutomationSend{"", created.Err};
    auto out = chat.send().SendChatWithReasoningOutcome(created.SessionID, "", prompt, {},
                                                        b.snapshots().loadReasoningLevel(), ChatAnswer::errorOnly);
    // A send whose turn never started (its first save failed) sent nothing.
    automation::AutomationSend sent{out.SessionID, out.Err ? out.Err : out.NotStarted, std::nullopt};
    if (!sent.error)
      sent.turn = b.state().Read([&](const StateReadLock& lk) -> std::optional<Context> {
        auto it = lk->runningConversations.find(sent.sessionID);
        if (it == lk->runningConversations.end()) return std::nullopt;  // already over
        return it->second.Ended;
      });
    return sent;
  };
  // Selecting the workspace makes it the active one, where the run's new conversation goes.
  d.selectWorkspace = [&chatService](const std::string& workspace) -> Status {
    return chatService.sessionCommands().EnsureWorkspaceSessionOutcome(workspace, ChatAnswer::errorOnly).status();
  };
  d.diagnosticsReport = [&b] { return b.system().buildDiagnosticsReport(); };
  d.writeClipboard = [&b](const std::string& text) { (void)b.system().writeClipboardText(text); };
  return d;
}

}  // namespace

BridgeService::BridgeService(std::string logFile, std::string startupWorkspace, BridgeServiceDeps deps)
    : ctx_(std::make_unique<AppContext>(std::move(logFile), std::move(startupWorkspace),
                                        deps.clock ? *deps.clock : Clock::Real())),
      deps_(std::move(deps)) {
  AppContext& c = *ctx_;
  events_ = std::make_unique<EventHub>(c);
  // The snapshot is built below; the link moves only once kyn-core is configured.
  core_ = std::make_unique<CoreLink>(
      c, CoreLinkDeps{.linkChanged = [this](bool answering) { snapshots_->coreLinkChanged(answering); },
                      .coreEnvironment = recording::hostChildEnvironment,
                      .emit = events_->forwarder()});
  shell_ = std::make_unique<ShellService>(
      c, ShellServiceDeps{.gateway = [core = core_.get()] { return core->runtimeGatewayValue(); },
                          .emit = events_->forwarder(),
                          .desktop = [events = events_.get()] { return events->app.load(); }});
  sessions_ = std::make_unique<SessionService>(c, sessionDeps(*core_, *this));
  workspaces_ = std::make_unique<WorkspaceService>(c, WorkspaceServiceDeps{.core = *core_, .sessions = *sessions_});
  attachments_ = std::make_unique<AttachmentService>(
      c, AttachmentServiceDeps{.desktop = [events = events_.get()] { return events->app.load(); },
                               .worktrees = [this] { return workspaces_->worktreesReadOnly(); },
                               .defaultWorkspacePath = [this] { return workspaces_->defaultWorkspacePathReadOnly(); }});
  snapshots_ = std::make_unique<SnapshotService>(c, snapshotServiceDeps(*this));
  conversation_ = std::make_unique<ConversationService>(c, ConversationServiceDeps{.sessions = *sessions_,
                                                                                   .workspaces = *workspaces_,
                                                                                   .core = *core_,
                                                                                   .events = *events_,
                                                                                   .snapshots = *snapshots_});
  chat_ = std::make_unique<ChatService>(c, ChatServiceDeps{.sessions = *sessions_,
                                                           .workspaces = *workspaces_,
                                                           .core = *core_,
                                                           .snapshots = *snapshots_,
                                                           .attachments = *attachments_,
                                                           .conversation = *conversation_});
  settings_ =
      std::make_unique<SettingsService>(c, settingsDeps(*this, *core_, conversation_->prompts(), *sessions_, *shell_));
  // Tells every view that the state changed: what a feature without the snapshot calls.
  auto shellUpdated = [s = snapshots_.get()] { s->emitShellUpdatedForSessionWithSource("", kSourceRuntime); };
  system_ = std::make_unique<SystemService>(
      c, SystemServiceDeps{.core = core_.get(),
                           .shellUpdated = shellUpdated,
                           .desktop = [events = events_.get()] { return events->app.load(); },
                           .activeWorkspace = [this] { return sessions_->activeWorkspaceValue(); }});
  c.language_ = [this] { return shell_->guiLanguage(); };

  TerminalServiceDeps terminal;
  terminal.output = [this](const std::string& sessionID, const std::string& data) {
    events_->emit(kEventTerminalOutput, {.sessionId = sessionID, .data = data});
  };
  terminal.shellUpdated = shellUpdated;
  // The active workspace, else kyn-core's foreground one, else its default one.
  terminal.workspace = [this] {
    std::string folder = sessions_->activeWorkspaceValue();
    if (folder.empty())
      folder = trimSpace(coreValueOrNil<std::string>(core_.get(), {}, [](adapter::bridgeRuntimeGateway& gw) {
        return gw.CoreResolveForegroundWorkspaceRPC(coreCtx(), "");
      }));
    if (folder.empty()) folder = workspaces_->defaultWorkspacePathReadOnly();
    if (folder.empty()) folder = trimSpace(workspaces_->ensureDefaultWorkspaceAvailable());
    return folder;
  };
  terminal.language = [&c] { return c.language(); };
  terminal.clock = &c.clock();
  terminal_ = std::make_unique<TerminalService>(std::move(terminal));
  capabilities_ = std::make_unique<CapabilityService>(
      c, CapabilityServiceDeps{.core = *core_, .sessions = *sessions_, .workspaces = *workspaces_});
  goals_ = std::make_unique<GoalService>(GoalServiceDeps{.core = *core_, .sessions = *sessions_});
  stateSync_ = std::make_unique<StateSyncService>(
      c, StateSyncDeps{.core = *core_,
                       .sessions = *sessions_,
                       .workspaces = *workspaces_,
                       .shellUpdated =
                           [s = snapshots_.get()](const std::string& sessionID, const std::string& source) {
                             s->emitShellUpdatedForSessionWithSource(sessionID, source);
                           },
                       .newestWholeLoad = [s = snapshots_.get()] { return s->newestWholeLoad(); },
                       // The automations are adopted after the facade is built.
                       .stateFileChanged =
                           [this](const std::string& path) {
                             if (automation_ && automation_->scheduler)
                               automation_->scheduler->MaybeReloadFromFile(path);
                           }});
  plugins_ = std::make_unique<PluginService>(*core_);
  // A running team command ends with the stop channel; nothing else to close.
  teamBridge_ = std::make_unique<TeamBridgeService>(
      c, TeamBridgeDeps{.gateway = [core = core_.get()] { return core->runtimeGatewayValue(); }});
  models_ = std::make_unique<ModelService>(
      c, ModelServiceDeps{
             .core = core_.get(),
             .shellUpdated = shellUpdated,
             .activeWorkspace = [this] { return sessions_->activeWorkspaceValue(); },
             .currentSession = [this] { return sessions_->currentSessionValue(); },
             .setApprovalMode = [this](const std::string& mode) { return settings_->setApprovalModeRPC(mode); },
             .applySandboxMode =
                 [this](const std::string& workspace, const std::string& mode) {
                   return settings_->applySandboxModeSemantics(workspace, mode);
                 }});
  updates_ = newUpdateServiceFor(
      c, [this] { return system_->egressTransport(); }, events_->forwarder());
  chromeTabs_ = newChromeTabsServiceFor(c, *core_);
  browserHost_ = std::make_unique<BrowserHostService>(browserHostDeps(*this, *chromeTabs_, *attachments_));
  browser_ = newBrowserServiceFor(*core_, *browserHost_);
  // The recording host itself is started and stopped by the program, around the bridge.
  recording_ = std::make_unique<recording::RecordingOperations>(recording::OperationsDeps{
      .desktop = [this] { return events_->app.load(); }, .language = [&c] { return c.language(); }});
  account_ =
      newAccountServiceFor(c,
                           AccountServiceDeps{.gateway = [core = core_.get()] { return requireRuntimeGateway(core); },
                                              .redraw = shellUpdated,
                                              .emit = events_->forwarder()},
                           *shell_);
  desktop_ = std::make_unique<DesktopService>(
      c, DesktopServiceDeps{.core = *core_, .events = *events_, .sessions = *sessions_}, newDesktopController());
}

SnapshotServiceDeps snapshotServiceDeps(BridgeService& b) {
  SnapshotServiceDeps d{.core = b.core(), .events = b.events(), .sessions = b.sessions(), .workspaces = b.workspaces()};
  // The rest are built after the snapshot (the automations after the facade), and the
  // snapshot asks for them only once the facade is whole.
  d.terminalState = [&b] { return b.terminal().terminalState(); };
  d.settingsState = [&b](const std::string& workspace, const std::vector<WorkspaceCard>& cards,
                         const std::string& executionMode, const std::string& reasoningLevel,
                         const WindowSnapshot& window) {
    return b.settings().loadSettingsState(workspace, cards, executionMode, reasoningLevel, window);
  };
  d.clipboardAvailable = [&b] { return b.system().clipboardAvailable(); };
  d.diagnostics = [&b] { return b.system().loadDiagnostics(); };
  d.capabilities = [&b]() -> CapabilityService& { return b.capabilities(); };
  d.goal = [&b] { return b.goals().goalSnapshotReadOnly(); };
  d.automationRuns = [&b] {
    auto* a = b.automation().get();
    return a ? a->commands->automationRuns() : std::vector<automation::AutomationRunCard>{};
  };
  d.bashState = [&b] {
    auto* a = b.automation().get();
    return a ? a->bash->State() : BashState{};
  };
  d.automationTemplates = [&b] {
    auto* a = b.automation().get();
    return a ? a->templates->allAutomationTemplatesReadOnly() : std::vector<automation::AutomationTemplateCard>{};
  };
  return d;
}

BridgeService::~BridgeService() {
  Close();
  ctx_->joinBackground();
}

void BridgeService::adoptAutomation(std::shared_ptr<automation::AutomationFeature> feature) {
  automation_ = std::move(feature);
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
  BridgeService* f = b.get();
  b->themeSkins_ = newThemeSkinServiceFor(
      b->context(),
      themeSkinDepsForApp([f] { return f->sessions().configPathReadOnly(); }, [f] { return f->events().app.load(); },
                          [f] { f->snapshots().emitShellUpdatedForSessionWithSource("", kSourceRuntime); },
                          [f] { return f->system().egressTransport(); }));
  // kyn-core's outcome is recorded on the service; construction never fails on it.
  b->core().configureRuntimeGateway(options, b->deps_.starter);
  b->shell().setDropHandlers(
      {.browserFilesDropped = [host = &b->browserHost()](
                                  const std::vector<std::string>& paths) { host->handleBrowserFilesDropped(paths); },
       .importThemeSkins =
           [skins = b->themeSkins_](const std::vector<std::string>& paths) {
             return skins->ImportThemeSkinFromPaths(paths);
           }});
  b->adoptAutomation(automation::NewAutomationFeature(b->context(), automationDeps(*b, b->chat())));
  // A data folder that takes no write (a full disk, a read-only home) is told at start-up,
  // not first at a save that fails.
  if (std::string folder = std::filesystem::path(automation::automationStorePath()).parent_path().string();
      !folder.empty())
    if (auto notice = dataFolderNotice(folder)) {
      log::Warn("bridge.data_folder_unwritable", {{"path", folder}, {"detail", notice->detail}});
      b->context().storedFiles().noteUnreadable(*notice);
    }
  WorkspaceToolsDeps tools{.core = b->core(), .sessions = b->sessions(), .workspaces = b->workspaces()};
  // A screenshot is stored like a pasted image.
  tools.importAttachment = [attachments = &b->attachments()](const std::string& name, const std::string& mime,
                                                             const std::string& base64) {
    return attachments->ImportAttachment(name, mime, base64);
  };
  // An opened clone is selected as the page selects a workspace, then every view is told.
  tools.remote.selectWorkspace = [w = &b->workspaces(), s = &b->snapshots()](const std::string& path) -> Status {
    KYN_TRY(w->SelectWorkspace(path));
    s->emitShellUpdatedForSessionWithSource("", kSourceRuntime);
    return Ok();
  };
  tools.remote.sendChat = [chat = &b->chat()](const std::string& sessionID, const std::string& workspacePath,
                                              const std::string& prompt) -> Status {
    // The bound flow answers with its own load.
    return chat->send()
        .SendChatWithReasoningOutcome(sessionID, workspacePath, prompt, {}, "", ChatAnswer::errorOnly)
        .status();
  };
  tools.remote.shownSessionID = [s = &b->snapshots()] { return s->LoadBootstrap().currentSessionId; };
  tools.remote.remoteWorkspaces = [s = &b->snapshots(), sessions = &b->sessions()] {
    return s->loadRemoteWorkspaces(sessions->activeWorkspaceValue());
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
