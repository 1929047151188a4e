#pragma once
// The application's records of the model chosen per workspace and session, and of a
// model being created or changed on the settings page.

#include <optional>
#include <string>

#include "coreapi/model_requests.h"

namespace kyn::adapter {

struct ModelContextRequest {
  std::string WorkspaceRoot;
  std::string SessionID;

  bool operator==(const ModelContextRequest&) const = default;
};

// The model names chosen at each level and the one that applies, with its level.
struct ModelContextSnapshot {
  std::string WorkspaceRoot;
  std::string SessionID;
  std::string GlobalDefaultName;
  std::string WorkspaceModelName;
  std::string SessionModelName;
  std::string ResolvedModelName;
  std::string ResolvedScope;

  bool operator==(const ModelContextSnapshot&) const = default;
};

// APIKey is a secret: never log it.
struct ModelSaveRequest {
  std::string OriginalName;
  std::string Mode;
  std::string ProviderID;
  std::string PresetID;
  std::string Name;
  std::string APIKey;
  std::string APIBase;
  std::string Model;
  // Absent when the user made no choice.
  std::optional<bool> SupportsReasoningEffort;
  std::optional<bool> SupportsVision;
  std::optional<bool> SupportsTools;

  bool operator==(const ModelSaveRequest&) const = default;
};

// Every name trimmed.
ModelContextSnapshot modelContextFromCoreAPI(const coreapi::ModelContextSnapshot& in);
// Text fields trimmed; the capability choices forwarded when set.
coreapi::ModelSaveRequest coreAPIModelSaveRequest(const ModelSaveRequest& in);

}  // namespace kyn::adapter
