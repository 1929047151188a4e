/*
 * Turns the approval, rollback, memory, capture, review and context records into JSON and back,
 * through the to_json and from_json overloads that nlohmann::json finds by argument type. Records
 * that are only sent have just the writing side; those that come back can also be read. A member
 * assigned directly is written even when empty, while PutOmitEmpty leaves an empty one out, so the
 * choice between the two is part of the wire format.
 */
#include "coreapi/approvals.h"

#include "coreapi/codec.h"

namespace kyn::coreapi {

using json::Get;
using json::PutOmitEmpty;

void to_json(Json& j, const PendingApprovalListRequest& v) {
  // Starts as an object so that a request with no ID set goes out as {} and not as null.
  j = Json::object();
  PutOmitEmpty(j, "session_id", v.SessionID);
  PutOmitEmpty(j, "turn_id", v.TurnID);
  PutOmitEmpty(j, "agent_id", v.AgentID);
}

void to_json(Json& j, const PendingApprovalItem& v) {
  j = Json{{"approval_id", v.ApprovalID},
           {"session_id", v.SessionID},
           {"turn_id", v.TurnID},
           {"tool_name", v.ToolName},
           {"reason", v.Reason}};
  wire::PutObjectOmit(j, "metadata", v.Metadata);
}

void from_json(const Json& j, PendingApprovalItem& v) {
  Get(j, "approval_id", v.ApprovalID);
  Get(j, "session_id", v.SessionID);
  Get(j, "turn_id", v.TurnID);
  Get(j, "tool_name", v.ToolName);
  Get(j, "reason", v.Reason);
  wire::GetObject(j, "metadata", v.Metadata);
}

void to_json(Json& j, const PendingApprovalList& v) {
  j = Json::object();
  wire::PutRecords(j, "approvals", v.Approvals);
}

void from_json(const Json& j, PendingApprovalList& v) {
  wire::GetRecords(j, "approvals", v.Approvals);
}

void to_json(Json& j, const ApprovalResponse& v) {
  j = Json{{"approval_id", v.ApprovalID}, {"decision", v.Decision}};
  PutOmitEmpty(j, "reason", v.Reason);
  wire::PutObjectOmit(j, "metadata", v.Metadata);
}

void to_json(Json& j, const ApplyRollbackRequest& v) {
  j = Json::object();
  // This name is camelCase, unlike its snake_case neighbours, and has to match the field table in
  // approvals.h.
  PutOmitEmpty(j, "workspaceRoot", v.WorkspaceRoot);
  wire::PutRecords(j, "rollbacks", v.Rollbacks);
}

void to_json(Json& j, const SaveMemoryRequest& v) {
  j = Json::object();
  PutOmitEmpty(j, "scope", v.Scope);
  // Assigned directly, so empty content is still sent as an empty string, whereas an empty scope
  // disappears.
  j["content"] = v.Content;
}

void to_json(Json& j, const CaptureEntry& v) {
  j = Json::object();
  PutOmitEmpty(j, "id", v.ID);
  PutOmitEmpty(j, "title", v.Title);
  PutOmitEmpty(j, "content", v.Content);
  PutOmitEmpty(j, "source_session_id", v.SourceSessionID);
  PutOmitEmpty(j, "source_message_id", v.SourceMessageID);
  PutOmitEmpty(j, "source_session_title", v.SourceSessionTitle);
  PutOmitEmpty(j, "workspace_path", v.WorkspacePath);
  PutOmitEmpty(j, "created_at", v.CreatedAt);
  PutOmitEmpty(j, "updated_at", v.UpdatedAt);
}

void from_json(const Json& j, CaptureEntry& v) {
  Get(j, "id", v.ID);
  Get(j, "title", v.Title);
  Get(j, "content", v.Content);
  Get(j, "source_session_id", v.SourceSessionID);
  Get(j, "source_message_id", v.SourceMessageID);
  Get(j, "source_session_title", v.SourceSessionTitle);
  Get(j, "workspace_path", v.WorkspacePath);
  Get(j, "created_at", v.CreatedAt);
  Get(j, "updated_at", v.UpdatedAt);
}

void to_json(Json& j, const CaptureSaveRequest& v) {
  // Carries neither created_at nor updated_at, though a CaptureEntry has both.
  j = Json::object();
  PutOmitEmpty(j, "id", v.ID);
  j["title"] = v.Title;
  j["content"] = v.Content;
  PutOmitEmpty(j, "source_session_id", v.SourceSessionID);
  PutOmitEmpty(j, "source_message_id", v.SourceMessageID);
  PutOmitEmpty(j, "source_session_title", v.SourceSessionTitle);
  PutOmitEmpty(j, "workspace_path", v.WorkspacePath);
}

void to_json(Json& j, const CaptureDeleteRequest& v) {
  // The doubled braces matter: a list holding one name-value pair becomes the object {"id":"x"},
  // while Json{"id", v.ID} would become the array ["id","x"].
  j = Json{{"id", v.ID}};
}

void to_json(Json& j, const PendingReview& v) {
  j = Json::object();
  PutOmitEmpty(j, "path", v.Path);
  PutOmitEmpty(j, "diff", v.Diff);
  j["has_diff"] = v.HasDiff;
}

void from_json(const Json& j, PendingReview& v) {
  Get(j, "path", v.Path);
  Get(j, "diff", v.Diff);
  Get(j, "has_diff", v.HasDiff);
}

void to_json(Json& j, const ContextStats& v) {
  j = Json{{"message_count", v.MessageCount}, {"estimated", v.Estimated}};
}

void from_json(const Json& j, ContextStats& v) {
  Get(j, "message_count", v.MessageCount);
  Get(j, "estimated", v.Estimated);
}

}  // namespace kyn::coreapi
