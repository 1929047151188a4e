#include "app/model_cards.h"

#include "app/path_text.h"
#include "base/env.h"

namespace kyn::app {

namespace {

Json textList(const std::vector<std::string>& v) {
  Json a = Json::array();
  for (const auto& t : v) a.push_back(t);
  return a;
}

std::string textOf(const Json& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool envSet(const char* name) {
  return !trimSpace(env::GetOr(name)).empty();
}

Json planModelJson(const adapter::PlanModel& p) {
  Json j{{"modelId", p.ModelID}, {"label", p.Label}, {"contextWindow", p.ContextWindow}};
  if (p.SupportsReasoningEffort) j["supportsReasoningEffort"] = *p.SupportsReasoningEffort;
  if (p.SupportsVision) j["supportsVision"] = *p.SupportsVision;
  if (p.SupportsTools) j["supportsTools"] = *p.SupportsTools;
  if (!p.ReasoningLevels.empty()) j["reasoningLevels"] = textList(p.ReasoningLevels);
  return j;
}

}  // namespace

ModelCard modelCardFromConfig(const adapter::ModelConfig& m) {
  Json j = Json::object();
  if (!m.Label.empty()) j["label"] = m.Label;
  if (m.Source == kSubscriptionSource) {
    j["connectionId"] = kSubscriptionSource;
    j["connectionName"] = kSubscriptionConnectionName;
  }
  j["name"] = m.Name;
  j["apiBase"] = m.APIBase;
  j["apiKeyMasked"] = m.APIKeyMasked;
  j["model"] = m.Model;
  j["source"] = m.Source;
  j["active"] = m.Active;
  j["supportsReasoningEffort"] = m.SupportsReasoningEffort;
  j["reasoningLevels"] = textList(m.ReasoningLevels);
  j["supportsVision"] = m.SupportsVision;
  j["supportsTools"] = m.SupportsTools;
  j["providerId"] = m.ProviderID;
  j["format"] = m.Format;
  j["presetId"] = m.PresetID;
  j["contextWindow"] = m.ContextWindow;
  j["editKind"] = m.EditKind;
  j["canEdit"] = m.CanEdit;
  j["canDelete"] = m.CanDelete;
  return j;
}

ModelCatalogState buildModelCatalogState(const adapter::ModelCatalogState& c) {
  ModelCatalogState out;
  for (const auto& p : c.Providers) {
    Json endpoints = Json::array();
    for (const auto& e : p.Endpoints)
      endpoints.push_back({{"plan", e.Plan}, {"format", e.Format}, {"apiBase", e.APIBase}});
    out.providers.push_back({{"id", p.ID},
                             {"name", p.Name},
                             {"website", p.Website},
                             {"apiKeyEnv", p.APIKeyEnv},
                             {"endpoints", endpoints},
                             {"defaultModels", textList(p.DefaultModels)}});
  }
  for (const auto& p : c.Presets) {
    Json j{{"id", p.ID},
           {"name", p.Name},
           {"providerId", p.ProviderID},
           {"modelName", p.ModelName},
           {"plan", p.Plan},
           {"format", p.Format},
           {"contextWindow", p.ContextWindow},
           {"tags", textList(p.Tags)},
           {"description", p.Description},
           {"supportsReasoningEffort", p.SupportsReasoningEffort}};
    if (!p.ReasoningLevels.empty()) j["reasoningLevels"] = textList(p.ReasoningLevels);
    j["supportsVision"] = p.SupportsVision;
    j["supportsTools"] = p.SupportsTools;
    Json plans = Json::array();
    for (const auto& pm : p.PlanModels) plans.push_back(planModelJson(pm));
    j["planModels"] = plans;
    out.presets.push_back(std::move(j));
  }
  out.allowCustomProvider = c.AllowCustomProvider;
  out.allowCustomModel = c.AllowCustomModel;
  return out;
}

bool hasConfiguredModel(const std::vector<ModelCard>& models) {
  if (envSet("KYN_API_BASE") && envSet("KYN_API_KEY") && envSet("KYN_MODEL")) return true;
  for (const auto& m : models) {
    if (!m.is_object() || !m.value("active", false)) continue;
    if (trimSpace(textOf(m, "apiBase")).empty() || trimSpace(textOf(m, "model")).empty()) continue;
    if (!trimSpace(textOf(m, "apiKeyMasked")).empty() || envSet("KYN_API_KEY") ||
        textOf(m, "source") == kSubscriptionSource)
      return true;
  }
  return false;
}

}  // namespace kyn::app
