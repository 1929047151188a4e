/*
 * Defines the plain value types that carry configured models, the model catalogue and the resolved
 * model context towards the page. The conversions in model_cards.cpp and the queries in
 * model_service.cpp fill them, and each type has a field list naming its JSON members. Members own
 * their data, so a record can be copied and kept without regard to where it came from. Whether an
 * empty or absent member is emitted is declared per field, and the types differ in this.
 */
#pragma once
// The model records of the snapshot: configured models and the catalogue the model
// form offers. Members carry their JSON keys as names.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/record_fields.h"

namespace kyn::app {

// Tells where a statement about one capability came from; decodeConnectionList fills it from the
// core's reply.
struct ModelCapabilitySource {
  std::string source;
  // Stays 0 when the reply holds no integer that can be read, so 0 means unknown.
  uint64_t checkedAt = 0;
  friend bool operator==(const ModelCapabilitySource&, const ModelCapabilitySource&) = default;
};
// The member names double as JSON keys, so renaming a member changes the format. The entries
// repeat what the to_json overload in model_records.cpp writes, and the two have to be changed
// together.
KYN_RECORD_FIELDS(ModelCapabilitySource, KYN_FIELD(source), KYN_FIELD(checkedAt));

// "label", "capabilitySources", "connectionId" and "connectionName" are left out when empty.
struct ModelCard {
  std::string label;
  // Keyed by capability name. projectModelConnections replaces the whole map, and only when the
  // core sent a non-empty one for this model.
  std::map<std::string, ModelCapabilitySource> capabilitySources;
  // Set for subscription models on conversion, and overwritten when a listed connection names this
  // model; otherwise empty and not emitted.
  std::string connectionId;
  std::string connectionName;
  // The key by which cards are matched to connections and capability sources, by exact comparison.
  std::string name;
  std::string apiBase;
  // A blank value here means to hasConfiguredModel that no key is stored for the model.
  std::string apiKeyMasked;
  std::string model;
  // Equality with kSubscriptionSource gives the card its connection and frees it from needing a
  // key.
  std::string source;
  bool active = false;
  bool supportsReasoningEffort = false;
  std::vector<std::string> reasoningLevels;
  bool supportsVision = false;
  bool supportsTools = false;
  std::string providerId;
  std::string format;
  std::string presetId;
  int64_t contextWindow = 0;
  std::string editKind;
  bool canEdit = false;
  bool canDelete = false;
  friend bool operator==(const ModelCard&, const ModelCard&) = default;
};
// OmitEmpty stands on the same four members that to_json skips when empty.
KYN_RECORD_FIELDS(ModelCard, KYN_FIELD(label, json::Emit::OmitEmpty),
                  KYN_FIELD(capabilitySources, json::Emit::OmitEmpty), KYN_FIELD(connectionId, json::Emit::OmitEmpty),
                  KYN_FIELD(connectionName, json::Emit::OmitEmpty), KYN_FIELD(name), KYN_FIELD(apiBase),
                  KYN_FIELD(apiKeyMasked), KYN_FIELD(model), KYN_FIELD(source), KYN_FIELD(active),
                  KYN_FIELD(supportsReasoningEffort), KYN_FIELD(reasoningLevels), KYN_FIELD(supportsVision),
                  KYN_FIELD(supportsTools), KYN_FIELD(providerId), KYN_FIELD(format), KYN_FIELD(presetId),
                  KYN_FIELD(contextWindow), KYN_FIELD(editKind), KYN_FIELD(canEdit), KYN_FIELD(canDelete));

// One address of a provider for a given plan and format; a provider can have several, kept in
// catalogue order.
struct ProviderEndpoint {
  std::string plan;
  std::string format;
  std::string apiBase;
  friend bool operator==(const ProviderEndpoint&, const ProviderEndpoint&) = default;
};
KYN_RECORD_FIELDS(ProviderEndpoint, KYN_FIELD(plan), KYN_FIELD(format), KYN_FIELD(apiBase));

struct ModelProviderOption {
  std::string id;
  std::string name;
  std::string website;
  std::string apiKeyEnv;
  std::vector<ProviderEndpoint> endpoints;
  std::vector<std::string> defaultModels;
  friend bool operator==(const ModelProviderOption&, const ModelProviderOption&) = default;
};
KYN_RECORD_FIELDS(ModelProviderOption, KYN_FIELD(id), KYN_FIELD(name), KYN_FIELD(website), KYN_FIELD(apiKeyEnv),
                  KYN_FIELD(endpoints), KYN_FIELD(defaultModels));

// The three flags are left out when absent, "reasoningLevels" when empty.
struct PlanModel {
  std::string modelId;
  std::string label;
  int64_t contextWindow = 0;
  // These three have three states: unset, false and true. Turning them into plain bools would make
  // "not stated" look like "not supported" in the JSON.
  std::optional<bool> supportsReasoningEffort;
  std::optional<bool> supportsVision;
  std::optional<bool> supportsTools;
  std::vector<std::string> reasoningLevels;
  friend bool operator==(const PlanModel&, const PlanModel&) = default;
};
KYN_RECORD_FIELDS(PlanModel, KYN_FIELD(modelId), KYN_FIELD(label), KYN_FIELD(contextWindow),
                  KYN_FIELD(supportsReasoningEffort, json::Emit::OmitAbsent),
                  KYN_FIELD(supportsVision, json::Emit::OmitAbsent), KYN_FIELD(supportsTools, json::Emit::OmitAbsent),
                  KYN_FIELD(reasoningLevels, json::Emit::OmitEmpty));

// "reasoningLevels" is left out when empty.
struct ModelPresetOption {
  std::string id;
  std::string name;
  std::string providerId;
  std::string modelName;
  std::string plan;
  std::string format;
  int64_t contextWindow = 0;
  std::vector<std::string> tags;
  std::string description;
  // Plain bools here, so a preset always states its flags, unlike the plan models inside it.
  bool supportsReasoningEffort = false;
  std::vector<std::string> reasoningLevels;
  bool supportsVision = false;
  bool supportsTools = false;
  std::vector<PlanModel> planModels;
  friend bool operator==(const ModelPresetOption&, const ModelPresetOption&) = default;
};
KYN_RECORD_FIELDS(ModelPresetOption, KYN_FIELD(id), KYN_FIELD(name), KYN_FIELD(providerId), KYN_FIELD(modelName),
                  KYN_FIELD(plan), KYN_FIELD(format), KYN_FIELD(contextWindow), KYN_FIELD(tags), KYN_FIELD(description),
                  KYN_FIELD(supportsReasoningEffort), KYN_FIELD(reasoningLevels, json::Emit::OmitEmpty),
                  KYN_FIELD(supportsVision), KYN_FIELD(supportsTools), KYN_FIELD(planModels));

// Holds the model names known at each level and the one that resulted. loadModelContext trims each
// text and returns the record entirely empty when the core cannot be asked, so empty members do
// not tell a failure from an unset model.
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

// The whole catalogue in one value. A default-constructed state offers nothing and allows no
// custom entries.
struct ModelCatalogState {
  std::vector<ModelProviderOption> providers;
  std::vector<ModelPresetOption> presets;
  bool allowCustomProvider = false;
  bool allowCustomModel = false;
};
KYN_RECORD_FIELDS(ModelCatalogState, KYN_FIELD(providers), KYN_FIELD(presets), KYN_FIELD(allowCustomProvider),
                  KYN_FIELD(allowCustomModel));

}  // namespace kyn::app
