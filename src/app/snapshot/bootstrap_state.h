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
#include "app/core/resource_check.h"
#include "app/core/stored_files.h"
#include "app/goals/goal_records.h"
#include "app/models/model_records.h"
#include "app/session/session_records.h"
#include "app/settings/settings_records.h"
#include "app/system/system_records.h"
#include "app/workspace/workspace_records.h"
#include "base/json.h"
#include "base/record_fields.h"
#include "base/record_members.h"

namespace kyn::app {

using ChatMessage = conv::ChatMessage;
using PromptCard = conv::PromptCard;
using MigrationBoundary = Json;  // "targets", "notes": lists of text

struct ClipboardState {
  bool supported = false;
  std::string text;
};
KYN_RECORD_FIELDS(ClipboardState, KYN_FIELD(supported), KYN_FIELD(text));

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
  std::vector<automation::AutomationTemplateCard> automationTemplates;
  std::vector<automation::AutomationRunCard> automationRuns;
  std::vector<automation::CommandAction> commandPalette;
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
