#pragma once
// The whole-state snapshot that the front end renders. Members carry their JSON
// keys as names. Records owned by features that have not landed yet are kept as
// their JSON objects; each feature replaces its alias with its own type.

#include <cstddef>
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
#include "base/record_fields.h"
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
KYN_RECORD_FIELDS(SessionCard, KYN_FIELD(id), KYN_FIELD(title), KYN_FIELD(preview), KYN_FIELD(workspacePath),
                  KYN_FIELD(updatedAt), KYN_FIELD(running), KYN_FIELD(persisted), KYN_FIELD(needsAttention),
                  KYN_FIELD(messageCount), KYN_FIELD(pendingPrompts), KYN_FIELD(archived), KYN_FIELD(active));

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
KYN_RECORD_FIELDS(WorkspaceCard, KYN_FIELD(path), KYN_FIELD(name), KYN_FIELD(kind), KYN_FIELD(trusted),
                  KYN_FIELD(active), KYN_FIELD(removable), KYN_FIELD(sessionCount),
                  KYN_FIELD(currentSessionId, json::Emit::OmitEmpty), KYN_FIELD(platform, json::Emit::OmitEmpty),
                  KYN_FIELD(repoUrl, json::Emit::OmitEmpty), KYN_FIELD(owner, json::Emit::OmitEmpty),
                  KYN_FIELD(repo, json::Emit::OmitEmpty), KYN_FIELD(branch, json::Emit::OmitEmpty),
                  KYN_FIELD(defaultBranch, json::Emit::OmitEmpty), KYN_FIELD(account, json::Emit::OmitEmpty),
                  KYN_FIELD(exists, json::Emit::OmitEmpty), KYN_FIELD(id, json::Emit::OmitEmpty));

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
KYN_RECORD_FIELDS(RemoteRepoState, KYN_FIELD(mode), KYN_FIELD(platform), KYN_FIELD(repoUrl), KYN_FIELD(owner),
                  KYN_FIELD(repo), KYN_FIELD(defaultBranch), KYN_FIELD(workingBranch), KYN_FIELD(localPath),
                  KYN_FIELD(accountLogin), KYN_FIELD(accountName), KYN_FIELD(updatedAt));

struct WorktreeCard {
  std::string name;
  std::string path;
  std::string branch;
  std::string head;
  bool active = false;
  bool removable = false;
  friend bool operator==(const WorktreeCard&, const WorktreeCard&) = default;
};
KYN_RECORD_FIELDS(WorktreeCard, KYN_FIELD(name), KYN_FIELD(path), KYN_FIELD(branch), KYN_FIELD(head), KYN_FIELD(active),
                  KYN_FIELD(removable));

struct ModelContextSnapshot {
  std::string workspaceRoot;
  std::string sessionId;
  std::string globalDefaultName;
  std::string workspaceModelName;
  std::string sessionModelName;
  std::string resolvedModelName;
  std::string resolvedScope;
};
KYN_RECORD_FIELDS(ModelContextSnapshot, KYN_FIELD(workspaceRoot), KYN_FIELD(sessionId), KYN_FIELD(globalDefaultName),
                  KYN_FIELD(workspaceModelName), KYN_FIELD(sessionModelName), KYN_FIELD(resolvedModelName),
                  KYN_FIELD(resolvedScope));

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
KYN_RECORD_FIELDS(UsageSummaryCard, KYN_FIELD(rounds), KYN_FIELD(inputTokens), KYN_FIELD(replyTokens),
                  KYN_FIELD(cachedInputTokens), KYN_FIELD(totalTokens), KYN_FIELD(costUsd),
                  KYN_FIELD(unknownUsageRounds), KYN_FIELD(unknownCostRounds));

struct ClipboardState {
  bool supported = false;
  std::string text;
};
KYN_RECORD_FIELDS(ClipboardState, KYN_FIELD(supported), KYN_FIELD(text));

struct PlanSnapshot {
  bool hasPlan = false;
  std::string content;
  std::string workspaceCurrent;
  std::string userLatest;
  std::string userSnapshot;
  std::string updatedAt;
};
KYN_RECORD_FIELDS(PlanSnapshot, KYN_FIELD(hasPlan), KYN_FIELD(content), KYN_FIELD(workspaceCurrent),
                  KYN_FIELD(userLatest), KYN_FIELD(userSnapshot), KYN_FIELD(updatedAt));

struct NotificationItem {
  std::string id;
  std::string title;
  std::string message;
  std::string tone;
  std::string createdAt;
};
KYN_RECORD_FIELDS(NotificationItem, KYN_FIELD(id), KYN_FIELD(title), KYN_FIELD(message), KYN_FIELD(tone),
                  KYN_FIELD(createdAt));

struct ResourceCheck {
  std::string name;
  std::string status;
  std::string detail;
  friend bool operator==(const ResourceCheck&, const ResourceCheck&) = default;
};
KYN_RECORD_FIELDS(ResourceCheck, KYN_FIELD(name), KYN_FIELD(status), KYN_FIELD(detail));

struct ModelCatalogState {
  std::vector<ModelProviderOption> providers;
  std::vector<ModelPresetOption> presets;
  bool allowCustomProvider = false;
  bool allowCustomModel = false;
};
KYN_RECORD_FIELDS(ModelCatalogState, KYN_FIELD(providers), KYN_FIELD(presets), KYN_FIELD(allowCustomProvider),
                  KYN_FIELD(allowCustomModel));

struct PermissionState {
  std::string executionMode;
  std::string sandboxMode;
  std::string approvalMode;
  bool allowAll = false;
  std::vector<std::string> allowedCategories;
  bool hasPendingDiff = false;
  std::string pendingDiffPath;
};
KYN_RECORD_FIELDS(PermissionState, KYN_FIELD(executionMode), KYN_FIELD(sandboxMode), KYN_FIELD(approvalMode),
                  KYN_FIELD(allowAll), KYN_FIELD(allowedCategories), KYN_FIELD(hasPendingDiff),
                  KYN_FIELD(pendingDiffPath));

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
KYN_RECORD_FIELDS(TerminalSessionCard, KYN_FIELD(id), KYN_FIELD(title), KYN_FIELD(cwd), KYN_FIELD(shell),
                  KYN_FIELD(status), KYN_FIELD(createdAt), KYN_FIELD(updatedAt));

// "path" is left out when empty.
struct TerminalShellStatus {
  bool available = false;
  std::string source;
  bool installing = false;
  std::string path;
  friend bool operator==(const TerminalShellStatus&, const TerminalShellStatus&) = default;
};
KYN_RECORD_FIELDS(TerminalShellStatus, KYN_FIELD(available), KYN_FIELD(source), KYN_FIELD(installing),
                  KYN_FIELD(path, json::Emit::OmitEmpty));

// "shell" is left out only when absent.
struct TerminalState {
  std::vector<TerminalSessionCard> sessions;
  std::string activeSessionId;
  std::optional<TerminalShellStatus> shell;
};
KYN_RECORD_FIELDS(TerminalState, KYN_FIELD(sessions), KYN_FIELD(activeSessionId),
                  KYN_FIELD(shell, json::Emit::OmitAbsent));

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
KYN_RECORD_FIELDS(DiagnosticsState, KYN_FIELD(logFile), KYN_FIELD(logTail), KYN_FIELD(lspDiagnostics),
                  KYN_FIELD(contextPreview), KYN_FIELD(contextSummary), KYN_FIELD(costSummary),
                  KYN_FIELD(pendingReviewPath), KYN_FIELD(pendingReviewDiff), KYN_FIELD(pendingCrashPath),
                  KYN_FIELD(pendingCrashPanic), KYN_FIELD(exportDirectory));

struct UpdateInstallState {
  std::string status;
};
KYN_RECORD_FIELDS(UpdateInstallState, KYN_FIELD(status));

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
  // Always null in a snapshot: update checks have their own calls.
  std::nullptr_t updateInfo = nullptr;
  UpdateInstallState updateInstall;
  PlanSnapshot plan;
  GoalSnapshot goal;
  MemorySnapshot memory;
  std::string gitBranch;
  std::string updatedAt;
  // Rises with every load in the order their reads begin; the page keeps the highest.
  int64_t revision = 0;
};
KYN_RECORD_FIELDS(BootstrapState, KYN_FIELD(runtime), KYN_FIELD(bridgeMode), KYN_FIELD(executionMode),
                  KYN_FIELD(reasoningLevel), KYN_FIELD(configPath), KYN_FIELD(activeWorkspace),
                  KYN_FIELD(workspaceCount), KYN_FIELD(modelCount), KYN_FIELD(hasConfiguredModel), KYN_FIELD(taskCount),
                  KYN_FIELD(currentSessionId), KYN_FIELD(workspaces), KYN_FIELD(remoteWorkspaces),
                  KYN_FIELD(currentRemoteRepo, json::Emit::OmitAbsent), KYN_FIELD(worktrees), KYN_FIELD(models),
                  KYN_FIELD(modelContext), KYN_FIELD(modelCatalog), KYN_FIELD(mcpServers), KYN_FIELD(lspServers),
                  KYN_FIELD(skills), KYN_FIELD(plugins), KYN_FIELD(usageSummary), KYN_FIELD(costItems),
                  KYN_FIELD(versions), KYN_FIELD(permission), KYN_FIELD(settings), KYN_FIELD(rulesState),
                  KYN_FIELD(rules), KYN_FIELD(bash), KYN_FIELD(terminal), KYN_FIELD(tasks), KYN_FIELD(todos),
                  KYN_FIELD(captures), KYN_FIELD(sessions), KYN_FIELD(messages), KYN_FIELD(prompts),
                  KYN_FIELD(notifications), KYN_FIELD(storedFileNotices), KYN_FIELD(automationTemplates),
                  KYN_FIELD(automationRuns), KYN_FIELD(commandPalette), KYN_FIELD(diagnostics), KYN_FIELD(clipboard),
                  KYN_FIELD(window), KYN_FIELD(inputSuggestions), KYN_FIELD(migrationBoundaries),
                  KYN_FIELD(resourceChecks), KYN_FIELD(appVersion), KYN_FIELD(updateInfo), KYN_FIELD(updateInstall),
                  KYN_FIELD(plan), KYN_FIELD(goal), KYN_FIELD(memory), KYN_FIELD(gitBranch), KYN_FIELD(updatedAt),
                  KYN_FIELD(revision));

}  // namespace kyn::app
