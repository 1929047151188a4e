#pragma once
// Params and small results of kyn-core's model, remote-workspace, worktree and
// prediction methods. The larger model and remote records are in models.h and
// remote.h.

#include <cstdint>
#include <optional>
#include <string>

#include "base/json.h"
#include "coreapi/remote.h"

namespace kyn::coreapi {

struct ModelContextRequest {
  std::string WorkspaceRoot;  // omit
  std::string SessionID;      // omit

  bool operator==(const ModelContextRequest&) const = default;
};

struct SetWorkspaceModelRequest {
  std::string WorkspaceRoot;  // always present
  std::string ModelName;      // always present

  bool operator==(const SetWorkspaceModelRequest&) const = default;
};

struct SetSessionModelRequest {
  std::string SessionID;  // always present
  std::string ModelName;  // always present

  bool operator==(const SetSessionModelRequest&) const = default;
};

// Holds a key in the clear: never log it.
struct UpsertModelRequest {
  std::string Name;
  std::string APIBase;
  std::string APIKey;  // omit
  std::string Model;

  bool operator==(const UpsertModelRequest&) const = default;
};

// Holds a key in the clear: never log it.
struct ModelSaveRequest {
  std::string OriginalName;  // omit: the name before a rename
  std::string Mode;          // always present
  std::string ProviderID;    // omit
  std::string PresetID;      // omit
  std::string Name;          // always present
  std::string APIKey;        // omit
  std::string APIBase;       // omit
  std::string Model;         // omit
  // Absent when the user made no choice.
  std::optional<bool> SupportsReasoningEffort;
  std::optional<bool> SupportsVision;
  std::optional<bool> SupportsTools;

  bool operator==(const ModelSaveRequest&) const = default;
};

struct ModelNameRequest {
  std::string Name;  // always present

  bool operator==(const ModelNameRequest&) const = default;
};

struct RemoteWorkspaceRef {
  std::string IDOrPath;  // "id_or_path", always present

  bool operator==(const RemoteWorkspaceRef&) const = default;
};

struct PredictNextUserMessageRequest {
  std::string Draft;  // omit

  bool operator==(const PredictNextUserMessageRequest&) const = default;
};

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

struct ModelVerifyResponse {
  bool OK = false;
  uint64_t LatencyMS = 0;
  std::string Message;  // omit

  bool operator==(const ModelVerifyResponse&) const = default;
};

// Answer of "remote_repo/current": State means something only when OK.
struct CurrentRemoteRepoResult {
  bool OK = false;
  RemoteRepoState State;

  bool operator==(const CurrentRemoteRepoResult&) const = default;
};

// Answer of "insight/predict_next_user_message".
struct PredictNextUserMessageResult {
  std::string Message;

  bool operator==(const PredictNextUserMessageResult&) const = default;
};

void to_json(Json& j, const ModelContextRequest& v);
void to_json(Json& j, const CurrentRemoteRepoResult& v);
void to_json(Json& j, const PredictNextUserMessageResult& v);
void to_json(Json& j, const SetWorkspaceModelRequest& v);
void to_json(Json& j, const SetSessionModelRequest& v);
void to_json(Json& j, const UpsertModelRequest& v);
void to_json(Json& j, const ModelSaveRequest& v);
void to_json(Json& j, const ModelNameRequest& v);
void to_json(Json& j, const RemoteWorkspaceRef& v);
void to_json(Json& j, const PredictNextUserMessageRequest& v);
void to_json(Json& j, const ModelContextSnapshot& v);
void from_json(const Json& j, ModelContextSnapshot& v);
void to_json(Json& j, const ModelVerifyResponse& v);
void from_json(const Json& j, ModelVerifyResponse& v);
void from_json(const Json& j, CurrentRemoteRepoResult& v);
void from_json(const Json& j, PredictNextUserMessageResult& v);

}  // namespace kyn::coreapi
