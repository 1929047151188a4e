#pragma once
// Params and results of kyn-core's network-inspector, task, sandbox-policy and goal
// methods.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/record_fields.h"
#include "base/time.h"
#include "sandbox/policy.h"

namespace kyn::coreapi {

struct NetworkListRequest {
  int64_t Limit = 0;  // only sent above 0

  bool operator==(const NetworkListRequest&) const = default;
};
KYN_RECORD_FIELDS(NetworkListRequest, json::Field("limit", &Self::Limit));

// One captured exchange. StartedAt stays text instead of becoming a kyn::Time, so it can be handed
// back exactly as received. Headers are a list of pairs rather than a map, which keeps their order
// and allows a name to occur twice, as HTTP permits for headers such as Set-Cookie.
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
// The two omit rules differ on purpose of type: OmitAbsent goes with the optionals Status and
// StreamBlocks, OmitEmpty with the text in Error. Empty bodies and an empty header list have no
// rule and stay listed.
KYN_RECORD_FIELDS(NetworkRecord, json::Field("id", &Self::ID), json::Field("started_at", &Self::StartedAt),
                  json::Field("duration_ms", &Self::DurationMS), json::Field("method", &Self::Method),
                  json::Field("url", &Self::URL), json::Field("streaming", &Self::Streaming),
                  json::Field("status", &Self::Status, json::Emit::OmitAbsent),
                  json::Field("error", &Self::Error, json::Emit::OmitEmpty),
                  json::Field("request_headers", &Self::RequestHeaders),
                  json::Field("request_body", &Self::RequestBody), json::Field("response_body", &Self::ResponseBody),
                  json::Field("stream_blocks", &Self::StreamBlocks, json::Emit::OmitAbsent));

// Enabled travels beside the list, so an empty list with recording on can be told from an empty
// list with it off.
struct NetworkListResult {
  bool Enabled = false;
  std::vector<NetworkRecord> Records;

  bool operator==(const NetworkListResult&) const = default;
};
KYN_RECORD_FIELDS(NetworkListResult, json::Field("enabled", &Self::Enabled), json::Field("records", &Self::Records));

// {"removed"}: answer of "network/clear".
struct NetworkClearResult {
  // The struct declares no operator==, unlike its neighbours, so compare this count directly.
  int64_t Removed = 0;
};
KYN_RECORD_FIELDS(NetworkClearResult, json::Field("removed", &Self::Removed));

struct TaskIDRequest {
  std::string TaskID;  // always present

  bool operator==(const TaskIDRequest&) const = default;
};
KYN_RECORD_FIELDS(TaskIDRequest, json::Field("task_id", &Self::TaskID));

// Status is free text, and ID may be empty, so code that matches items by id must allow for items
// that have none.
struct TodoItem {
  std::string ID;       // omit
  std::string Content;  // omit
  std::string Status;   // omit
  Json Priority;        // any value; null when absent
  kyn::Time UpdatedAt;

  bool operator==(const TodoItem&) const = default;
};
// UpdatedAt is the only member without an omit rule in this table.
KYN_RECORD_FIELDS(TodoItem, json::Field("id", &Self::ID, json::Emit::OmitEmpty),
                  json::Field("content", &Self::Content, json::Emit::OmitEmpty),
                  json::Field("status", &Self::Status, json::Emit::OmitEmpty),
                  json::Field("priority", &Self::Priority, json::Emit::OmitEmpty),
                  json::Field("updated_at", &Self::UpdatedAt));

// An empty SessionID is left out, so the receiver sees no session at all rather than one with an
// empty name. The policy is held by value and belongs to the request.
struct SetSandboxPolicyRequest {
  std::string SessionID;   // omit
  sandbox::Policy Policy;  // always present

  bool operator==(const SetSandboxPolicyRequest&) const = default;
};
KYN_RECORD_FIELDS(SetSandboxPolicyRequest, json::Field("session_id", &Self::SessionID, json::Emit::OmitEmpty),
                  json::Field("policy", &Self::Policy));

// Mode is text and is listed even when empty; only the workspace root may be left out.
struct DeriveSandboxPolicyRequest {
  std::string Mode;           // always present
  std::string WorkspaceRoot;  // omit

  bool operator==(const DeriveSandboxPolicyRequest&) const = default;
};
KYN_RECORD_FIELDS(DeriveSandboxPolicyRequest, json::Field("mode", &Self::Mode),
                  json::Field("workspace_root", &Self::WorkspaceRoot, json::Emit::OmitEmpty));

// With WorkspaceRoot empty the request carries no keys.
struct EnterFullAccessRequest {
  std::string WorkspaceRoot;  // omit

  bool operator==(const EnterFullAccessRequest&) const = default;
};
KYN_RECORD_FIELDS(EnterFullAccessRequest, json::Field("workspace_root", &Self::WorkspaceRoot, json::Emit::OmitEmpty));

// Goal records use camel-case keys.
struct GoalSetRequest {
  std::string SessionID;               // "sessionId", always present
  std::string Objective;               // always present
  // A budget of 0 is a value and is sent; only an unset optional drops the key. Use reset() rather
  // than 0 to say that no budget is given.
  std::optional<int64_t> TokenBudget;  // "tokenBudget", absent when not given

  bool operator==(const GoalSetRequest&) const = default;
};
KYN_RECORD_FIELDS(GoalSetRequest, json::Field("sessionId", &Self::SessionID),
                  json::Field("objective", &Self::Objective),
                  json::Field("tokenBudget", &Self::TokenBudget, json::Emit::OmitAbsent));

// Carries nothing but the session, for goal calls that need no further data.
struct GoalRefRequest {
  std::string SessionID;  // "sessionId", always present

  bool operator==(const GoalRefRequest&) const = default;
};
KYN_RECORD_FIELDS(GoalRefRequest, json::Field("sessionId", &Self::SessionID));

// The desktop host lent to kyn-core's agent: a host is named by its id and the epoch of
// its registration; every member is always present.
struct DesktopHostRegisterRequest {
  // An empty list is still listed, since the table below gives this member no omit rule.
  std::vector<std::string> Capabilities;
  std::string ChatSessionID;
  std::string DesktopSessionID;
  // The epoch tells one registration of a host from another with the same HostID, so the later
  // calls have to repeat the value used here.
  std::string Epoch;
  std::string HostID;
  std::string Mode;  // "manual" or "automatic"

  bool operator==(const DesktopHostRegisterRequest&) const = default;
};
KYN_RECORD_FIELDS(DesktopHostRegisterRequest, json::Field("capabilities", &Self::Capabilities),
                  json::Field("chat_session_id", &Self::ChatSessionID),
                  json::Field("desktop_session_id", &Self::DesktopSessionID), json::Field("epoch", &Self::Epoch),
                  json::Field("host_id", &Self::HostID), json::Field("mode", &Self::Mode));

// Repeats four of the registration's members, leaving out the capabilities and the mode, so those
// cannot be changed through this request.
struct DesktopHostStatusRequest {
  std::string ChatSessionID;
  std::string DesktopSessionID;
  std::string Epoch;
  std::string HostID;

  bool operator==(const DesktopHostStatusRequest&) const = default;
};
KYN_RECORD_FIELDS(DesktopHostStatusRequest, json::Field("chat_session_id", &Self::ChatSessionID),
                  json::Field("desktop_session_id", &Self::DesktopSessionID), json::Field("epoch", &Self::Epoch),
                  json::Field("host_id", &Self::HostID));

// HostID and Epoch are enough to name the registration; no session ids are carried.
struct DesktopHostUnregisterRequest {
  std::string Epoch;
  std::string HostID;

  bool operator==(const DesktopHostUnregisterRequest&) const = default;
};
KYN_RECORD_FIELDS(DesktopHostUnregisterRequest, json::Field("epoch", &Self::Epoch),
                  json::Field("host_id", &Self::HostID));

// The answer to one of kyn-core's desktop commands, named by the command's correlation.
struct DesktopHostRespondRequest {
  std::string HostID;
  // Together with the turn and session ids, this has to be copied back from the command being
  // answered, so that the answer can be matched to it.
  std::string RequestID;
  std::string ChatSessionID;
  std::string TurnID;
  std::string DesktopSessionID;
  std::string Epoch;
  // Starts false, so an answer that is never filled in does not report success.
  bool OK = false;
  Json Result;        // the command's own answer; left out when null
  std::string Error;  // left out when empty

  bool operator==(const DesktopHostRespondRequest&) const = default;
};
// Result and Error have omit rules, but nothing ties them to OK: a record with both, or with
// neither, can be built, so the caller has to keep the three consistent.
KYN_RECORD_FIELDS(DesktopHostRespondRequest, json::Field("host_id", &Self::HostID),
                  json::Field("request_id", &Self::RequestID), json::Field("chat_session_id", &Self::ChatSessionID),
                  json::Field("turn_id", &Self::TurnID), json::Field("desktop_session_id", &Self::DesktopSessionID),
                  json::Field("epoch", &Self::Epoch), json::Field("ok", &Self::OK),
                  json::Field("result", &Self::Result, json::Emit::OmitEmpty),
                  json::Field("error", &Self::Error, json::Emit::OmitEmpty));

// Unlike the task and agent records, the created and updated times are plain integers, not
// kyn::Time, and start at 0. TokensUsed may exceed TokenBudget as far as this type is concerned;
// no limit is applied here.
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
// Only the budget may be missing. Usage counters of 0 are listed, so a fresh goal still shows
// them.
KYN_RECORD_FIELDS(ThreadGoal, json::Field("threadId", &Self::ThreadID), json::Field("goalId", &Self::GoalID),
                  json::Field("objective", &Self::Objective), json::Field("status", &Self::Status),
                  json::Field("tokenBudget", &Self::TokenBudget, json::Emit::OmitAbsent),
                  json::Field("tokensUsed", &Self::TokensUsed), json::Field("timeUsedSeconds", &Self::TimeUsedSeconds),
                  json::Field("createdAt", &Self::CreatedAt), json::Field("updatedAt", &Self::UpdatedAt));

// Wrapping the goal in an optional separates "no goal" from a goal whose members are all empty;
// test Goal before reading it.
struct GoalGetResponse {
  std::optional<ThreadGoal> Goal;  // absent when the session has no goal

  bool operator==(const GoalGetResponse&) const = default;
};
KYN_RECORD_FIELDS(GoalGetResponse, json::Field("goal", &Self::Goal, json::Emit::OmitAbsent));

}  // namespace kyn::coreapi
