#pragma once
// The whole-state snapshot that the front end renders. Members carry their JSON
// keys as names. Records owned by features that have not landed yet are kept as
// their JSON objects; each feature replaces its alias with its own type.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/automation/records.h"
#include "app/capabilities/records.h"
#include "app/captures/capture_records.h"
#include "app/conversation/conversation_records.h"
#include "app/core/desktop.h"
#include "app/core/stored_files.h"
#include "app/goals/goal_records.h"
#include "app/models/model_records.h"
#include "app/settings/settings_records.h"
#include "base/json.h"
#include "base/record_members.h"

namespace kyn::app {

using ChatMessage = conv::ChatMessage;
using PromptCard = conv::PromptCard;
using AutomationTemplateCard = Json;
using AutomationRunCard = Json;
using CommandAction = Json;
using MigrationBoundary = Json;  // "targets", "notes": lists of text

// Timestamps are RFC 3339 texts with whole seconds in local time.
struct SessionCard {
  std::string id;
  std::string title;
  std::string preview;
  std::string workspacePath;
  std::string updatedAt;
  bool running = false;
  bool persisted = false;
  bool needsAttention = false;
  int64_t messageCount = 0;
  int64_t pendingPrompts = 0;
  bool archived = false;
  bool active = false;
  friend bool operator==(const SessionCard&, const SessionCard&) = default;
};
void to_json(Json& j, const SessionCard& c);

// The remote-only members are left out of the JSON when empty or false.
struct WorkspaceCard {
  std::string path;
  std::string name;
  std::string kind;
  bool trusted = false;
  bool active = false;
  bool removable = false;
  int64_t sessionCount = 0;
  std::string currentSessionId;
  std::string platform;
  std::string repoUrl;
  std::string owner;
  std::string repo;
  std::string branch;
  std::string defaultBranch;
  std::string account;
  bool exists = false;
  std::string id;
  friend bool operator==(const WorkspaceCard&, const WorkspaceCard&) = default;
};
void to_json(Json& j, const WorkspaceCard& c);

struct RemoteRepoState {
  std::string mode;
  std::string platform;
  std::string repoUrl;
  std::string owner;
  std::string repo;
  std::string defaultBranch;
  std::string workingBranch;
  std::string localPath;
  std::string accountLogin;
  std::string accountName;
  std::string updatedAt;
  friend bool operator==(const RemoteRepoState&, const RemoteRepoState&) = default;
};
void to_json(Json& j, const RemoteRepoState& r);

struct WorktreeCard {
  std::string name;
  std::string path;
  std::string branch;
  std::string head;
  bool active = false;
  bool removable = false;
  friend bool operator==(const WorktreeCard&, const WorktreeCard&) = default;
};
void to_json(Json& j, const WorktreeCard& c);

struct ModelContextSnapshot {
  std::string workspaceRoot;
  std::string sessionId;
  std::string globalDefaultName;
  std::string workspaceModelName;
  std::string sessionModelName;
  std::string resolvedModelName;
  std::string resolvedScope;
};
void to_json(Json& j, const ModelContextSnapshot& m);

// Optional figures are null when kyn-core cannot tell them.
struct UsageSummaryCard {
  int64_t rounds = 0;
  std::optional<int64_t> inputTokens;
  std::optional<int64_t> replyTokens;
  std::optional<int64_t> cachedInputTokens;
  std::optional<int64_t> totalTokens;
  std::optional<double> costUsd;
  int64_t unknownUsageRounds = 0;
  int64_t unknownCostRounds = 0;
};
void to_json(Json& j, const UsageSummaryCard& u);

struct ClipboardState {
  bool supported = false;
  std::string text;
};

struct PlanSnapshot {
  bool hasPlan = false;
  std::string content;
  std::string workspaceCurrent;
  std::string userLatest;
  std::string userSnapshot;
  std::string updatedAt;
};
void to_json(Json& j, const PlanSnapshot& p);

struct NotificationItem {
  std::string id;
  std::string title;
  std::string message;
  std::string tone;
  std::string createdAt;
};
void to_json(Json& j, const NotificationItem& n);

struct ResourceCheck {
  std::string name;
  std::string status;
  std::string detail;
  friend bool operator==(const ResourceCheck&, const ResourceCheck&) = default;
};
void to_json(Json& j, const ResourceCheck& c);

struct ModelCatalogState {
  std::vector<ModelProviderOption> providers;
  std::vector<ModelPresetOption> presets;
  bool allowCustomProvider = false;
  bool allowCustomModel = false;
};

struct PermissionState {
  std::string executionMode;
  std::string sandboxMode;
  std::string approvalMode;
  bool allowAll = false;
  std::vector<std::string> allowedCategories;
  bool hasPendingDiff = false;
  std::string pendingDiffPath;
};

using BashState = automation::BashState;

// Timestamps as SessionCard's. "status": "running", then "exited" or "failed".
struct TerminalSessionCard {
  std::string id;
  std::string title;
  std::string cwd;
  std::string shell;
  std::string status;
  std::string createdAt;
  std::string updatedAt;
  friend bool operator==(const TerminalSessionCard&, const TerminalSessionCard&) = default;
};
void to_json(Json& j, const TerminalSessionCard& c);

// "path" is left out when empty.
struct TerminalShellStatus {
  bool available = false;
  std::string source;
  bool installing = false;
  std::string path;
  friend bool operator==(const TerminalShellStatus&, const TerminalShellStatus&) = default;
};
void to_json(Json& j, const TerminalShellStatus& s);

// "shell" is left out only when absent.
struct TerminalState {
  std::vector<TerminalSessionCard> sessions;
  std::string activeSessionId;
  std::optional<TerminalShellStatus> shell;
};
void to_json(Json& j, const TerminalState& s);

// Filled by SystemService::loadDiagnostics.
struct DiagnosticsState {
  std::string logFile;
  std::vector<std::string> logTail;
  std::vector<std::string> lspDiagnostics;
  std::vector<std::string> contextPreview;
  std::string contextSummary;
  std::string costSummary;
  std::string pendingReviewPath;
  std::string pendingReviewDiff;
  std::string pendingCrashPath;
  std::string pendingCrashPanic;
  std::string exportDirectory;
};
void to_json(Json& j, const DiagnosticsState& d);

struct UpdateInstallState {
  std::string status;
};

using BootstrapLoadScope = std::string;
inline constexpr const char* kBootstrapScopeImmediate = "immediate";
inline constexpr const char* kBootstrapScopeIncludeDeferred = "include-deferred";

// Lists are always present (encoded as arrays); `captures` alone may be absent and
// is then encoded as null. Members are in the order the front end's record lists them.
struct BootstrapState {
  KYN_RECORD_MEMBERS(BootstrapState);
  std::string runtime;
  std::string bridgeMode;
  std::string executionMode;
  std::string reasoningLevel;
  std::string configPath;
  std::string activeWorkspace;
  int64_t workspaceCount = 0;
  int64_t modelCount = 0;
  bool hasConfiguredModel = false;
  int64_t taskCount = 0;
  std::string currentSessionId;
  std::vector<WorkspaceCard> workspaces;
  std::vector<WorkspaceCard> remoteWorkspaces;
  std::optional<RemoteRepoState> currentRemoteRepo;
  std::vector<WorktreeCard> worktrees;
  std::vector<ModelCard> models;
  ModelContextSnapshot modelContext;
  ModelCatalogState modelCatalog;
  std::vector<MCPServerCard> mcpServers;
  std::vector<LSPServerCard> lspServers;
  std::vector<SkillCard> skills;
  std::vector<PluginCard> plugins;
  UsageSummaryCard usageSummary;
  std::vector<CostItemCard> costItems;
  std::vector<VersionCard> versions;
  PermissionState permission;
  GUISettingsState settings;
  RulesState rulesState;
  std::string rules;
  BashState bash;
  TerminalState terminal;
  std::vector<TaskCard> tasks;
  std::vector<TodoCard> todos;
  std::optional<std::vector<CaptureCard>> captures;
  std::vector<SessionCard> sessions;
  std::vector<ChatMessage> messages;
  std::vector<PromptCard> prompts;
  std::vector<NotificationItem> notifications;
  // Stored files that could not be read and whose notice the user has not dismissed.
  std::vector<StoredFileNotice> storedFileNotices;
  std::vector<AutomationTemplateCard> automationTemplates;
  std::vector<AutomationRunCard> automationRuns;
  std::vector<CommandAction> commandPalette;
  DiagnosticsState diagnostics;
  ClipboardState clipboard;
  WindowSnapshot window;
  std::vector<std::string> inputSuggestions;
  std::vector<MigrationBoundary> migrationBoundaries;
  std::vector<ResourceCheck> resourceChecks;
  std::string appVersion;
  // updateInfo is always null in a snapshot: update checks have their own calls.
  UpdateInstallState updateInstall;
  PlanSnapshot plan;
  GoalSnapshot goal;
  MemorySnapshot memory;
  std::string gitBranch;
  std::string updatedAt;
  // Rises with every load in the order their reads begin; the page keeps the highest.
  int64_t revision = 0;
};
void to_json(Json& j, const BootstrapState& s);

}  // namespace kyn::app
