/*
 * Describes models and remote workspaces as plain values compared member by member. The catalogue
 * nests by value: ModelCatalogState holds providers with their endpoints and presets with their
 * plan models, so one copy carries the whole tree. Records refer to each other by ID strings,
 * which nothing here checks.
 */
#pragma once
// The application's records of configured models, the model catalogue and
// remote workspaces.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/time.h"

namespace kyn::adapter {

struct ModelConfig {
  std::string Label;
  std::string Name;
  std::string APIBase;
  // The struct does no masking, so the text must be masked before it is stored. Two keys with the
  // same masked form compare equal, so == cannot show that a key was replaced.
  std::string APIKeyMasked;
  std::string Model;
  std::string Source;
  bool Active = false;
  bool SupportsReasoningEffort = false;
  std::vector<std::string> ReasoningLevels;
  bool SupportsVision = false;
  bool SupportsTools = false;
  std::string ProviderID;
  std::string Format;
  std::string PresetID;
  int64_t ContextWindow = 0;
  std::string EditKind;
  bool CanEdit = false;
  bool CanDelete = false;

  bool operator==(const ModelConfig&) const = default;
};

// Declared before ModelProviderOption, which stores these in a vector and compares them.
struct ProviderEndpoint {
  std::string Plan;
  std::string Format;
  std::string APIBase;

  bool operator==(const ProviderEndpoint&) const = default;
};

struct ModelProviderOption {
  std::string ID;
  std::string Name;
  std::string Website;
  std::string APIKeyEnv;
  std::vector<ProviderEndpoint> Endpoints;
  std::vector<std::string> DefaultModels;

  bool operator==(const ModelProviderOption&) const = default;
};

struct PlanModel {
  std::string ModelID;
  std::string Label;
  int64_t ContextWindow = 0;
  // Absent when kyn-core does not say.
  std::optional<bool> SupportsReasoningEffort;
  // Has three states: empty, false and true. A bare if (SupportsVision) asks whether a value is
  // present, so it also passes for a stored false; use value_or(false) to ask for support.
  std::optional<bool> SupportsVision;
  std::optional<bool> SupportsTools;
  std::vector<std::string> ReasoningLevels;

  bool operator==(const PlanModel&) const = default;
};

struct ModelPresetOption {
  std::string ID;
  std::string Name;
  std::string ProviderID;
  std::string ModelName;
  std::string Plan;
  std::string Format;
  int64_t ContextWindow = 0;
  std::vector<std::string> Tags;
  std::string Description;
  bool SupportsReasoningEffort = false;
  std::vector<std::string> ReasoningLevels;
  // A plain bool, unlike the optional in PlanModel: copying from there means choosing what an
  // empty value becomes.
  bool SupportsVision = false;
  bool SupportsTools = false;
  std::vector<PlanModel> PlanModels;

  bool operator==(const ModelPresetOption&) const = default;
};

// Equality follows vector order, so the same providers listed in another order make a different
// state.
struct ModelCatalogState {
  std::vector<ModelProviderOption> Providers;
  std::vector<ModelPresetOption> Presets;
  bool AllowCustomProvider = false;
  bool AllowCustomModel = false;

  bool operator==(const ModelCatalogState&) const = default;
};

struct RemoteWorkspace {
  std::string ID;
  std::string Kind;
  std::string Platform;
  std::string RepoURL;
  std::string Owner;
  std::string Repo;
  std::string DefaultBranch;
  std::string Branch;
  std::string Account;
  std::string LocalPath;
  bool Active = false;
  bool Exists = false;
  // Takes part in ==, so two records that differ in this time alone are unequal.
  kyn::Time LastUsedAt;

  bool operator==(const RemoteWorkspace&) const = default;
};

// Shares many fields with RemoteWorkspace but is a separate type with no conversion, and its
// members are in another order, so copy them by name.
struct RemoteRepoState {
  std::string Mode;
  std::string Platform;
  std::string RepoURL;
  std::string Owner;
  std::string Repo;
  std::string DefaultBranch;
  std::string WorkingBranch;
  std::string LocalPath;
  std::string AccountLogin;
  std::string AccountName;
  kyn::Time UpdatedAt;

  bool operator==(const RemoteRepoState&) const = default;
};

}  // namespace kyn::adapter
