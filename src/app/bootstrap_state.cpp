/*
 * Turns the bootstrap snapshot and its records into JSON through to_json overloads, which the JSON
 * library finds by argument type. Keys are written out by hand, so a new member of BootstrapState
 * stays out of the output until it gets a line here. Vectors go through list(), and small nested
 * structs without an overload of their own are built in place.
 */
#include "app/bootstrap_state.h"

namespace kyn::app {

// A braced list whose elements are all pairs starting with a string becomes an object; one element
// of another shape would turn the whole value into an array.
void to_json(Json& j, const WindowSnapshot& w) {
  j = Json{{"width", w.width},       {"height", w.height},       {"x", w.x},
           {"y", w.y},               {"maximised", w.maximised}, {"minimised", w.minimised},
           {"fullscreen", w.fullscreen}, {"visible", w.visible}};
}

void to_json(Json& j, const NotificationItem& n) {
  j = Json{{"id", n.id}, {"title", n.title}, {"message", n.message}, {"tone", n.tone}, {"createdAt", n.createdAt}};
}

void to_json(Json& j, const ResourceCheck& c) {
  j = Json{{"name", c.name}, {"status", c.status}, {"detail", c.detail}};
}

namespace {
// Works for plain text, for raw Json elements and for records with a to_json, such as
// NotificationItem.
template <class T>
Json list(const std::vector<T>& v) {
  // A default Json is null, so without this start an empty vector would encode as null instead of
  // [].
  Json a = Json::array();
  // Json(e) needs the parentheses: with braces the library may wrap the element in an extra array.
  for (const auto& e : v) a.push_back(Json(e));
  return a;
}
}  // namespace

void to_json(Json& j, const BootstrapState& s) {
  // Discards whatever `j` held, so no old keys survive and the keyed writes below have an object
  // to work on.
  j = Json::object();
  j["runtime"] = s.runtime;
  j["bridgeMode"] = s.bridgeMode;
  j["executionMode"] = s.executionMode;
  j["reasoningLevel"] = s.reasoningLevel;
  j["workspaces"] = list(s.workspaces);
  j["remoteWorkspaces"] = list(s.remoteWorkspaces);
  j["worktrees"] = list(s.worktrees);
  j["models"] = list(s.models);
  j["modelCatalog"] = Json{{"providers", list(s.modelCatalog.providers)}, {"presets", list(s.modelCatalog.presets)}};
  j["mcpServers"] = list(s.mcpServers);
  j["lspServers"] = list(s.lspServers);
  j["skills"] = list(s.skills);
  j["plugins"] = list(s.plugins);
  j["costItems"] = list(s.costItems);
  j["versions"] = list(s.versions);
  j["permission"] = Json{{"executionMode", s.permission.executionMode},
                         {"sandboxMode", s.permission.sandboxMode},
                         {"allowAll", s.permission.allowAll},
                         {"allowedCategories", list(s.permission.allowedCategories)}};
  // executionMode also appears at the top level and under permission. Each is copied from its own
  // member, and nothing here makes them agree.
  j["settings"] = Json{{"runtime", Json{{"executionMode", s.settings.runtime.executionMode},
                                        {"sandboxMode", s.settings.runtime.sandboxMode},
                                        {"reasoningLevel", s.settings.runtime.reasoningLevel}}}};
  j["rulesState"] = Json{{"workspaces", list(s.rulesState.workspaces)}};
  j["bash"] = Json{{"output", list(s.bash.output)}};
  j["terminal"] = Json{{"sessions", list(s.terminal.sessions)}};
  j["tasks"] = list(s.tasks);
  j["todos"] = list(s.todos);
  // An unset optional gives null, while a set but empty one gives [], so a reader can tell the two
  // apart.
  j["captures"] = s.captures ? list(*s.captures) : Json(nullptr);
  j["sessions"] = list(s.sessions);
  j["messages"] = list(s.messages);
  j["prompts"] = list(s.prompts);
  j["notifications"] = list(s.notifications);
  j["automationTemplates"] = list(s.automationTemplates);
  j["automationRuns"] = list(s.automationRuns);
  j["commandPalette"] = list(s.commandPalette);
  j["diagnostics"] = Json{{"logTail", list(s.diagnostics.logTail)},
                          {"lspDiagnostics", list(s.diagnostics.lspDiagnostics)},
                          {"contextPreview", list(s.diagnostics.contextPreview)}};
  j["clipboard"] = s.clipboard;
  // Goes through the WindowSnapshot overload above.
  j["window"] = s.window;
  j["inputSuggestions"] = list(s.inputSuggestions);
  j["migrationBoundaries"] = list(s.migrationBoundaries);
  j["resourceChecks"] = list(s.resourceChecks);
  j["appVersion"] = s.appVersion;
  j["updateInstall"] = Json{{"status", s.updateInstall.status}};
  j["memory"] = Json{{"documents", list(s.memory.documents)}, {"projects", s.memory.projects}};
  j["updatedAt"] = s.updatedAt;
  j["currentSessionId"] = s.currentSessionId;
  j["activeWorkspace"] = s.activeWorkspace;
}

}  // namespace kyn::app
