#pragma once
// The settings page's write side and the choice of settings document; keeps kyn-core's
// runtime modes in step with the documents.

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "app/core/app_context.h"
#include "app/id/id.h"
#include "app/settings/settings_documents.h"
#include "app/settings/settings_records.h"
#include "app/workspace/workspace_records.h"
#include "base/error.h"
#include "base/record_fields.h"

namespace kyn::app {

class CoreLink;
class Prompts;
class SessionService;
class ShellService;
namespace conv {
struct ConversationDeltaPayload;
}

// What the settings take from their peers.
struct SettingsServiceDeps {
  CoreLink* core = nullptr;
  // The conversation's prompt cards, settled when full access approves them.
  Prompts* prompts = nullptr;
  // Raises a conversation delta in order with the turn's own, under the state lock.
  std::function<void(const conv::ConversationDeltaPayload&)> queueConversationDelta;
  // The active workspace and session, the session's plan mode, kyn-core's snapshot
  // and config path.
  SessionService& sessions;
  std::function<std::string()> defaultWorkspacePath;
  // The signed-in account's appearance and its save, and the stay-in-tray switch.
  ShellService& shell;
};

// What the page sends with a save.
struct SettingsSaveRequest {
  std::optional<std::string> AccountScope;
  std::optional<GUIStoragePaths> StoragePaths;
  std::string Language;
  std::string Theme;
  std::string DiffTheme;
  std::string ExecutionMode;
  std::string SandboxMode;
  std::string ReasoningLevel;
  bool DesktopNotifications = true;
  bool GitCommitReminder = true;
  bool GitCommitMarker = true;
  bool UseMemory = true;
  int64_t PromptTimeoutSecs = 0;
  std::string RunningMessageMode;
  bool UpdateProxyEnabled = false;
  std::string UpdateProxyURL;
  GUISettingsPersonaState Persona;
  bool StayInTray = true;
  Id SkinID;
  std::string LogDir;
  std::string NoProjectWorkspace;
  std::string DefaultOpenApp;
};
// Only read: a member absent, null or of another type keeps its default, but storage folders
// that are not an object of strings refuse the request.
KYN_RECORD_FIELDS(SettingsSaveRequest, json::Field("accountScope", &Self::AccountScope, json::Emit::OmitAbsent),
                  json::Field("storagePaths", &Self::StoragePaths, json::Emit::OmitAbsent, json::Read::Typed),
                  json::Field("language", &Self::Language), json::Field("theme", &Self::Theme),
                  json::Field("diffTheme", &Self::DiffTheme), json::Field("executionMode", &Self::ExecutionMode),
                  json::Field("sandboxMode", &Self::SandboxMode), json::Field("reasoningLevel", &Self::ReasoningLevel),
                  json::Field("desktopNotifications", &Self::DesktopNotifications),
                  json::Field("gitCommitReminder", &Self::GitCommitReminder),
                  json::Field("gitCommitMarker", &Self::GitCommitMarker), json::Field("useMemory", &Self::UseMemory),
                  json::Field("promptTimeoutSecs", &Self::PromptTimeoutSecs),
                  json::Field("runningMessageMode", &Self::RunningMessageMode),
                  json::Field("updateProxyEnabled", &Self::UpdateProxyEnabled),
                  json::Field("updateProxyUrl", &Self::UpdateProxyURL), json::Field("persona", &Self::Persona),
                  json::Field("stayInTray", &Self::StayInTray), json::Field("skinId", &Self::SkinID),
                  json::Field("logDir", &Self::LogDir), json::Field("noProjectWorkspace", &Self::NoProjectWorkspace),
                  json::Field("defaultOpenApp", &Self::DefaultOpenApp));

// "low", "medium", "high"; everything else "off".
std::string normalizeReasoningLevel(std::string_view level);

class SettingsService {
 public:
  SettingsService(AppContext& ctx, SettingsServiceDeps deps) : ctx_(ctx), deps_(std::move(deps)) {}
  SettingsService(const SettingsService&) = delete;
  SettingsService& operator=(const SettingsService&) = delete;

  // The page's changes; their bindings answer with the snapshot loaded after them.
  // Theme and fast mode change nothing here: the page only takes the snapshot.
  void SetTheme(const std::string& theme);
  Status ToggleFastMode();
  Status SaveSettings(const SettingsSaveRequest& request);
  void SetExecutionMode(const std::string& mode);
  Status SetReasoningLevel(const std::string& level);
  // The settings' stay-in-tray flag; true when they cannot be read.
  bool StayInTrayEnabled();
  // Dismisses the notice of a stored file that could not be read (all of them for "").
  void AcknowledgeStoredFileNotice(const Id& id);

  // The settings page's record for a snapshot; never fails.
  GUISettingsState loadSettingsState(const std::string& workspace, const std::vector<WorkspaceCard>& workspaces,
                                     const std::string& executionMode, const std::string& reasoningLevel,
                                     const WindowSnapshot& window);
  // Blank, or kyn-core's default workspace: "" (the home document applies).
  std::string settingsWorkspaceSource(const std::string& workspace);
  // The source of the active workspace, else of kyn-core's foreground one.
  std::string settingsWorkspaceTarget();
  // kyn-core's language and theme, "zh" and "system" when it has none.
  std::pair<std::string, std::string> coreSettingsDefaults();
  Result<GUISettingsSnapshot> loadSettingsFor(const std::string& workspace);
  // The "use_memory" flag of the settings in force; on when they cannot be read.
  bool useMemoryReadOnly();
  Status setPromptTimeoutRPC(int64_t seconds);

  // kyn-core's runtime modes. The readers fall back (logged) when kyn-core fails.
  std::string executionModeReadOnly();
  std::string sandboxModeReadOnly();
  std::string reasoningLevelReadOnly();
  Status setReasoningLevelRPC(const std::string& level);
  Status setSandboxModeRPC(const std::string& mode);
  Status enterFullAccessRPC(const Id& workspace);
  Status applySandboxPolicyRPC(const Id& workspace, const std::string& mode);
  Status setApprovalModeRPC(const std::string& mode);
  // Restricted modes: sandbox mode, its derived policy, approvals back to "on-request".
  // Full access: kyn-core stops asking, so the approvals still waiting in that
  // workspace are settled here.
  Status applySandboxModeSemantics(const Id& workspace, const std::string& mode);
  void syncApprovedPromptsAfterFullAccessLocked(StateWriteLock& lk, const std::string& workspace) KYN_REQUIRES(lk);
  void sweepPendingApprovalItemsLocked(StateWriteLock& lk, const std::string& workspace) KYN_REQUIRES(lk);
  // Start-up: kyn-core gets the prompt time-out of the settings.
  void syncPromptTimeoutAtStartup();

 private:
  // Which of the two documents could not be read, and why, for the notice.
  void noteSettingsDocuments(const std::string& globalPath, const std::string& workspacePath, bool loaded);
  AppContext& ctx_;
  SettingsServiceDeps deps_;
};

}  // namespace kyn::app
