#pragma once
// The whole-state snapshot that the front end renders. Members carry their JSON
// keys as names. Records owned by features that have not landed yet are kept as
// their JSON objects; each feature replaces its alias with its own type.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/desktop.h"
#include "base/json.h"

namespace kyn::app {

using WorkspaceCard = Json;
using WorktreeCard = Json;
using ModelCard = Json;
using ModelProviderOption = Json;  // "defaultModels": list of text
using ModelPresetOption = Json;    // "tags": list of text
using MCPServerCard = Json;
using LSPServerCard = Json;
using SkillCard = Json;  // "allowedTools": list of text
using PluginCard = Json;
using CostItemCard = Json;
using VersionCard = Json;
using RuleDocument = Json;
using TaskCard = Json;
using TodoCard = Json;
using CaptureCard = Json;
using SessionCard = Json;
// "attachments", "runtimeEvents" (entries with "title"), "prompts", "changeSet"
// ({"files"}), "state", "createdAt", "updatedAt", "runtimeSummary".
using ChatMessage = Json;
using PromptCard = Json;  // "status"
using AutomationTemplateCard = Json;
using AutomationRunCard = Json;
using CommandAction = Json;
using MigrationBoundary = Json;  // "targets", "notes": lists of text
using MemoryDocument = Json;
using TerminalSessionCard = Json;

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
};

struct PermissionState {
  std::string executionMode;
  std::string sandboxMode;
  bool allowAll = false;
  std::vector<std::string> allowedCategories;
};

struct GUISettingsRuntimeState {
  std::string executionMode;
  std::string sandboxMode;
  std::string reasoningLevel;
};

struct GUISettingsState {
  GUISettingsRuntimeState runtime;
};

struct RulesState {
  std::vector<RuleDocument> workspaces;
};

struct BashState {
  std::vector<std::string> output;
};

struct TerminalState {
  std::vector<TerminalSessionCard> sessions;
};

struct DiagnosticsState {
  std::vector<std::string> logTail;
  std::vector<std::string> lspDiagnostics;
  std::vector<std::string> contextPreview;
};

struct MemorySnapshot {
  std::vector<MemoryDocument> documents;
  Json projects;  // left as it came
};

struct UpdateInstallState {
  std::string status;
};

using BootstrapLoadScope = std::string;
inline constexpr const char* kBootstrapScopeImmediate = "immediate";
inline constexpr const char* kBootstrapScopeIncludeDeferred = "include-deferred";

// Lists are always present (encoded as arrays); `captures` alone may be absent and
// is then encoded as null.
struct BootstrapState {
  Json runtime = Json::object();
  std::string bridgeMode;
  std::string executionMode;
  std::string reasoningLevel;
  std::vector<WorkspaceCard> workspaces;
  std::vector<WorkspaceCard> remoteWorkspaces;
  std::vector<WorktreeCard> worktrees;
  std::vector<ModelCard> models;
  ModelCatalogState modelCatalog;
  std::vector<MCPServerCard> mcpServers;
  std::vector<LSPServerCard> lspServers;
  std::vector<SkillCard> skills;
  std::vector<PluginCard> plugins;
  std::vector<CostItemCard> costItems;
  std::vector<VersionCard> versions;
  PermissionState permission;
  GUISettingsState settings;
  RulesState rulesState;
  BashState bash;
  TerminalState terminal;
  std::vector<TaskCard> tasks;
  std::vector<TodoCard> todos;
  std::optional<std::vector<CaptureCard>> captures;
  std::vector<SessionCard> sessions;
  std::vector<ChatMessage> messages;
  std::vector<PromptCard> prompts;
  std::vector<NotificationItem> notifications;
  std::vector<AutomationTemplateCard> automationTemplates;
  std::vector<AutomationRunCard> automationRuns;
  std::vector<CommandAction> commandPalette;
  DiagnosticsState diagnostics;
  Json clipboard = Json::object();
  WindowSnapshot window;
  std::vector<std::string> inputSuggestions;
  std::vector<MigrationBoundary> migrationBoundaries;
  std::vector<ResourceCheck> resourceChecks;
  std::string appVersion;
  UpdateInstallState updateInstall;
  MemorySnapshot memory;
  std::string updatedAt;
  std::string currentSessionId;
  std::string activeWorkspace;
};
void to_json(Json& j, const BootstrapState& s);

}  // namespace kyn::app
