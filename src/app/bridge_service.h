#pragma once
// BridgeService: the one object the front end calls. It builds the feature
// services in order, binds their methods and closes them; the state lives in the
// shared StateStore, each feature's methods in its service under app/<feature>/.
// Locked functions take the state lock's token and never call kyn-core.

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "app/core/service_options.h"

namespace kyn::app {

class AppContext;
class CoreLink;
class EventHub;
class SessionService;
class WorkspaceService;
class ConversationService;
class ChatService;
class SnapshotService;
struct SnapshotServiceDeps;
class SystemService;
class ShellService;
class SettingsService;
class AttachmentService;
class ThemeSkinService;
class TerminalService;
class CapabilityService;
struct WorkspaceToolsFeature;
class GoalService;
class StateSyncService;
class PluginService;
class TeamBridgeService;
class UpdateService;
class ModelService;
class BrowserHostService;
class ChromeTabsService;
class BrowserService;
class AccountService;
class DesktopService;
class StateStore;
namespace automation {
struct AutomationFeature;
}
namespace recording {
class RecordingOperations;
}
class Desktop;

class BridgeService {
 public:
  BridgeService(std::string logFile, std::string startupWorkspace, BridgeServiceDeps deps);
  ~BridgeService();
  BridgeService(const BridgeService&) = delete;
  BridgeService& operator=(const BridgeService&) = delete;

  // Once the desktop exists: background work and the start-up snapshots.
  void Attach(Desktop* app);
  // Stops the background work in order; a second call closes nothing twice.
  void Close();

  AppContext& context() const { return *ctx_; }
  StateStore& state() const;
  CoreLink& core() const { return *core_; }
  EventHub& events() const { return *events_; }
  SessionService& sessions() const { return *sessions_; }
  WorkspaceService& workspaces() const { return *workspaces_; }
  ConversationService& conversation() const { return *conversation_; }
  ChatService& chat() const { return *chat_; }
  SnapshotService& snapshots() const { return *snapshots_; }
  SystemService& system() const { return *system_; }
  ShellService& shell() const { return *shell_; }
  SettingsService& settings() const { return *settings_; }
  AttachmentService& attachments() const { return *attachments_; }
  TerminalService& terminal() const { return *terminal_; }
  CapabilityService& capabilities() const { return *capabilities_; }
  GoalService& goals() const { return *goals_; }
  StateSyncService& stateSync() const { return *stateSync_; }
  PluginService& plugins() const { return *plugins_; }
  TeamBridgeService& teamBridge() const { return *teamBridge_; }
  ModelService& models() const { return *models_; }
  BrowserHostService& browserHost() const { return *browserHost_; }
  UpdateService& updates() const { return *updates_; }
  ChromeTabsService& chromeTabs() const { return *chromeTabs_; }
  BrowserService& browser() const { return *browser_; }
  recording::RecordingOperations& recording() const { return *recording_; }
  AccountService& account() const { return *account_; }
  DesktopService& desktop() const { return *desktop_; }
  const std::shared_ptr<ThemeSkinService>& themeSkins() const { return themeSkins_; }
  const std::shared_ptr<automation::AutomationFeature>& automation() const { return automation_; }
  const std::shared_ptr<WorkspaceToolsFeature>& workspaceTools() const { return workspaceTools_; }

 private:
  friend std::shared_ptr<BridgeService> newBridgeServiceWithDefaults(std::string_view, std::string_view,
                                                                     const BridgeServiceOptions&, BridgeServiceDeps);
  void adoptAutomation(std::shared_ptr<automation::AutomationFeature> feature);

  std::unique_ptr<AppContext> ctx_;
  // Built in this order, destroyed in reverse.
  std::unique_ptr<CoreLink> core_;
  std::unique_ptr<EventHub> events_;
  std::unique_ptr<ShellService> shell_;
  std::unique_ptr<SessionService> sessions_;
  std::unique_ptr<WorkspaceService> workspaces_;
  std::unique_ptr<AttachmentService> attachments_;
  std::unique_ptr<ConversationService> conversation_;
  std::unique_ptr<ChatService> chat_;
  std::unique_ptr<SnapshotService> snapshots_;
  std::unique_ptr<SettingsService> settings_;
  std::unique_ptr<SystemService> system_;
  std::unique_ptr<TerminalService> terminal_;
  std::unique_ptr<CapabilityService> capabilities_;
  std::unique_ptr<GoalService> goals_;
  std::unique_ptr<StateSyncService> stateSync_;
  std::unique_ptr<PluginService> plugins_;
  std::unique_ptr<TeamBridgeService> teamBridge_;
  std::unique_ptr<ModelService> models_;
  std::unique_ptr<UpdateService> updates_;
  std::unique_ptr<ChromeTabsService> chromeTabs_;
  // After chromeTabs_: it hands kyn-core's Chrome-tabs commands over to it.
  std::unique_ptr<BrowserHostService> browserHost_;
  std::unique_ptr<BrowserService> browser_;
  std::unique_ptr<recording::RecordingOperations> recording_;
  std::unique_ptr<AccountService> account_;
  std::unique_ptr<DesktopService> desktop_;
  std::shared_ptr<ThemeSkinService> themeSkins_;
  std::shared_ptr<automation::AutomationFeature> automation_;
  std::shared_ptr<WorkspaceToolsFeature> workspaceTools_;
  BridgeServiceDeps deps_;
  std::once_flag stopOnce_;
};

// The peers the snapshot is given: the facade's own snapshot is built from them, and
// so is one a program or test builds beside it.
SnapshotServiceDeps snapshotServiceDeps(BridgeService& b);

// Builds the options from the environment and constructs the service.
std::shared_ptr<BridgeService> NewBridgeService(std::string_view logFile, std::string_view startupWorkspace);
std::shared_ptr<BridgeService> NewBridgeServiceWithOptions(std::string_view logFile, std::string_view startupWorkspace,
                                                           BridgeServiceOptions options, BridgeServiceDeps deps = {});
// The constructor proper: starts kyn-core and restores what the landed features keep.
std::shared_ptr<BridgeService> newBridgeServiceWithDefaults(std::string_view logFile, std::string_view startupWorkspace,
                                                            const BridgeServiceOptions& options,
                                                            BridgeServiceDeps deps = {});

}  // namespace kyn::app
