/*
 * Converts the configured-model and catalogue records to JSON and back. A catalogue is encoded
 * from the top down: ModelCatalogState writes its providers and presets, which in turn write their
 * endpoints and plan models, and decoding walks the same path. Empty members are often dropped,
 * but plain bool flags are kept, so a reader sees false instead of a gap. A key must be spelled
 * the same in a writer and its reader, since an unknown name is ignored without an error.
 */
#include "coreapi/models.h"

#include "coreapi/codec.h"

namespace kyn::coreapi {

using json::Get;
using json::PutOmitEmpty;
using json::PutOptional;

void to_json(Json& j, const ModelConfig& v) {
  j = Json::object();
  PutOmitEmpty(j, "label", v.Label);
  // The only string of this record that is kept when empty.
  j["name"] = v.Name;
  PutOmitEmpty(j, "api_base", v.APIBase);
  PutOmitEmpty(j, "api_key_masked", v.APIKeyMasked);
  PutOmitEmpty(j, "model", v.Model);
  PutOmitEmpty(j, "source", v.Source);
  j["active"] = v.Active;
  j["supports_reasoning_effort"] = v.SupportsReasoningEffort;
  // Assigned directly, so an empty list is written as []. PlanModel and ModelPresetOption drop
  // theirs when empty, so the two forms are not interchangeable.
  j["reasoning_levels"] = v.ReasoningLevels;
  j["supports_vision"] = v.SupportsVision;
  j["supports_tools"] = v.SupportsTools;
  PutOmitEmpty(j, "provider_id", v.ProviderID);
  PutOmitEmpty(j, "format", v.Format);
  PutOmitEmpty(j, "preset_id", v.PresetID);
  // A window of 0 is dropped and reads back as 0, while 128000 is written as a number.
  PutOmitEmpty(j, "context_window", v.ContextWindow);
  PutOmitEmpty(j, "edit_kind", v.EditKind);
  j["can_edit"] = v.CanEdit;
  j["can_delete"] = v.CanDelete;
}

// Decode hands in a zeroed record, so a missing member ends up empty, 0 or false.
void from_json(const Json& j, ModelConfig& v) {
  Get(j, "label", v.Label);
  Get(j, "name", v.Name);
  Get(j, "api_base", v.APIBase);
  Get(j, "api_key_masked", v.APIKeyMasked);
  Get(j, "model", v.Model);
  Get(j, "source", v.Source);
  Get(j, "active", v.Active);
  Get(j, "supports_reasoning_effort", v.SupportsReasoningEffort);
  Get(j, "reasoning_levels", v.ReasoningLevels);
  Get(j, "supports_vision", v.SupportsVision);
  Get(j, "supports_tools", v.SupportsTools);
  Get(j, "provider_id", v.ProviderID);
  Get(j, "format", v.Format);
  Get(j, "preset_id", v.PresetID);
  Get(j, "context_window", v.ContextWindow);
  Get(j, "edit_kind", v.EditKind);
  Get(j, "can_edit", v.CanEdit);
  Get(j, "can_delete", v.CanDelete);
}

// An endpoint with nothing set becomes {}, not null, because `j` starts as an object.
void to_json(Json& j, const ProviderEndpoint& v) {
  j = Json::object();
  PutOmitEmpty(j, "plan", v.Plan);
  PutOmitEmpty(j, "format", v.Format);
  PutOmitEmpty(j, "api_base", v.APIBase);
}

void from_json(const Json& j, ProviderEndpoint& v) {
  Get(j, "plan", v.Plan);
  Get(j, "format", v.Format);
  Get(j, "api_base", v.APIBase);
}

void to_json(Json& j, const ModelProviderOption& v) {
  j = Json::object();
  j["id"] = v.ID;
  PutOmitEmpty(j, "name", v.Name);
  PutOmitEmpty(j, "website", v.Website);
  PutOmitEmpty(j, "api_key_env", v.APIKeyEnv);
  // An empty list leaves the endpoints member out; otherwise its elements take the form set by the
  // ProviderEndpoint writer above.
  wire::PutRecordsOmit(j, "endpoints", v.Endpoints);
  PutOmitEmpty(j, "default_models", v.DefaultModels);
}

void from_json(const Json& j, ModelProviderOption& v) {
  Get(j, "id", v.ID);
  Get(j, "name", v.Name);
  Get(j, "website", v.Website);
  Get(j, "api_key_env", v.APIKeyEnv);
  wire::GetRecords(j, "endpoints", v.Endpoints);
  Get(j, "default_models", v.DefaultModels);
}

void to_json(Json& j, const PlanModel& v) {
  j = Json::object();
  j["model_id"] = v.ModelID;
  PutOmitEmpty(j, "label", v.Label);
  PutOmitEmpty(j, "context_window", v.ContextWindow);
  // These three are optionals here but plain bools in ModelPresetOption. An unset one writes no
  // member and false writes false, so a plan model that says nothing differs from one that says
  // no.
  PutOptional(j, "supports_reasoning_effort", v.SupportsReasoningEffort);
  PutOptional(j, "supports_vision", v.SupportsVision);
  PutOptional(j, "supports_tools", v.SupportsTools);
  PutOmitEmpty(j, "reasoning_levels", v.ReasoningLevels);
}

void from_json(const Json& j, PlanModel& v) {
  Get(j, "model_id", v.ModelID);
  Get(j, "label", v.Label);
  Get(j, "context_window", v.ContextWindow);
  // A missing member leaves the optional unset, which carries the third state through a round
  // trip.
  Get(j, "supports_reasoning_effort", v.SupportsReasoningEffort);
  Get(j, "supports_vision", v.SupportsVision);
  Get(j, "supports_tools", v.SupportsTools);
  Get(j, "reasoning_levels", v.ReasoningLevels);
}

void to_json(Json& j, const ModelPresetOption& v) {
  j = Json::object();
  j["id"] = v.ID;
  PutOmitEmpty(j, "name", v.Name);
  PutOmitEmpty(j, "provider_id", v.ProviderID);
  PutOmitEmpty(j, "model_name", v.ModelName);
  PutOmitEmpty(j, "plan", v.Plan);
  PutOmitEmpty(j, "format", v.Format);
  PutOmitEmpty(j, "context_window", v.ContextWindow);
  PutOmitEmpty(j, "tags", v.Tags);
  PutOmitEmpty(j, "description", v.Description);
  j["supports_reasoning_effort"] = v.SupportsReasoningEffort;
  PutOmitEmpty(j, "reasoning_levels", v.ReasoningLevels);
  j["supports_vision"] = v.SupportsVision;
  j["supports_image_generation"] = v.SupportsImageGeneration;
  j["supports_video_generation"] = v.SupportsVideoGeneration;
  j["supports_speech_synthesis"] = v.SupportsSpeechSynthesis;
  j["supports_tools"] = v.SupportsTools;
  wire::PutRecordsOmit(j, "plan_models", v.PlanModels);
}

void from_json(const Json& j, ModelPresetOption& v) {
  Get(j, "id", v.ID);
  Get(j, "name", v.Name);
  Get(j, "provider_id", v.ProviderID);
  Get(j, "model_name", v.ModelName);
  Get(j, "plan", v.Plan);
  Get(j, "format", v.Format);
  Get(j, "context_window", v.ContextWindow);
  Get(j, "tags", v.Tags);
  Get(j, "description", v.Description);
  Get(j, "supports_reasoning_effort", v.SupportsReasoningEffort);
  Get(j, "reasoning_levels", v.ReasoningLevels);
  Get(j, "supports_vision", v.SupportsVision);
  Get(j, "supports_image_generation", v.SupportsImageGeneration);
  Get(j, "supports_video_generation", v.SupportsVideoGeneration);
  Get(j, "supports_speech_synthesis", v.SupportsSpeechSynthesis);
  Get(j, "supports_tools", v.SupportsTools);
  wire::GetRecords(j, "plan_models", v.PlanModels);
}

void to_json(Json& j, const ModelCatalogState& v) {
  j = Json::object();
  wire::PutRecordsOmit(j, "providers", v.Providers);
  wire::PutRecordsOmit(j, "presets", v.Presets);
  // The two flags are all that a default state writes:
  // {"allow_custom_provider":false,"allow_custom_model":false}.
  j["allow_custom_provider"] = v.AllowCustomProvider;
  j["allow_custom_model"] = v.AllowCustomModel;
}

void from_json(const Json& j, ModelCatalogState& v) {
  wire::GetRecords(j, "providers", v.Providers);
  wire::GetRecords(j, "presets", v.Presets);
  Get(j, "allow_custom_provider", v.AllowCustomProvider);
  Get(j, "allow_custom_model", v.AllowCustomModel);
}

}  // namespace kyn::coreapi
