/*
 * Writes the model records as JSON, choosing for each member whether an empty value is emitted or
 * left out. Nested records are converted through their own to_json overloads, reached from the
 * list helpers or by plain assignment. Readers of the JSON depend on the difference between a
 * missing key, an empty list and false, so the conditions are part of the format.
 */
#include "app/models/model_records.h"

namespace kyn::app {

namespace {

// Starting from Json::array() makes an empty vector come out as [] rather than null.
Json textList(const std::vector<std::string>& v) {
  Json a = Json::array();
  for (const auto& t : v) a.push_back(t);
  return a;
}

// Each push_back converts the element through the to_json overload found for T, so T needs one.
// Order is kept.
template <class T>
Json recordList(const std::vector<T>& v) {
  Json a = Json::array();
  for (const auto& x : v) a.push_back(x);
  return a;
}

}  // namespace

void to_json(Json& j, const ModelCapabilitySource& s) {
  // The braces give an object because every inner pair starts with a string key.
  j = Json{{"source", s.source}, {"checkedAt", s.checkedAt}};
}

void to_json(Json& j, const ModelCard& c) {
  j = Json::object();
  if (!c.label.empty()) j["label"] = c.label;
  // Becomes an object keyed by capability name, not an array.
  if (!c.capabilitySources.empty()) {
    Json sources = Json::object();
    for (const auto& [name, s] : c.capabilitySources) sources[name] = s;
    j["capabilitySources"] = std::move(sources);
  }
  if (!c.connectionId.empty()) j["connectionId"] = c.connectionId;
  if (!c.connectionName.empty()) j["connectionName"] = c.connectionName;
  j["name"] = c.name;
  j["apiBase"] = c.apiBase;
  j["apiKeyMasked"] = c.apiKeyMasked;
  j["model"] = c.model;
  j["source"] = c.source;
  j["active"] = c.active;
  j["supportsReasoningEffort"] = c.supportsReasoningEffort;
  // Written even when empty, unlike the same key of presets and plan models.
  j["reasoningLevels"] = textList(c.reasoningLevels);
  j["supportsVision"] = c.supportsVision;
  j["supportsTools"] = c.supportsTools;
  j["providerId"] = c.providerId;
  j["format"] = c.format;
  j["presetId"] = c.presetId;
  j["contextWindow"] = c.contextWindow;
  j["editKind"] = c.editKind;
  j["canEdit"] = c.canEdit;
  j["canDelete"] = c.canDelete;
}

void to_json(Json& j, const ProviderEndpoint& e) {
  j = Json{{"plan", e.plan}, {"format", e.format}, {"apiBase", e.apiBase}};
}

void to_json(Json& j, const ModelProviderOption& p) {
  j = Json{{"id", p.id},
           {"name", p.name},
           {"website", p.website},
           {"apiKeyEnv", p.apiKeyEnv},
           {"endpoints", recordList(p.endpoints)},
           {"defaultModels", textList(p.defaultModels)}};
}

void to_json(Json& j, const PlanModel& p) {
  j = Json{{"modelId", p.modelId}, {"label", p.label}, {"contextWindow", p.contextWindow}};
  // The condition tests whether the optional holds a value, not the value itself: an optional
  // holding false emits false, an unset one emits no key.
  if (p.supportsReasoningEffort) j["supportsReasoningEffort"] = *p.supportsReasoningEffort;
  if (p.supportsVision) j["supportsVision"] = *p.supportsVision;
  if (p.supportsTools) j["supportsTools"] = *p.supportsTools;
  if (!p.reasoningLevels.empty()) j["reasoningLevels"] = textList(p.reasoningLevels);
}

void to_json(Json& j, const ModelPresetOption& p) {
  j = Json{{"id", p.id},
           {"name", p.name},
           {"providerId", p.providerId},
           {"modelName", p.modelName},
           {"plan", p.plan},
           {"format", p.format},
           {"contextWindow", p.contextWindow},
           {"tags", textList(p.tags)},
           {"description", p.description},
           {"supportsReasoningEffort", p.supportsReasoningEffort}};
  // Dropped when empty, although an empty tags list above is still written as [].
  if (!p.reasoningLevels.empty()) j["reasoningLevels"] = textList(p.reasoningLevels);
  j["supportsVision"] = p.supportsVision;
  j["supportsTools"] = p.supportsTools;
  j["planModels"] = recordList(p.planModels);
}

}  // namespace kyn::app
