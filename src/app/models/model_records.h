#pragma once
// The model records of the snapshot: configured models and the catalogue the model
// form offers. Members carry their JSON keys as names.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"

namespace kyn::app {

struct ModelCapabilitySource {
  std::string source;
  uint64_t checkedAt = 0;
  friend bool operator==(const ModelCapabilitySource&, const ModelCapabilitySource&) = default;
};
void to_json(Json& j, const ModelCapabilitySource& s);

// "label", "capabilitySources", "connectionId" and "connectionName" are left out when empty.
struct ModelCard {
  std::string label;
  std::map<std::string, ModelCapabilitySource> capabilitySources;
  std::string connectionId;
  std::string connectionName;
  std::string name;
  std::string apiBase;
  std::string apiKeyMasked;
  std::string model;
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
void to_json(Json& j, const ModelCard& c);

struct ProviderEndpoint {
  std::string plan;
  std::string format;
  std::string apiBase;
  friend bool operator==(const ProviderEndpoint&, const ProviderEndpoint&) = default;
};
void to_json(Json& j, const ProviderEndpoint& e);

struct ModelProviderOption {
  std::string id;
  std::string name;
  std::string website;
  std::string apiKeyEnv;
  std::vector<ProviderEndpoint> endpoints;
  std::vector<std::string> defaultModels;
  friend bool operator==(const ModelProviderOption&, const ModelProviderOption&) = default;
};
void to_json(Json& j, const ModelProviderOption& p);

// The three flags are left out when absent, "reasoningLevels" when empty.
struct PlanModel {
  std::string modelId;
  std::string label;
  int64_t contextWindow = 0;
  std::optional<bool> supportsReasoningEffort;
  std::optional<bool> supportsVision;
  std::optional<bool> supportsTools;
  std::vector<std::string> reasoningLevels;
  friend bool operator==(const PlanModel&, const PlanModel&) = default;
};
void to_json(Json& j, const PlanModel& p);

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
  bool supportsReasoningEffort = false;
  std::vector<std::string> reasoningLevels;
  bool supportsVision = false;
  bool supportsTools = false;
  std::vector<PlanModel> planModels;
  friend bool operator==(const ModelPresetOption&, const ModelPresetOption&) = default;
};
void to_json(Json& j, const ModelPresetOption& p);

}  // namespace kyn::app
