#pragma once
// Configured models and kyn-core's model catalogue.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"

namespace kyn::coreapi {

struct ModelConfig {
  std::string Label;         // omit
  std::string Name;          // the model's key in kyn-core
  std::string APIBase;       // omit
  std::string APIKeyMasked;  // omit: most characters hidden
  std::string Model;         // omit: the provider's model id
  std::string Source;        // omit
  bool Active = false;
  bool SupportsReasoningEffort = false;
  std::vector<std::string> ReasoningLevels;  // always written
  bool SupportsVision = false;
  bool SupportsTools = false;
  std::string ProviderID;     // omit
  std::string Format;         // omit
  std::string PresetID;       // omit
  int64_t ContextWindow = 0;  // omit
  std::string EditKind;       // omit
  bool CanEdit = false;
  bool CanDelete = false;

  bool operator==(const ModelConfig&) const = default;
};

struct ProviderEndpoint {
  std::string Plan;     // omit
  std::string Format;   // omit
  std::string APIBase;  // omit

  bool operator==(const ProviderEndpoint&) const = default;
};

struct ModelProviderOption {
  std::string ID;
  std::string Name;                         // omit
  std::string Website;                      // omit
  std::string APIKeyEnv;                    // omit: variable that may hold the key, never the key
  std::vector<ProviderEndpoint> Endpoints;  // omit
  std::vector<std::string> DefaultModels;   // omit

  bool operator==(const ModelProviderOption&) const = default;
};

struct PlanModel {
  std::string ModelID;
  std::string Label;          // omit
  int64_t ContextWindow = 0;  // omit
  // Absent when kyn-core does not say.
  std::optional<bool> SupportsReasoningEffort;
  std::optional<bool> SupportsVision;
  std::optional<bool> SupportsTools;
  std::vector<std::string> ReasoningLevels;  // omit

  bool operator==(const PlanModel&) const = default;
};

struct ModelPresetOption {
  std::string ID;
  std::string Name;               // omit
  std::string ProviderID;         // omit
  std::string ModelName;          // omit
  std::string Plan;               // omit
  std::string Format;             // omit
  int64_t ContextWindow = 0;      // omit
  std::vector<std::string> Tags;  // omit
  std::string Description;        // omit
  bool SupportsReasoningEffort = false;
  std::vector<std::string> ReasoningLevels;  // omit
  bool SupportsVision = false;
  bool SupportsImageGeneration = false;
  bool SupportsVideoGeneration = false;
  bool SupportsSpeechSynthesis = false;
  bool SupportsTools = false;
  std::vector<PlanModel> PlanModels;  // omit

  bool operator==(const ModelPresetOption&) const = default;
};

struct ModelCatalogState {
  std::vector<ModelProviderOption> Providers;  // omit
  std::vector<ModelPresetOption> Presets;      // omit
  bool AllowCustomProvider = false;
  bool AllowCustomModel = false;

  bool operator==(const ModelCatalogState&) const = default;
};

void to_json(Json& j, const ModelConfig& v);
void from_json(const Json& j, ModelConfig& v);
void to_json(Json& j, const ProviderEndpoint& v);
void from_json(const Json& j, ProviderEndpoint& v);
void to_json(Json& j, const ModelProviderOption& v);
void from_json(const Json& j, ModelProviderOption& v);
void to_json(Json& j, const PlanModel& v);
void from_json(const Json& j, PlanModel& v);
void to_json(Json& j, const ModelPresetOption& v);
void from_json(const Json& j, ModelPresetOption& v);
void to_json(Json& j, const ModelCatalogState& v);
void from_json(const Json& j, ModelCatalogState& v);

}  // namespace kyn::coreapi
