#include "coreapi/state.h"

#include "coreapi/codec.h"

namespace kyn::coreapi {

using json::Get;
using json::PutOmitEmpty;

void to_json(Json& j, const WorkspaceSnapshot& v) {
  j = Json::object();
  j["path"] = v.Path;
  PutOmitEmpty(j, "name", v.Name);
  j["trusted"] = v.Trusted;
  j["active"] = v.Active;
  j["session_count"] = v.SessionCount;
  PutOmitEmpty(j, "current_session_id", v.CurrentSessionID);
}

void from_json(const Json& j, WorkspaceSnapshot& v) {
  Get(j, "path", v.Path);
  Get(j, "name", v.Name);
  Get(j, "trusted", v.Trusted);
  Get(j, "active", v.Active);
  Get(j, "session_count", v.SessionCount);
  Get(j, "current_session_id", v.CurrentSessionID);
}

void to_json(Json& j, const SessionSnapshot& v) {
  j = Json::object();
  j["id"] = v.ID;
  PutOmitEmpty(j, "workspace_path", v.WorkspacePath);
  PutOmitEmpty(j, "title", v.Title);
  PutOmitEmpty(j, "preview", v.Preview);
  PutOmitEmpty(j, "source", v.Source);
  PutOmitEmpty(j, "archived", v.Archived);
  wire::PutTime(j, "updated_at", v.UpdatedAt);
  j["running"] = v.Running;
  j["needs_attention"] = v.NeedsAttention;
  j["message_count"] = v.MessageCount;
  j["pending_prompts"] = v.PendingPrompts;
  j["active"] = v.Active;
}

void from_json(const Json& j, SessionSnapshot& v) {
  Get(j, "id", v.ID);
  Get(j, "workspace_path", v.WorkspacePath);
  Get(j, "title", v.Title);
  Get(j, "preview", v.Preview);
  Get(j, "source", v.Source);
  Get(j, "archived", v.Archived);
  wire::GetTime(j, "updated_at", v.UpdatedAt);
  Get(j, "running", v.Running);
  Get(j, "needs_attention", v.NeedsAttention);
  Get(j, "message_count", v.MessageCount);
  Get(j, "pending_prompts", v.PendingPrompts);
  Get(j, "active", v.Active);
}

void to_json(Json& j, const TaskSnapshot& v) {
  j = Json::object();
  j["id"] = v.ID;
  PutOmitEmpty(j, "kind", v.Kind);
  j["status"] = v.Status;
  wire::PutTime(j, "started_at", v.StartedAt);
  wire::PutTime(j, "updated_at", v.UpdatedAt);
  wire::PutTime(j, "ended_at", v.EndedAt);
  PutOmitEmpty(j, "label", v.Label);
  PutOmitEmpty(j, "summary", v.Summary);
  j["can_kill"] = v.CanKill;
  PutOmitEmpty(j, "can_resume", v.CanResume);
  PutOmitEmpty(j, "can_close", v.CanClose);
  PutOmitEmpty(j, "workspace", v.Workspace);
  wire::PutObjectOmit(j, "metadata", v.Metadata);
}

void from_json(const Json& j, TaskSnapshot& v) {
  Get(j, "id", v.ID);
  Get(j, "kind", v.Kind);
  Get(j, "status", v.Status);
  wire::GetTime(j, "started_at", v.StartedAt);
  wire::GetTime(j, "updated_at", v.UpdatedAt);
  wire::GetTime(j, "ended_at", v.EndedAt);
  Get(j, "label", v.Label);
  Get(j, "summary", v.Summary);
  Get(j, "can_kill", v.CanKill);
  Get(j, "can_resume", v.CanResume);
  Get(j, "can_close", v.CanClose);
  Get(j, "workspace", v.Workspace);
  wire::GetObject(j, "metadata", v.Metadata);
}

void to_json(Json& j, const Agent& v) {
  j = Json::object();
  j["id"] = v.ID;
  PutOmitEmpty(j, "parent_agent_id", v.ParentAgentID);
  j["role_id"] = v.RoleID;
  PutOmitEmpty(j, "task", v.Task);
  j["status"] = v.Status;
  wire::PutTime(j, "created_at", v.CreatedAt);
  wire::PutTime(j, "updated_at", v.UpdatedAt);
}

void from_json(const Json& j, Agent& v) {
  Get(j, "id", v.ID);
  Get(j, "parent_agent_id", v.ParentAgentID);
  Get(j, "role_id", v.RoleID);
  Get(j, "task", v.Task);
  Get(j, "status", v.Status);
  wire::GetTime(j, "created_at", v.CreatedAt);
  wire::GetTime(j, "updated_at", v.UpdatedAt);
}

void to_json(Json& j, const StateSnapshot& v) {
  j = Json::object();
  PutOmitEmpty(j, "foreground_workspace", v.ForegroundWorkspace);
  wire::PutRecordsOmit(j, "workspaces", v.Workspaces);
  wire::PutRecordsOmit(j, "sessions", v.Sessions);
  if (v.CurrentSession) j["current_session"] = *v.CurrentSession;
  wire::PutRecordsOmit(j, "messages", v.Messages);
  wire::PutRecordsOmit(j, "tasks", v.Tasks);
  wire::PutRecordsOmit(j, "agents", v.Agents);
}

void from_json(const Json& j, StateSnapshot& v) {
  Get(j, "foreground_workspace", v.ForegroundWorkspace);
  wire::GetRecords(j, "workspaces", v.Workspaces);
  wire::GetRecords(j, "sessions", v.Sessions);
  wire::GetRecord(j, "current_session", v.CurrentSession);
  wire::GetRecords(j, "messages", v.Messages);
  wire::GetRecords(j, "tasks", v.Tasks);
  wire::GetRecords(j, "agents", v.Agents);
}

KYN_RECORD_MEMBERS_DEFAULT(StateSnapshot);
bool StateSnapshot::operator==(const StateSnapshot&) const = default;

}  // namespace kyn::coreapi
