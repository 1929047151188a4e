/*
 * Translates model, catalogue and remote-workspace records from kyn-core into the application's,
 * and a save request in the opposite direction. A catalogue is mapped from the top down: its
 * providers bring their endpoints along, and its presets their plan models, through the helpers in
 * the unnamed namespace. Single text fields are trimmed on the way; flags, numbers, times and
 * lists of strings are copied unchanged. No field is checked, so an empty name or identifier
 * passes through as empty text.
 */
#include "adapter/mapping_models.h"

#include "adapter/map_list.h"
#include "adapter/records_model_context.h"
#include "coreapi/capabilities.h"
#include "coreapi/model_requests.h"
#include "coreapi/text.h"

namespace kyn::adapter {

using coreapi::Trim;

namespace {

// The capability flags are copied without a default, so a flag kyn-core left out stays unset and
// can be told from an explicit false.
PlanModel planModelFromCoreAPI(const coreapi::PlanModel& in) {
  PlanModel out;
  out.ModelID = Trim(in.ModelID);
  out.Label = Trim(in.Label);
  out.ContextWindow = in.ContextWindow;
  out.SupportsReasoningEffort = in.SupportsReasoningEffort;
  out.SupportsVision = in.SupportsVision;
  out.SupportsTools = in.SupportsTools;
  out.ReasoningLevels = in.ReasoningLevels;
  return out;
}

ModelPresetOption presetFromCoreAPI(const coreapi::ModelPresetOption& in) {
  ModelPresetOption out;
  out.ID = Trim(in.ID);
  out.Name = Trim(in.Name);
  out.ProviderID = Trim(in.ProviderID);
  out.ModelName = Trim(in.ModelName);
  out.Plan = Trim(in.Plan);
  out.Format = Trim(in.Format);
  out.ContextWindow = in.ContextWindow;
  // Tags are copied as a whole, as are the reasoning levels below, so blanks inside an element are
  // kept.
  out.Tags = in.Tags;
  out.Description = Trim(in.Description);
  out.SupportsReasoningEffort = in.SupportsReasoningEffort;
  out.ReasoningLevels = in.ReasoningLevels;
  out.SupportsVision = in.SupportsVision;
  out.SupportsTools = in.SupportsTools;
  out.PlanModels = MapList<PlanModel>(in.PlanModels, planModelFromCoreAPI);
  return out;
}

ModelProviderOption providerFromCoreAPI(const coreapi::ModelProviderOption& in) {
  ModelProviderOption out;
  out.ID = Trim(in.ID);
  out.Name = Trim(in.Name);
  out.Website = Trim(in.Website);
  out.APIKeyEnv = Trim(in.APIKeyEnv);
  out.Endpoints = MapList<ProviderEndpoint>(in.Endpoints, [](const coreapi::ProviderEndpoint& e) {
    // Plan, format and base are all text given by position, so their order has to follow the
    // fields of ProviderEndpoint.
    return ProviderEndpoint{Trim(e.Plan), Trim(e.Format), Trim(e.APIBase)};
  });
  // The model names in this list are not trimmed, unlike the single text fields above.
  out.DefaultModels = in.DefaultModels;
  return out;
}

}  // namespace

std::vector<ModelConfig> modelConfigsFromCoreAPI(const std::vector<coreapi::ModelConfig>& in) {
  return MapList<ModelConfig>(in, [](const coreapi::ModelConfig& m) {
    ModelConfig out;
    out.Label = Trim(m.Label);
    out.Name = Trim(m.Name);
    out.APIBase = Trim(m.APIBase);
    // Only the masked form of the key is read from kyn-core's record; " sk-*** " arrives as
    // "sk-***".
    out.APIKeyMasked = Trim(m.APIKeyMasked);
    out.Model = Trim(m.Model);
    out.Source = Trim(m.Source);
    out.Active = m.Active;
    out.SupportsReasoningEffort = m.SupportsReasoningEffort;
    out.ReasoningLevels = m.ReasoningLevels;
    out.SupportsVision = m.SupportsVision;
    out.SupportsTools = m.SupportsTools;
    out.ProviderID = Trim(m.ProviderID);
    out.Format = Trim(m.Format);
    out.PresetID = Trim(m.PresetID);
    out.ContextWindow = m.ContextWindow;
    // EditKind, CanEdit and CanDelete are taken from kyn-core and not derived from Source or from
    // each other.
    out.EditKind = Trim(m.EditKind);
    out.CanEdit = m.CanEdit;
    out.CanDelete = m.CanDelete;
    return out;
  });
}

// Providers and presets are mapped apart from each other. A preset refers to its provider by
// ProviderID alone, and nothing here checks that such a provider is in the list.
ModelCatalogState modelCatalogFromCoreAPI(const coreapi::ModelCatalogState& in) {
  ModelCatalogState out;
  out.Providers = MapList<ModelProviderOption>(in.Providers, providerFromCoreAPI);
  out.Presets = MapList<ModelPresetOption>(in.Presets, presetFromCoreAPI);
  out.AllowCustomProvider = in.AllowCustomProvider;
  out.AllowCustomModel = in.AllowCustomModel;
  return out;
}

RemoteWorkspace remoteWorkspaceFromCoreAPI(const coreapi::RemoteWorkspace& in) {
  RemoteWorkspace out;
  out.ID = Trim(in.ID);
  out.Kind = Trim(in.Kind);
  out.Platform = Trim(in.Platform);
  out.RepoURL = Trim(in.RepoURL);
  out.Owner = Trim(in.Owner);
  out.Repo = Trim(in.Repo);
  out.DefaultBranch = Trim(in.DefaultBranch);
  out.Branch = Trim(in.Branch);
  out.Account = Trim(in.Account);
  out.LocalPath = Trim(in.LocalPath);
  out.Active = in.Active;
  out.Exists = in.Exists;
  out.LastUsedAt = in.LastUsedAt;
  return out;
}

// Uses the single-record mapping for each element, so a field added there reaches the list as
// well.
std::vector<RemoteWorkspace> remoteWorkspacesFromCoreAPI(const std::vector<coreapi::RemoteWorkspace>& in) {
  return MapList<RemoteWorkspace>(in, remoteWorkspaceFromCoreAPI);
}

RemoteRepoState remoteRepoStateFromCoreAPI(const coreapi::RemoteRepoState& in) {
  RemoteRepoState out;
  out.Mode = Trim(in.Mode);
  out.Platform = Trim(in.Platform);
  out.RepoURL = Trim(in.RepoURL);
  out.Owner = Trim(in.Owner);
  out.Repo = Trim(in.Repo);
  out.DefaultBranch = Trim(in.DefaultBranch);
  out.WorkingBranch = Trim(in.WorkingBranch);
  out.LocalPath = Trim(in.LocalPath);
  out.AccountLogin = Trim(in.AccountLogin);
  out.AccountName = Trim(in.AccountName);
  out.UpdatedAt = in.UpdatedAt;
  return out;
}

// Seven text values are given by position, so a swapped pair would compile and show the wrong
// scope's model. Keep the order in step with the fields of ModelContextSnapshot.
ModelContextSnapshot modelContextFromCoreAPI(const coreapi::ModelContextSnapshot& in) {
  return ModelContextSnapshot{Trim(in.WorkspaceRoot),      Trim(in.SessionID),        Trim(in.GlobalDefaultName),
                              Trim(in.WorkspaceModelName), Trim(in.SessionModelName), Trim(in.ResolvedModelName),
                              Trim(in.ResolvedScope)};
}

// The first eight values are trimmed text and the last three the capability choices, all by
// position. Trimming covers the key and the base address too, so blanks picked up when pasting are
// not sent on.
coreapi::ModelSaveRequest coreAPIModelSaveRequest(const ModelSaveRequest& in) {
  // The capability choices go along when made, so that the user's overrides reach
  // kyn-core instead of being dropped.
  return coreapi::ModelSaveRequest{Trim(in.OriginalName), Trim(in.Mode),   Trim(in.ProviderID),
                                   Trim(in.PresetID),     Trim(in.Name),   Trim(in.APIKey),
                                   Trim(in.APIBase),      Trim(in.Model),  in.SupportsReasoningEffort,
                                   in.SupportsVision,     in.SupportsTools};
}

}  // namespace kyn::adapter
