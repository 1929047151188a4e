/*
 * Value records that each hold the members of one request or one small answer, with a field list
 * below the struct naming the JSON keys. A list entry with no emit rule is written even when
 * empty, OmitEmpty drops an empty value, and OmitAbsent drops an unset optional.
 * model_requests.cpp follows the same rules in code, so the two must be changed together.
 * RemoteRepoState is held by value, so remote.h has to be included; a forward declaration would
 * not do.
 */
#pragma once
// Params and small results of kyn-core's model, remote-workspace, worktree and
// prediction methods. The larger model and remote records are in models.h and
// remote.h.

#include <cstdint>
#include <optional>
#include <string>

#include "base/record_fields.h"
#include "coreapi/remote.h"

namespace kyn::coreapi {

// Both members may be left out, so a default request encodes as {}.
struct ModelContextRequest {
  std::string WorkspaceRoot;  // omit
  std::string SessionID;      // omit

  bool operator==(const ModelContextRequest&) const = default;
};
KYN_RECORD_FIELDS(ModelContextRequest, json::Field("workspace_root", &Self::WorkspaceRoot, json::Emit::OmitEmpty),
                  json::Field("session_id", &Self::SessionID, json::Emit::OmitEmpty));

// Unlike ModelContextRequest, an empty root is sent as "". The record itself checks neither
// string.
struct SetWorkspaceModelRequest {
  std::string WorkspaceRoot;  // always present
  std::string ModelName;      // always present

  bool operator==(const SetWorkspaceModelRequest&) const = default;
};
KYN_RECORD_FIELDS(SetWorkspaceModelRequest, json::Field("workspace_root", &Self::WorkspaceRoot),
                  json::Field("model_name", &Self::ModelName));

// Same model_name key as SetWorkspaceModelRequest, but the target is given by session_id.
struct SetSessionModelRequest {
  std::string SessionID;  // always present
  std::string ModelName;  // always present

  bool operator==(const SetSessionModelRequest&) const = default;
};
KYN_RECORD_FIELDS(SetSessionModelRequest, json::Field("session_id", &Self::SessionID),
                  json::Field("model_name", &Self::ModelName));

// Holds a key in the clear: never log it.
struct UpsertModelRequest {
  std::string Name;
  std::string APIBase;
  // Empty means no api_key member at all, not an empty key in the message.
  std::string APIKey;  // omit
  std::string Model;

  bool operator==(const UpsertModelRequest&) const = default;
};
KYN_RECORD_FIELDS(UpsertModelRequest, json::Field("name", &Self::Name), json::Field("api_base", &Self::APIBase),
                  json::Field("api_key", &Self::APIKey, json::Emit::OmitEmpty), json::Field("model", &Self::Model));

// Holds a key in the clear: never log it.
struct ModelSaveRequest {
  std::string OriginalName;  // omit: the name before a rename
  std::string Mode;          // always present
  std::string ProviderID;    // omit
  std::string PresetID;      // omit
  std::string Name;          // always present
  // Needs the full key. ModelConfig::APIKeyMasked has most characters hidden and would be sent
  // just as it stands.
  std::string APIKey;        // omit
  std::string APIBase;       // omit
  std::string Model;         // omit
  // Absent when the user made no choice.
  std::optional<bool> SupportsReasoningEffort;
  // Three states: nullopt writes no member, false writes false, true writes true. Testing the
  // optional itself asks whether a choice was made, not what it was.
  std::optional<bool> SupportsVision;
  std::optional<bool> SupportsTools;

  // The key takes part in the comparison, so two requests that differ only in APIKey are unequal.
  bool operator==(const ModelSaveRequest&) const = default;
};
KYN_RECORD_FIELDS(ModelSaveRequest, json::Field("original_name", &Self::OriginalName, json::Emit::OmitEmpty),
                  json::Field("mode", &Self::Mode),
                  json::Field("provider_id", &Self::ProviderID, json::Emit::OmitEmpty),
                  json::Field("preset_id", &Self::PresetID, json::Emit::OmitEmpty), json::Field("name", &Self::Name),
                  json::Field("api_key", &Self::APIKey, json::Emit::OmitEmpty),
                  json::Field("api_base", &Self::APIBase, json::Emit::OmitEmpty),
                  json::Field("model", &Self::Model, json::Emit::OmitEmpty),
                  json::Field("supports_reasoning_effort", &Self::SupportsReasoningEffort, json::Emit::OmitAbsent),
                  json::Field("supports_vision", &Self::SupportsVision, json::Emit::OmitAbsent),
                  json::Field("supports_tools", &Self::SupportsTools, json::Emit::OmitAbsent));

struct ModelNameRequest {
  std::string Name;  // always present

  bool operator==(const ModelNameRequest&) const = default;
};
KYN_RECORD_FIELDS(ModelNameRequest, json::Field("name", &Self::Name));

// One string carries either an id or a path, and nothing here records which was given.
struct RemoteWorkspaceRef {
  std::string IDOrPath;  // "id_or_path", always present

  bool operator==(const RemoteWorkspaceRef&) const = default;
};
KYN_RECORD_FIELDS(RemoteWorkspaceRef, json::Field("id_or_path", &Self::IDOrPath));

// An empty draft encodes as {}, so the message cannot tell no draft from an empty one.
struct PredictNextUserMessageRequest {
  std::string Draft;  // omit

  bool operator==(const PredictNextUserMessageRequest&) const = default;
};
KYN_RECORD_FIELDS(PredictNextUserMessageRequest, json::Field("draft", &Self::Draft, json::Emit::OmitEmpty));

// Holds the model names of three scopes next to the resolved one, with ResolvedScope as plain
// text. Nothing here works out the resolved name from the other three; it is taken as decoded.
// Empty strings are dropped when written, so after a round trip absent and empty look the same.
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
KYN_RECORD_FIELDS(ModelContextSnapshot, json::Field("workspace_root", &Self::WorkspaceRoot, json::Emit::OmitEmpty),
                  json::Field("session_id", &Self::SessionID, json::Emit::OmitEmpty),
                  json::Field("global_default_name", &Self::GlobalDefaultName, json::Emit::OmitEmpty),
                  json::Field("workspace_model_name", &Self::WorkspaceModelName, json::Emit::OmitEmpty),
                  json::Field("session_model_name", &Self::SessionModelName, json::Emit::OmitEmpty),
                  json::Field("resolved_model_name", &Self::ResolvedModelName, json::Emit::OmitEmpty),
                  json::Field("resolved_scope", &Self::ResolvedScope, json::Emit::OmitEmpty));

struct ModelVerifyResponse {
  // OK and LatencyMS are written even at their defaults: {"ok":false,"latency_ms":0}.
  bool OK = false;
  uint64_t LatencyMS = 0;
  std::string Message;  // omit

  bool operator==(const ModelVerifyResponse&) const = default;
};
KYN_RECORD_FIELDS(ModelVerifyResponse, json::Field("ok", &Self::OK), json::Field("latency_ms", &Self::LatencyMS),
                  json::Field("message", &Self::Message, json::Emit::OmitEmpty));

// Answer of "remote_repo/current": State means something only when OK.
struct CurrentRemoteRepoResult {
  bool OK = false;
  RemoteRepoState State;

  bool operator==(const CurrentRemoteRepoResult&) const = default;
};
KYN_RECORD_FIELDS(CurrentRemoteRepoResult, json::Field("ok", &Self::OK), json::Field("state", &Self::State));

// Answer of "insight/predict_next_user_message".
struct PredictNextUserMessageResult {
  // Written even when empty, unlike Draft in the request.
  std::string Message;

  bool operator==(const PredictNextUserMessageResult&) const = default;
};
KYN_RECORD_FIELDS(PredictNextUserMessageResult, json::Field("message", &Self::Message));

}  // namespace kyn::coreapi
