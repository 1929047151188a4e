/*
 * Writes the cards to JSON and reads the rules documents and requests back from it. The JSON
 * library finds each to_json or from_json by its argument type, so a nested record such as a
 * project's documents is written by its own overload. Two local helpers fix how gaps look: a
 * missing figure becomes null and an empty list becomes []. The key texts are what the reader of
 * the JSON depends on, so renaming a member must not change its key.
 */
#include "app/capabilities/records.h"

namespace kyn::app {

namespace {
// A figure of 0 has a value and is written as 0; only an empty optional becomes null.
template <class T>
Json orNull(const std::optional<T>& v) {
  return v ? Json(*v) : Json(nullptr);
}

// Starting from an explicit array matters for an empty list, because a default Json value is null
// and would stay so if nothing were pushed.
template <class T>
Json list(const std::vector<T>& v) {
  Json a = Json::array();
  for (const auto& e : v) a.push_back(Json(e));
  return a;
}
}  // namespace

void to_json(Json& j, const MCPServerCard& c) {
  // Braces holding only pairs that start with a string make a JSON object; an entry of another
  // shape would turn the whole value into an array.
  j = Json{{"name", c.name}, {"type", c.type}, {"target", c.target}, {"enabled", c.enabled}};
}

void to_json(Json& j, const LSPServerCard& c) {
  j = Json{{"language", c.language}, {"status", c.status}, {"command", c.command}};
}

void to_json(Json& j, const SkillCard& c) {
  j = Json{{"name", c.name},
           {"description", c.description},
           {"source", c.source},
           {"argumentHint", c.argumentHint},
           {"baseDir", c.baseDir},
           {"allowedTools", list(c.allowedTools)},
           {"enabled", c.enabled},
           {"active", c.active},
           {"disableModelInvocation", c.disableModelInvocation},
           {"userInvocable", c.userInvocable}};
}

void to_json(Json& j, const PluginCard& c) {
  j = Json{{"name", c.name},
           {"description", c.description},
           {"source", c.source},
           {"command", c.command},
           {"enabled", c.enabled}};
}

void to_json(Json& j, const CostItemCard& c) {
  // The keys of unknown figures are still written, with null as their value, so the set of keys is
  // the same for every cost item.
  j = Json{{"time", c.time},
           {"model", c.model},
           {"inputTokens", orNull(c.inputTokens)},
           {"replyTokens", orNull(c.replyTokens)},
           {"cachedInputTokens", orNull(c.cachedInputTokens)},
           {"totalTokens", orNull(c.totalTokens)},
           {"contextInputTokens", orNull(c.contextInputTokens)},
           {"costUsd", orNull(c.costUsd)},
           {"usageKnown", c.usageKnown},
           {"costKnown", c.costKnown}};
}

void to_json(Json& j, const VersionCard& c) {
  j = Json{{"id", c.id}, {"file", c.file}, {"createdAt", c.createdAt}, {"summary", c.summary}};
}

void to_json(Json& j, const TaskCard& c) {
  j = Json{{"id", c.id},         {"label", c.label},   {"status", c.status},      {"canKill", c.canKill},
           {"detail", c.detail}, {"source", c.source}, {"updatedAt", c.updatedAt}};
}

void to_json(Json& j, const TodoCard& c) {
  j = Json{{"id", c.id}, {"content", c.content}, {"status", c.status}, {"updatedAt", c.updatedAt}};
}

void to_json(Json& j, const MemoryDocument& d) {
  j = Json{{"scope", d.scope},     {"path", d.path},       {"exists", d.exists},
           {"content", d.content}, {"summary", d.summary}, {"updatedAt", d.updatedAt}};
}

void to_json(Json& j, const ProjectMemory& p) {
  j = Json{{"key", p.key}, {"root", p.root}, {"name", p.name}, {"documents", list(p.documents)}};
}

void to_json(Json& j, const MemorySnapshot& m) {
  j = Json{{"documents", list(m.documents)}, {"projects", list(m.projects)}};
}

void to_json(Json& j, const RuleDocument& d) {
  j = Json{{"id", d.id},           {"scope", d.scope},   {"title", d.title},  {"path", d.path},
           {"content", d.content}, {"exists", d.exists}, {"active", d.active}};
  // These two are added after the object is built because they may have to be absent, which a
  // fixed list of pairs cannot express.
  json::PutOmitEmpty(j, "workspacePath", d.workspacePath);
  json::PutOmitEmpty(j, "workspaceName", d.workspaceName);
}

// Reads the nine keys that to_json can write. readErrorCode and readError are not among them and
// keep whatever value d already had.
void from_json(const Json& j, RuleDocument& d) {
  d.id = json::String(j, "id");
  d.scope = json::String(j, "scope");
  d.title = json::String(j, "title");
  d.path = json::String(j, "path");
  d.content = json::String(j, "content");
  d.exists = json::Bool(j, "exists");
  d.active = json::Bool(j, "active");
  d.workspacePath = json::String(j, "workspacePath");
  d.workspaceName = json::String(j, "workspaceName");
}

void to_json(Json& j, const RulesState& r) {
  // The global document is a single object, while the workspace ones go through list and so stay
  // an array even when there are none.
  j = Json{{"global", r.global}, {"workspaces", list(r.workspaces)}};
}

void from_json(const Json& j, RulesSaveRequest& r) {
  r.scope = json::String(j, "scope");
  r.workspacePath = json::String(j, "workspacePath");
  r.value = json::String(j, "value");
}

// Takes the same target keys as a save request but no value.
void from_json(const Json& j, RulesResetRequest& r) {
  r.scope = json::String(j, "scope");
  r.workspacePath = json::String(j, "workspacePath");
}

}  // namespace kyn::app
