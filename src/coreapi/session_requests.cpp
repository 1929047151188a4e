#include "coreapi/session_requests.h"

#include "coreapi/codec.h"

namespace kyn::coreapi {

using json::Get;
using json::PutOmitEmpty;

void to_json(Json& j, const StateSnapshotRequest& v) {
  j = Json::object();
  PutOmitEmpty(j, "source", v.Source);
  PutOmitEmpty(j, "include_archived", v.IncludeArchived);
}

void from_json(const Json& j, StateSnapshotRequest& v) {
  Get(j, "source", v.Source);
  Get(j, "include_archived", v.IncludeArchived);
}

void to_json(Json& j, const ListSessionsRequest& v) {
  j = Json::object();
  PutOmitEmpty(j, "workspace_root", v.WorkspaceRoot);
  PutOmitEmpty(j, "source", v.Source);
  PutOmitEmpty(j, "include_archived", v.IncludeArchived);
}

void from_json(const Json& j, ListSessionsRequest& v) {
  Get(j, "workspace_root", v.WorkspaceRoot);
  Get(j, "source", v.Source);
  Get(j, "include_archived", v.IncludeArchived);
}

void to_json(Json& j, const CreateSessionRequest& v) {
  j = Json::object();
  PutOmitEmpty(j, "workspace_root", v.WorkspaceRoot);
  PutOmitEmpty(j, "title", v.Title);
  wire::PutRecordsOmit(j, "messages", v.Messages);
  wire::PutObjectOmit(j, "metadata", v.Metadata);
}

void from_json(const Json& j, CreateSessionRequest& v) {
  Get(j, "workspace_root", v.WorkspaceRoot);
  Get(j, "title", v.Title);
  wire::GetRecords(j, "messages", v.Messages);
  wire::GetObject(j, "metadata", v.Metadata);
}

void to_json(Json& j, const SessionRefRequest& v) {
  j = Json::object();
  j["session_id"] = v.SessionID;
  PutOmitEmpty(j, "workspace_root", v.WorkspaceRoot);
}

void from_json(const Json& j, SessionRefRequest& v) {
  Get(j, "session_id", v.SessionID);
  Get(j, "workspace_root", v.WorkspaceRoot);
}

void to_json(Json& j, const RenameSessionRequest& v) {
  j = Json::object();
  j["session_id"] = v.SessionID;
  PutOmitEmpty(j, "workspace_root", v.WorkspaceRoot);
  j["title"] = v.Title;
}

void from_json(const Json& j, RenameSessionRequest& v) {
  Get(j, "session_id", v.SessionID);
  Get(j, "workspace_root", v.WorkspaceRoot);
  Get(j, "title", v.Title);
}

void to_json(Json& j, const SetSessionMetaRequest& v) {
  j = Json::object();
  j["session_id"] = v.SessionID;
  PutOmitEmpty(j, "workspace_root", v.WorkspaceRoot);
  j["key"] = v.Key;
  if (v.Value) j["value"] = *v.Value;
}

void from_json(const Json& j, SetSessionMetaRequest& v) {
  Get(j, "session_id", v.SessionID);
  Get(j, "workspace_root", v.WorkspaceRoot);
  Get(j, "key", v.Key);
  if (j.is_object() && j.contains("value")) v.Value = j.at("value");
}

void to_json(Json& j, const CurrentSessionRequest& v) {
  j = Json::object();
  PutOmitEmpty(j, "workspace_root", v.WorkspaceRoot);
}

void from_json(const Json& j, CurrentSessionRequest& v) {
  Get(j, "workspace_root", v.WorkspaceRoot);
}

void to_json(Json& j, const ResolveForegroundWorkspaceRequest& v) {
  j = Json::object();
  PutOmitEmpty(j, "preferred", v.Preferred);
}

void from_json(const Json& j, ResolveForegroundWorkspaceRequest& v) {
  Get(j, "preferred", v.Preferred);
}

void to_json(Json& j, const WorkspaceListRequest& v) {
  j = Json::object();
  PutOmitEmpty(j, "source", v.Source);
}

void from_json(const Json& j, WorkspaceListRequest& v) {
  Get(j, "source", v.Source);
}

void to_json(Json& j, const WorkspacePathRequest& v) {
  j = Json::object();
  j["path"] = v.Path;
}

void from_json(const Json& j, WorkspacePathRequest& v) {
  Get(j, "path", v.Path);
}

void to_json(Json& j, const RememberWorkspaceRequest& v) {
  j = Json::object();
  j["path"] = v.Path;
  PutOmitEmpty(j, "foreground", v.Foreground);
}

void from_json(const Json& j, RememberWorkspaceRequest& v) {
  Get(j, "path", v.Path);
  Get(j, "foreground", v.Foreground);
}

void to_json(Json& j, const SetModeRequest& v) {
  j = Json::object();
  j["mode"] = v.Mode;
}

void from_json(const Json& j, SetModeRequest& v) {
  Get(j, "mode", v.Mode);
}

void to_json(Json& j, const Ack& v) {
  j = Json::object();
  j["ok"] = v.OK;
}

void from_json(const Json& j, Ack& v) {
  Get(j, "ok", v.OK);
}

}  // namespace kyn::coreapi
