/*
 * Turns the adapter's model and catalogue records into the records the snapshot carries, and
 * decides whether a usable model is set up. The two conversions keep no state and hand back fresh
 * copies. The usability check reads finished cards together with the process environment, so its
 * answer can change when a variable does, even if the cards stay the same.
 */
#include "app/models/model_cards.h"

#include "app/core/path_text.h"
#include "base/env.h"

namespace kyn::app {

namespace {

// A value made only of whitespace counts as unset, so KYN_API_KEY=" " does not pass.
bool envSet(const char* name) {
  return !trimSpace(env::GetOr(name)).empty();
}

}  // namespace

ModelCard modelCardFromConfig(const adapter::ModelConfig& m) {
  // Designated initializers must follow the member order of ModelCard. The capability sources and
  // connection members are skipped here and start empty; projectModelConnections may fill them
  // later.
  ModelCard c{.label = m.Label,
              .name = m.Name,
              .apiBase = m.APIBase,
              .apiKeyMasked = m.APIKeyMasked,
              .model = m.Model,
              .source = m.Source,
              .active = m.Active,
              .supportsReasoningEffort = m.SupportsReasoningEffort,
              .reasoningLevels = m.ReasoningLevels,
              .supportsVision = m.SupportsVision,
              .supportsTools = m.SupportsTools,
              .providerId = m.ProviderID,
              .format = m.Format,
              .presetId = m.PresetID,
              .contextWindow = m.ContextWindow,
              .editKind = m.EditKind,
              .canEdit = m.CanEdit,
              .canDelete = m.CanDelete};
  // This connection is a default: projectModelConnections replaces it when the core lists a
  // connection that names the same model.
  if (m.Source == kSubscriptionSource) {
    c.connectionId = kSubscriptionSource;
    c.connectionName = kSubscriptionConnectionName;
  }
  return c;
}

ModelCatalogState buildModelCatalogState(const adapter::ModelCatalogState& c) {
  ModelCatalogState out;
  for (const auto& p : c.Providers) {
    ModelProviderOption o{
        .id = p.ID, .name = p.Name, .website = p.Website, .apiKeyEnv = p.APIKeyEnv, .defaultModels = p.DefaultModels};
    for (const auto& e : p.Endpoints) o.endpoints.push_back({.plan = e.Plan, .format = e.Format, .apiBase = e.APIBase});
    out.providers.push_back(std::move(o));
  }
  for (const auto& p : c.Presets) {
    ModelPresetOption o{.id = p.ID,
                        .name = p.Name,
                        .providerId = p.ProviderID,
                        .modelName = p.ModelName,
                        .plan = p.Plan,
                        .format = p.Format,
                        .contextWindow = p.ContextWindow,
                        .tags = p.Tags,
                        .description = p.Description,
                        .supportsReasoningEffort = p.SupportsReasoningEffort,
                        .reasoningLevels = p.ReasoningLevels,
                        .supportsVision = p.SupportsVision,
                        .supportsTools = p.SupportsTools};
    for (const auto& pm : p.PlanModels)
      o.planModels.push_back({.modelId = pm.ModelID,
                              .label = pm.Label,
                              .contextWindow = pm.ContextWindow,
                              .supportsReasoningEffort = pm.SupportsReasoningEffort,
                              .supportsVision = pm.SupportsVision,
                              .supportsTools = pm.SupportsTools,
                              .reasoningLevels = pm.ReasoningLevels});
    out.presets.push_back(std::move(o));
  }
  out.allowCustomProvider = c.AllowCustomProvider;
  out.allowCustomModel = c.AllowCustomModel;
  return out;
}

bool hasConfiguredModel(const std::vector<ModelCard>& models) {
  // The environment alone is enough, even with an empty card list. Two of the three variables are
  // not, and the cards then decide.
  if (envSet("KYN_API_BASE") && envSet("KYN_API_KEY") && envSet("KYN_MODEL")) return true;
  for (const auto& m : models) {
    if (!m.active || trimSpace(m.apiBase).empty() || trimSpace(m.model).empty()) continue;
    if (!trimSpace(m.apiKeyMasked).empty() || envSet("KYN_API_KEY") || m.source == kSubscriptionSource) return true;
  }
  return false;
}

}  // namespace kyn::app
