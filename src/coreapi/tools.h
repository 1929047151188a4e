#pragma once
// Params and results of kyn-core's network-inspector, task, sandbox-policy,
// approval-preview and goal methods.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/time.h"
#include "sandbox/policy.h"

namespace kyn::coreapi {

struct NetworkListRequest {
  int64_t Limit = 0;  // only sent above 0

  bool operator==(const NetworkListRequest&) const = default;
};

struct NetworkRecord {
  uint64_t ID = 0;
  std::string StartedAt;  // as kyn-core writes it
  uint64_t DurationMS = 0;
  std::string Method;
  std::string URL;
  bool Streaming = false;
  std::optional<uint16_t> Status;                          // absent when no answer came
  std::string Error;                                       // omit
  std::vector<std::array<std::string, 2>> RequestHeaders;  // (name, value)
  std::string RequestBody;
  std::string ResponseBody;
  std::optional<uint64_t> StreamBlocks;  // absent when not streamed

  bool operator==(const NetworkRecord&) const = default;
};

struct NetworkListResult {
  bool Enabled = false;
  std::vector<NetworkRecord> Records;

  bool operator==(const NetworkListResult&) const = default;
};

// {"removed"}: answer of "network/clear".
struct NetworkClearResult {
  int64_t Removed = 0;
};
void to_json(Json& j, const NetworkClearResult& v);

struct TaskIDRequest {
  std::string TaskID;  // always present

  bool operator==(const TaskIDRequest&) const = default;
};

struct TodoItem {
  std::string ID;       // omit
  std::string Content;  // omit
  std::string Status;   // omit
  Json Priority;        // any value; null when absent
  kyn::Time UpdatedAt;

  bool operator==(const TodoItem&) const = default;
};

struct SetSandboxPolicyRequest {
  std::string SessionID;   // omit
  sandbox::Policy Policy;  // always present

  bool operator==(const SetSandboxPolicyRequest&) const = default;
};

struct DeriveSandboxPolicyRequest {
  std::string Mode;           // always present
  std::string WorkspaceRoot;  // omit

  bool operator==(const DeriveSandboxPolicyRequest&) const = default;
};

struct EnterFullAccessRequest {
  std::string WorkspaceRoot;  // omit

  bool operator==(const EnterFullAccessRequest&) const = default;
};

struct ApprovalPreviewRequest {
  std::string Kind;      // always present
  std::string ToolName;  // omit
  std::string Subject;   // omit
  Json Input;            // object, omit when empty

  bool operator==(const ApprovalPreviewRequest&) const = default;
};

struct ApprovalPreviewCandidate {
  std::string Subject;
  std::string Level;
  std::vector<std::string> Tags;  // omit
  std::string Reason;             // omit

  bool operator==(const ApprovalPreviewCandidate&) const = default;
};

struct ApprovalPreviewResponse {
  std::string Kind;
  std::string Level;
  std::string Decision;
  bool RequiresApproval = false;
  std::vector<std::string> Tags;                     // omit
  std::vector<ApprovalPreviewCandidate> Candidates;  // omit
  std::string Reason;                                // omit

  bool operator==(const ApprovalPreviewResponse&) const = default;
};

// Goal records use camel-case keys.
struct GoalSetRequest {
  std::string SessionID;               // "sessionId", always present
  std::string Objective;               // always present
  std::optional<int64_t> TokenBudget;  // "tokenBudget", absent when not given

  bool operator==(const GoalSetRequest&) const = default;
};

struct GoalRefRequest {
  std::string SessionID;  // "sessionId", always present

  bool operator==(const GoalRefRequest&) const = default;
};

struct ThreadGoal {
  std::string ThreadID;
  std::string GoalID;
  std::string Objective;
  std::string Status;
  std::optional<int64_t> TokenBudget;  // absent when none
  int64_t TokensUsed = 0;
  int64_t TimeUsedSeconds = 0;
  int64_t CreatedAt = 0;
  int64_t UpdatedAt = 0;

  bool operator==(const ThreadGoal&) const = default;
};

struct GoalGetResponse {
  std::optional<ThreadGoal> Goal;  // absent when the session has no goal

  bool operator==(const GoalGetResponse&) const = default;
};

void to_json(Json& j, const NetworkListRequest& v);
void to_json(Json& j, const NetworkRecord& v);
void from_json(const Json& j, NetworkRecord& v);
void to_json(Json& j, const NetworkListResult& v);
void from_json(const Json& j, NetworkListResult& v);
void from_json(const Json& j, NetworkClearResult& v);
void to_json(Json& j, const TaskIDRequest& v);
void to_json(Json& j, const TodoItem& v);
void from_json(const Json& j, TodoItem& v);
void to_json(Json& j, const SetSandboxPolicyRequest& v);
void to_json(Json& j, const DeriveSandboxPolicyRequest& v);
void to_json(Json& j, const EnterFullAccessRequest& v);
void to_json(Json& j, const ApprovalPreviewRequest& v);
void to_json(Json& j, const ApprovalPreviewCandidate& v);
void from_json(const Json& j, ApprovalPreviewCandidate& v);
void to_json(Json& j, const ApprovalPreviewResponse& v);
void from_json(const Json& j, ApprovalPreviewResponse& v);
void to_json(Json& j, const GoalSetRequest& v);
void to_json(Json& j, const GoalRefRequest& v);
void to_json(Json& j, const ThreadGoal& v);
void from_json(const Json& j, ThreadGoal& v);
void to_json(Json& j, const GoalGetResponse& v);
void from_json(const Json& j, GoalGetResponse& v);

}  // namespace kyn::coreapi
