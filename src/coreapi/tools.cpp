/*
 * Converts the tool, sandbox, approval and goal records to and from JSON by hand-written
 * overloads. Request types are only encoded, while results and the records inside them go both
 * ways. An encoder first assigns j with the keys that are always present, then adds the optional
 * ones; the assignment replaces all of j, so it has to come first. A key is spelled separately in
 * the encoder, the decoder and the field table in tools.h, so a rename must touch each of them.
 */
#include "coreapi/tools.h"

#include "coreapi/codec.h"

namespace kyn::coreapi {

using json::Get;
using json::PutOmitEmpty;
using json::PutOptional;

void to_json(Json& j, const NetworkListRequest& v) {
  j = Json{{"limit", v.Limit}};
}

void to_json(Json& j, const NetworkRecord& v) {
  j = Json{{"id", v.ID},   {"started_at", v.StartedAt}, {"duration_ms", v.DurationMS}, {"method", v.Method},
           {"url", v.URL}, {"streaming", v.Streaming}};
  // Status is tested for presence and Error for emptiness: a stored status of 0 is still a value,
  // whereas an empty error means there was none.
  PutOptional(j, "status", v.Status);
  PutOmitEmpty(j, "error", v.Error);
  j["request_headers"] = v.RequestHeaders;
  j["request_body"] = v.RequestBody;
  j["response_body"] = v.ResponseBody;
  PutOptional(j, "stream_blocks", v.StreamBlocks);
}

// Reads the same twelve keys that the encoder above may write, including the two optional ones and
// "error", which can be missing.
void from_json(const Json& j, NetworkRecord& v) {
  Get(j, "id", v.ID);
  Get(j, "started_at", v.StartedAt);
  Get(j, "duration_ms", v.DurationMS);
  Get(j, "method", v.Method);
  Get(j, "url", v.URL);
  Get(j, "streaming", v.Streaming);
  Get(j, "status", v.Status);
  Get(j, "error", v.Error);
  Get(j, "request_headers", v.RequestHeaders);
  Get(j, "request_body", v.RequestBody);
  Get(j, "response_body", v.ResponseBody);
  Get(j, "stream_blocks", v.StreamBlocks);
}

void to_json(Json& j, const NetworkListResult& v) {
  j = Json{{"enabled", v.Enabled}};
  // The records go through the wire helper rather than the brace list, and the decoder uses its
  // counterpart, so the two calls should be changed together.
  wire::PutRecords(j, "records", v.Records);
}

void from_json(const Json& j, NetworkListResult& v) {
  Get(j, "enabled", v.Enabled);
  wire::GetRecords(j, "records", v.Records);
}

void to_json(Json& j, const NetworkClearResult& v) {
  j = Json{{"removed", v.Removed}};
}

void from_json(const Json& j, NetworkClearResult& v) {
  Get(j, "removed", v.Removed);
}

void to_json(Json& j, const TaskIDRequest& v) {
  j = Json{{"task_id", v.TaskID}};
}

void to_json(Json& j, const TodoItem& v) {
  // Every text member may be left out, so j starts as an explicit object; an item with nothing set
  // must not leave j as whatever it was before.
  j = Json::object();
  PutOmitEmpty(j, "id", v.ID);
  PutOmitEmpty(j, "content", v.Content);
  PutOmitEmpty(j, "status", v.Status);
  // Priority may be any JSON value, so null is the only mark of absence: 0, false and "" are all
  // written.
  if (!v.Priority.is_null()) j["priority"] = v.Priority;
  wire::PutTime(j, "updated_at", v.UpdatedAt);
}

void from_json(const Json& j, TodoItem& v) {
  Get(j, "id", v.ID);
  Get(j, "content", v.Content);
  Get(j, "status", v.Status);
  // The key is checked before it is indexed, because j is const and cannot gain an entry. When it
  // is missing, v.Priority keeps its earlier value; an explicit null is stored, and encoding then
  // leaves it out again.
  if (j.is_object() && j.contains("priority")) v.Priority = j["priority"];
  wire::GetTime(j, "updated_at", v.UpdatedAt);
}

void to_json(Json& j, const SetSandboxPolicyRequest& v) {
  // The session id is optional but the policy is not, so the object starts empty and "policy" is
  // written without a test.
  j = Json::object();
  PutOmitEmpty(j, "session_id", v.SessionID);
  j["policy"] = v.Policy;
}

void to_json(Json& j, const DeriveSandboxPolicyRequest& v) {
  j = Json{{"mode", v.Mode}};
  PutOmitEmpty(j, "workspace_root", v.WorkspaceRoot);
}

void to_json(Json& j, const EnterFullAccessRequest& v) {
  // Without a workspace root this stays an empty object, which still gives the call an object as
  // its params.
  j = Json::object();
  PutOmitEmpty(j, "workspace_root", v.WorkspaceRoot);
}

void to_json(Json& j, const ApprovalPreviewRequest& v) {
  j = Json{{"kind", v.Kind}};
  PutOmitEmpty(j, "tool_name", v.ToolName);
  PutOmitEmpty(j, "subject", v.Subject);
  wire::PutObjectOmit(j, "input", v.Input);
}

void to_json(Json& j, const ApprovalPreviewCandidate& v) {
  j = Json{{"subject", v.Subject}, {"level", v.Level}};
  PutOmitEmpty(j, "tags", v.Tags);
  PutOmitEmpty(j, "reason", v.Reason);
}

void from_json(const Json& j, ApprovalPreviewCandidate& v) {
  Get(j, "subject", v.Subject);
  Get(j, "level", v.Level);
  Get(j, "tags", v.Tags);
  Get(j, "reason", v.Reason);
}

void to_json(Json& j, const ApprovalPreviewResponse& v) {
  j = Json{{"kind", v.Kind}, {"level", v.Level}, {"decision", v.Decision}, {"requires_approval", v.RequiresApproval}};
  PutOmitEmpty(j, "tags", v.Tags);
  // Candidates use the omitting form of the records helper, unlike "records" in NetworkListResult,
  // which uses the plain one.
  wire::PutRecordsOmit(j, "candidates", v.Candidates);
  PutOmitEmpty(j, "reason", v.Reason);
}

void from_json(const Json& j, ApprovalPreviewResponse& v) {
  Get(j, "kind", v.Kind);
  Get(j, "level", v.Level);
  Get(j, "decision", v.Decision);
  Get(j, "requires_approval", v.RequiresApproval);
  Get(j, "tags", v.Tags);
  wire::GetRecords(j, "candidates", v.Candidates);
  Get(j, "reason", v.Reason);
}

void to_json(Json& j, const GoalSetRequest& v) {
  j = Json{{"sessionId", v.SessionID}, {"objective", v.Objective}};
  // Goal keys are in camel case, so "tokenBudget" must not be brought in line with the snake-case
  // keys used above.
  PutOptional(j, "tokenBudget", v.TokenBudget);
}

void to_json(Json& j, const GoalRefRequest& v) {
  j = Json{{"sessionId", v.SessionID}};
}

void to_json(Json& j, const ThreadGoal& v) {
  j = Json{{"threadId", v.ThreadID}, {"goalId", v.GoalID}, {"objective", v.Objective}, {"status", v.Status}};
  PutOptional(j, "tokenBudget", v.TokenBudget);
  j["tokensUsed"] = v.TokensUsed;
  j["timeUsedSeconds"] = v.TimeUsedSeconds;
  j["createdAt"] = v.CreatedAt;
  j["updatedAt"] = v.UpdatedAt;
}

void from_json(const Json& j, ThreadGoal& v) {
  Get(j, "threadId", v.ThreadID);
  Get(j, "goalId", v.GoalID);
  Get(j, "objective", v.Objective);
  Get(j, "status", v.Status);
  Get(j, "tokenBudget", v.TokenBudget);
  Get(j, "tokensUsed", v.TokensUsed);
  Get(j, "timeUsedSeconds", v.TimeUsedSeconds);
  Get(j, "createdAt", v.CreatedAt);
  Get(j, "updatedAt", v.UpdatedAt);
}

void to_json(Json& j, const GoalGetResponse& v) {
  j = Json::object();
  // The goal is encoded only when the optional holds one; dereferencing it without the test would
  // be undefined. With no goal the answer is an empty object.
  if (v.Goal) j["goal"] = Encode(*v.Goal);
}

void from_json(const Json& j, GoalGetResponse& v) {
  wire::GetRecord(j, "goal", v.Goal);
}

}  // namespace kyn::coreapi
