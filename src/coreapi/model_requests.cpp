/*
 * Encodes the model, remote-workspace and prediction requests, and converts their small results
 * both ways. Members are written in one of three ways: plain assignment keeps a value even when
 * empty, PutOmitEmpty drops an empty one, and PutOptional drops only an optional that holds
 * nothing. That choice is part of the message format, so moving a member from one to another
 * changes what kyn-core receives.
 */
#include "coreapi/model_requests.h"

#include "coreapi/codec.h"

namespace kyn::coreapi {

using json::Get;
using json::PutOmitEmpty;
using json::PutOptional;

void to_json(Json& j, const ModelContextRequest& v) {
  j = Json::object();
  PutOmitEmpty(j, "workspace_root", v.WorkspaceRoot);
  PutOmitEmpty(j, "session_id", v.SessionID);
}

void to_json(Json& j, const SetWorkspaceModelRequest& v) {
  // The braces build an object because each inner pair starts with a string. An empty model_name
  // is sent as "", not dropped.
  j = Json{{"workspace_root", v.WorkspaceRoot}, {"model_name", v.ModelName}};
}

void to_json(Json& j, const SetSessionModelRequest& v) {
  j = Json{{"session_id", v.SessionID}, {"model_name", v.ModelName}};
}

void to_json(Json& j, const UpsertModelRequest& v) {
  j = Json{{"name", v.Name}, {"api_base", v.APIBase}};
  PutOmitEmpty(j, "api_key", v.APIKey);
  // ModelSaveRequest drops an empty model, while this writes it as "".
  j["model"] = v.Model;
}

void to_json(Json& j, const ModelSaveRequest& v) {
  j = Json::object();
  PutOmitEmpty(j, "original_name", v.OriginalName);
  j["mode"] = v.Mode;
  PutOmitEmpty(j, "provider_id", v.ProviderID);
  PutOmitEmpty(j, "preset_id", v.PresetID);
  j["name"] = v.Name;
  PutOmitEmpty(j, "api_key", v.APIKey);
  PutOmitEmpty(j, "api_base", v.APIBase);
  PutOmitEmpty(j, "model", v.Model);
  // An unset optional writes nothing, while false writes "supports_reasoning_effort":false.
  PutOptional(j, "supports_reasoning_effort", v.SupportsReasoningEffort);
  PutOptional(j, "supports_vision", v.SupportsVision);
  PutOptional(j, "supports_tools", v.SupportsTools);
}

void to_json(Json& j, const ModelNameRequest& v) {
  j = Json{{"name", v.Name}};
}

void to_json(Json& j, const RemoteWorkspaceRef& v) {
  j = Json{{"id_or_path", v.IDOrPath}};
}

void to_json(Json& j, const PredictNextUserMessageRequest& v) {
  j = Json::object();
  PutOmitEmpty(j, "draft", v.Draft);
}

void to_json(Json& j, const ModelContextSnapshot& v) {
  j = Json::object();
  PutOmitEmpty(j, "workspace_root", v.WorkspaceRoot);
  PutOmitEmpty(j, "session_id", v.SessionID);
  PutOmitEmpty(j, "global_default_name", v.GlobalDefaultName);
  PutOmitEmpty(j, "workspace_model_name", v.WorkspaceModelName);
  PutOmitEmpty(j, "session_model_name", v.SessionModelName);
  PutOmitEmpty(j, "resolved_model_name", v.ResolvedModelName);
  PutOmitEmpty(j, "resolved_scope", v.ResolvedScope);
}

void from_json(const Json& j, ModelContextSnapshot& v) {
  Get(j, "workspace_root", v.WorkspaceRoot);
  Get(j, "session_id", v.SessionID);
  Get(j, "global_default_name", v.GlobalDefaultName);
  Get(j, "workspace_model_name", v.WorkspaceModelName);
  Get(j, "session_model_name", v.SessionModelName);
  Get(j, "resolved_model_name", v.ResolvedModelName);
  Get(j, "resolved_scope", v.ResolvedScope);
}

void to_json(Json& j, const ModelVerifyResponse& v) {
  j = Json{{"ok", v.OK}, {"latency_ms", v.LatencyMS}};
  PutOmitEmpty(j, "message", v.Message);
}

void from_json(const Json& j, ModelVerifyResponse& v) {
  Get(j, "ok", v.OK);
  Get(j, "latency_ms", v.LatencyMS);
  Get(j, "message", v.Message);
}

void to_json(Json& j, const CurrentRemoteRepoResult& v) {
  j = Json::object();
  j["ok"] = v.OK;
  // The non-const operator[] inserts a null member and to_json fills it in place, so state is
  // present even when ok is false.
  to_json(j["state"], v.State);
}

void to_json(Json& j, const PredictNextUserMessageResult& v) {
  j = Json{{"message", v.Message}};
}

void from_json(const Json& j, CurrentRemoteRepoResult& v) {
  Get(j, "ok", v.OK);
  // Decoded whatever ok says, so callers must test OK before they use State. The const operator[]
  // needs an existing key, hence the contains check; a missing or null state leaves v.State as it
  // was.
  if (j.is_object() && j.contains("state") && j["state"].is_object()) from_json(j["state"], v.State);
}

void from_json(const Json& j, PredictNextUserMessageResult& v) {
  Get(j, "message", v.Message);
}

}  // namespace kyn::coreapi
