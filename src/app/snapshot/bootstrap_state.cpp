#include "app/snapshot/bootstrap_state.h"

namespace kyn::app {

void to_json(Json& j, const WindowSnapshot& w) {
  j = Json{{"width", w.width},
           {"height", w.height},
           {"x", w.x},
           {"y", w.y},
           {"maximised", w.maximised},
           {"minimised", w.minimised},
           {"fullscreen", w.fullscreen},
           {"visible", w.visible}};
}

void to_json(Json& j, const NotificationItem& n) {
  j = Json{{"id", n.id}, {"title", n.title}, {"message", n.message}, {"tone", n.tone}, {"createdAt", n.createdAt}};
}

void to_json(Json& j, const ResourceCheck& c) {
  j = Json{{"name", c.name}, {"status", c.status}, {"detail", c.detail}};
}

void to_json(Json& j, const SessionCard& c) {
  j = Json{{"id", c.id},
           {"title", c.title},
           {"preview", c.preview},
           {"workspacePath", c.workspacePath},
           {"updatedAt", c.updatedAt},
           {"running", c.running},
           {"persisted", c.persisted},
           {"needsAttention", c.needsAttention},
           {"messageCount", c.messageCount},
           {"pendingPrompts", c.pendingPrompts},
           {"archived", c.archived},
           {"active", c.active}};
}

void to_json(Json& j, const WorkspaceCard& c) {
  j = Json{{"path", c.path},
           {"name", c.name},
           {"kind", c.kind},
           {"trusted", c.trusted},
           {"active", c.active},
           {"removable", c.removable},
           {"sessionCount", c.sessionCount}};
  auto text = [&j](const char* key, const std::string& v) {
    if (!v.empty()) j[key] = v;
  };
  text("currentSessionId", c.currentSessionId);
  text("platform", c.platform);
  text("repoUrl", c.repoUrl);
  text("owner", c.owner);
  text("repo", c.repo);
  text("branch", c.branch);
  text("defaultBranch", c.defaultBranch);
  text("account", c.account);
  if (c.exists) j["exists"] = true;
  text("id", c.id);
}

void to_json(Json& j, const RemoteRepoState& r) {
  j = Json{{"mode", r.mode},
           {"platform", r.platform},
           {"repoUrl", r.repoUrl},
           {"owner", r.owner},
           {"repo", r.repo},
           {"defaultBranch", r.defaultBranch},
           {"workingBranch", r.workingBranch},
           {"localPath", r.localPath},
           {"accountLogin", r.accountLogin},
           {"accountName", r.accountName},
           {"updatedAt", r.updatedAt}};
}

void to_json(Json& j, const WorktreeCard& c) {
  j = Json{{"name", c.name}, {"path", c.path},     {"branch", c.branch},
           {"head", c.head}, {"active", c.active}, {"removable", c.removable}};
}

void to_json(Json& j, const ModelContextSnapshot& m) {
  j = Json{{"workspaceRoot", m.workspaceRoot},         {"sessionId", m.sessionId},
           {"globalDefaultName", m.globalDefaultName}, {"workspaceModelName", m.workspaceModelName},
           {"sessionModelName", m.sessionModelName},   {"resolvedModelName", m.resolvedModelName},
           {"resolvedScope", m.resolvedScope}};
}

namespace {
template <class T>
Json optionalNumber(const std::optional<T>& v) {
  return v ? Json(*v) : Json(nullptr);
}
}  // namespace

void to_json(Json& j, const UsageSummaryCard& u) {
  j = Json{{"rounds", u.rounds},
           {"inputTokens", optionalNumber(u.inputTokens)},
           {"replyTokens", optionalNumber(u.replyTokens)},
           {"cachedInputTokens", optionalNumber(u.cachedInputTokens)},
           {"totalTokens", optionalNumber(u.totalTokens)},
           {"costUsd", optionalNumber(u.costUsd)},
           {"unknownUsageRounds", u.unknownUsageRounds},
           {"unknownCostRounds", u.unknownCostRounds}};
}

void to_json(Json& j, const PlanSnapshot& p) {
  j = Json{{"hasPlan", p.hasPlan},       {"content", p.content},           {"workspaceCurrent", p.workspaceCurrent},
           {"userLatest", p.userLatest}, {"userSnapshot", p.userSnapshot}, {"updatedAt", p.updatedAt}};
}

namespace {
template <class T>
Json list(const std::vector<T>& v) {
  Json a = Json::array();
  for (const auto& e : v) a.push_back(Json(e));
  return a;
}
}  // namespace

void to_json(Json& j, const TerminalSessionCard& c) {
  j = Json{{"id", c.id},
           {"title", c.title},
           {"cwd", c.cwd},
           {"shell", c.shell},
           {"status", c.status},
           {"createdAt", c.createdAt},
           {"updatedAt", c.updatedAt}};
}

void to_json(Json& j, const TerminalShellStatus& s) {
  j = Json{{"available", s.available}, {"source", s.source}, {"installing", s.installing}};
  json::PutOmitEmpty(j, "path", s.path);
}

void to_json(Json& j, const TerminalState& s) {
  j = Json{{"sessions", list(s.sessions)}, {"activeSessionId", s.activeSessionId}};
  if (s.shell) j["shell"] = *s.shell;
}

void to_json(Json& j, const BootstrapState& s) {
  j = Json::object();
  j["runtime"] = s.runtime;
  j["bridgeMode"] = s.bridgeMode;
  j["executionMode"] = s.executionMode;
  j["reasoningLevel"] = s.reasoningLevel;
  j["configPath"] = s.configPath;
  j["activeWorkspace"] = s.activeWorkspace;
  j["workspaceCount"] = s.workspaceCount;
  j["modelCount"] = s.modelCount;
  j["hasConfiguredModel"] = s.hasConfiguredModel;
  j["taskCount"] = s.taskCount;
  j["currentSessionId"] = s.currentSessionId;
  j["workspaces"] = list(s.workspaces);
  j["remoteWorkspaces"] = list(s.remoteWorkspaces);
  if (s.currentRemoteRepo) j["currentRemoteRepo"] = *s.currentRemoteRepo;
  j["worktrees"] = list(s.worktrees);
  j["models"] = list(s.models);
  j["modelContext"] = s.modelContext;
  j["modelCatalog"] = Json{{"providers", list(s.modelCatalog.providers)},
                           {"presets", list(s.modelCatalog.presets)},
                           {"allowCustomProvider", s.modelCatalog.allowCustomProvider},
                           {"allowCustomModel", s.modelCatalog.allowCustomModel}};
  j["mcpServers"] = list(s.mcpServers);
  j["lspServers"] = list(s.lspServers);
  j["skills"] = list(s.skills);
  j["plugins"] = list(s.plugins);
  j["usageSummary"] = s.usageSummary;
  j["costItems"] = list(s.costItems);
  j["versions"] = list(s.versions);
  j["permission"] = Json{{"executionMode", s.permission.executionMode},
                         {"sandboxMode", s.permission.sandboxMode},
                         {"approvalMode", s.permission.approvalMode},
                         {"allowAll", s.permission.allowAll},
                         {"allowedCategories", list(s.permission.allowedCategories)},
                         {"hasPendingDiff", s.permission.hasPendingDiff},
                         {"pendingDiffPath", s.permission.pendingDiffPath}};
  j["settings"] = s.settings;
  j["rulesState"] = s.rulesState;
  j["rules"] = s.rules;
  j["bash"] = s.bash;
  j["terminal"] = s.terminal;
  j["tasks"] = list(s.tasks);
  j["todos"] = list(s.todos);
  j["captures"] = s.captures ? list(*s.captures) : Json(nullptr);
  j["sessions"] = list(s.sessions);
  j["messages"] = list(s.messages);
  j["prompts"] = list(s.prompts);
  j["notifications"] = list(s.notifications);
  j["storedFileNotices"] = list(s.storedFileNotices);
  j["automationTemplates"] = list(s.automationTemplates);
  j["automationRuns"] = list(s.automationRuns);
  j["commandPalette"] = list(s.commandPalette);
  j["diagnostics"] = s.diagnostics;
  j["clipboard"] = Json{{"supported", s.clipboard.supported}, {"text", s.clipboard.text}};
  j["window"] = s.window;
  j["inputSuggestions"] = list(s.inputSuggestions);
  j["migrationBoundaries"] = list(s.migrationBoundaries);
  j["resourceChecks"] = list(s.resourceChecks);
  j["appVersion"] = s.appVersion;
  j["updateInfo"] = nullptr;
  j["updateInstall"] = Json{{"status", s.updateInstall.status}};
  j["plan"] = s.plan;
  j["goal"] = s.goal;
  j["memory"] = s.memory;
  j["gitBranch"] = s.gitBranch;
  j["updatedAt"] = s.updatedAt;
  j["revision"] = s.revision;
}

KYN_RECORD_MEMBERS_DEFAULT(BootstrapState);

}  // namespace kyn::app
