/*
 * Value records for two things: ModelConfig, one configured model, and the catalogue of providers
 * and presets rooted in ModelCatalogState. Providers and presets lie side by side in the
 * catalogue; a preset names its provider by a string id and no pointer links them, so a reader has
 * to match the two itself. The field list under a struct repeats the keys and omit rules that
 * models.cpp applies, so both must be changed together.
 */
#pragma once
// Configured models and kyn-core's model catalogue.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/record_fields.h"

namespace kyn::coreapi {

// Carries only the masked form of a key, so a ModelSaveRequest filled from this record alone must
// leave its APIKey empty.
struct ModelConfig {
  std::string Label;         // omit
  std::string Name;          // the model's key in kyn-core
  std::string APIBase;       // omit
  std::string APIKeyMasked;  // omit: most characters hidden
  std::string Model;         // omit: the provider's model id
  std::string Source;        // omit
  bool Active = false;
  bool SupportsReasoningEffort = false;
  // An empty list is sent as [], so the member is there even for a model without levels. Nothing
  // here keeps it in step with SupportsReasoningEffort.
  std::vector<std::string> ReasoningLevels;  // always written
  bool SupportsVision = false;
  bool SupportsTools = false;
  std::string ProviderID;     // omit
  std::string Format;         // omit
  std::string PresetID;       // omit
  // 0 is dropped when written and is also what a missing member decodes to, so treat it as not
  // given and not as a real limit.
  int64_t ContextWindow = 0;  // omit
  std::string EditKind;       // omit
  // CanEdit and CanDelete are independent, so a model may allow one and refuse the other.
  bool CanEdit = false;
  bool CanDelete = false;

  bool operator==(const ModelConfig&) const = default;
};
KYN_RECORD_FIELDS(ModelConfig, json::Field("label", &Self::Label, json::Emit::OmitEmpty),
                  json::Field("name", &Self::Name), json::Field("api_base", &Self::APIBase, json::Emit::OmitEmpty),
                  json::Field("api_key_masked", &Self::APIKeyMasked, json::Emit::OmitEmpty),
                  json::Field("model", &Self::Model, json::Emit::OmitEmpty),
                  json::Field("source", &Self::Source, json::Emit::OmitEmpty), json::Field("active", &Self::Active),
                  json::Field("supports_reasoning_effort", &Self::SupportsReasoningEffort),
                  json::Field("reasoning_levels", &Self::ReasoningLevels),
                  json::Field("supports_vision", &Self::SupportsVision),
                  json::Field("supports_tools", &Self::SupportsTools),
                  json::Field("provider_id", &Self::ProviderID, json::Emit::OmitEmpty),
                  json::Field("format", &Self::Format, json::Emit::OmitEmpty),
                  json::Field("preset_id", &Self::PresetID, json::Emit::OmitEmpty),
                  json::Field("context_window", &Self::ContextWindow, json::Emit::OmitEmpty),
                  json::Field("edit_kind", &Self::EditKind, json::Emit::OmitEmpty),
                  json::Field("can_edit", &Self::CanEdit), json::Field("can_delete", &Self::CanDelete));

// A provider can list more than one of these, and nothing here makes Plan and Format unique, so a
// search by them may match several.
struct ProviderEndpoint {
  std::string Plan;     // omit
  std::string Format;   // omit
  std::string APIBase;  // omit

  bool operator==(const ProviderEndpoint&) const = default;
};
KYN_RECORD_FIELDS(ProviderEndpoint, json::Field("plan", &Self::Plan, json::Emit::OmitEmpty),
                  json::Field("format", &Self::Format, json::Emit::OmitEmpty),
                  json::Field("api_base", &Self::APIBase, json::Emit::OmitEmpty));

struct ModelProviderOption {
  // ModelPresetOption::ProviderID refers to this value. It is written even when empty, and nothing
  // here checks that it is unique.
  std::string ID;
  std::string Name;                         // omit
  std::string Website;                      // omit
  std::string APIKeyEnv;                    // omit: variable that may hold the key, never the key
  std::vector<ProviderEndpoint> Endpoints;  // omit
  std::vector<std::string> DefaultModels;   // omit

  bool operator==(const ModelProviderOption&) const = default;
};
KYN_RECORD_FIELDS(ModelProviderOption, json::Field("id", &Self::ID),
                  json::Field("name", &Self::Name, json::Emit::OmitEmpty),
                  json::Field("website", &Self::Website, json::Emit::OmitEmpty),
                  json::Field("api_key_env", &Self::APIKeyEnv, json::Emit::OmitEmpty),
                  json::Field("endpoints", &Self::Endpoints, json::Emit::OmitEmpty),
                  json::Field("default_models", &Self::DefaultModels, json::Emit::OmitEmpty));

// An entry of a preset's PlanModels. It repeats some of the preset's fields, but nothing here
// fills a gap from the preset; the reader must decide what an absent value means.
struct PlanModel {
  std::string ModelID;
  std::string Label;          // omit
  int64_t ContextWindow = 0;  // omit
  // Absent when kyn-core does not say.
  std::optional<bool> SupportsReasoningEffort;
  // Read these with has_value or value_or: used as a condition, an optional that holds false is
  // itself true.
  std::optional<bool> SupportsVision;
  std::optional<bool> SupportsTools;
  std::vector<std::string> ReasoningLevels;  // omit

  bool operator==(const PlanModel&) const = default;
};
KYN_RECORD_FIELDS(PlanModel, json::Field("model_id", &Self::ModelID),
                  json::Field("label", &Self::Label, json::Emit::OmitEmpty),
                  json::Field("context_window", &Self::ContextWindow, json::Emit::OmitEmpty),
                  json::Field("supports_reasoning_effort", &Self::SupportsReasoningEffort, json::Emit::OmitAbsent),
                  json::Field("supports_vision", &Self::SupportsVision, json::Emit::OmitAbsent),
                  json::Field("supports_tools", &Self::SupportsTools, json::Emit::OmitAbsent),
                  json::Field("reasoning_levels", &Self::ReasoningLevels, json::Emit::OmitEmpty));

// Capabilities are plain bools here, so after Decode a missing member and false look the same;
// PlanModel keeps them apart with optionals.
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
  // Dropped when empty, though ModelConfig writes the same key as [].
  std::vector<std::string> ReasoningLevels;  // omit
  bool SupportsVision = false;
  bool SupportsImageGeneration = false;
  bool SupportsVideoGeneration = false;
  bool SupportsSpeechSynthesis = false;
  bool SupportsTools = false;
  // The elements are held by value, so copying a preset copies its plan models too.
  std::vector<PlanModel> PlanModels;  // omit

  bool operator==(const ModelPresetOption&) const = default;
};
KYN_RECORD_FIELDS(ModelPresetOption, json::Field("id", &Self::ID),
                  json::Field("name", &Self::Name, json::Emit::OmitEmpty),
                  json::Field("provider_id", &Self::ProviderID, json::Emit::OmitEmpty),
                  json::Field("model_name", &Self::ModelName, json::Emit::OmitEmpty),
                  json::Field("plan", &Self::Plan, json::Emit::OmitEmpty),
                  json::Field("format", &Self::Format, json::Emit::OmitEmpty),
                  json::Field("context_window", &Self::ContextWindow, json::Emit::OmitEmpty),
                  json::Field("tags", &Self::Tags, json::Emit::OmitEmpty),
                  json::Field("description", &Self::Description, json::Emit::OmitEmpty),
                  json::Field("supports_reasoning_effort", &Self::SupportsReasoningEffort),
                  json::Field("reasoning_levels", &Self::ReasoningLevels, json::Emit::OmitEmpty),
                  json::Field("supports_vision", &Self::SupportsVision),
                  json::Field("supports_image_generation", &Self::SupportsImageGeneration),
                  json::Field("supports_video_generation", &Self::SupportsVideoGeneration),
                  json::Field("supports_speech_synthesis", &Self::SupportsSpeechSynthesis),
                  json::Field("supports_tools", &Self::SupportsTools),
                  json::Field("plan_models", &Self::PlanModels, json::Emit::OmitEmpty));

// The vectors own their elements, so copying a state copies the whole catalogue; pass it by
// reference where no copy is needed.
struct ModelCatalogState {
  std::vector<ModelProviderOption> Providers;  // omit
  std::vector<ModelPresetOption> Presets;      // omit
  // Both flags start as false, so a null result passed to Decode gives an empty catalogue that
  // allows nothing custom.
  bool AllowCustomProvider = false;
  bool AllowCustomModel = false;

  bool operator==(const ModelCatalogState&) const = default;
};
KYN_RECORD_FIELDS(ModelCatalogState, json::Field("providers", &Self::Providers, json::Emit::OmitEmpty),
                  json::Field("presets", &Self::Presets, json::Emit::OmitEmpty),
                  json::Field("allow_custom_provider", &Self::AllowCustomProvider),
                  json::Field("allow_custom_model", &Self::AllowCustomModel));

}  // namespace kyn::coreapi
