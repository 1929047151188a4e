/*
 * Declares plain value records, each followed by a KYN_RECORD_FIELDS table that ties its members
 * to their JSON names and to the rule for leaving them out. The converters in approvals.cpp spell
 * out the same names and rules by hand, so a member added, renamed or made optional here needs the
 * matching change there. The records hold no logic of their own: equality is memberwise, and texts
 * such as decisions and times are kept as given, without a check.
 */
#pragma once
// Params and results of kyn-core's approval, rollback, memory-save, capture, review
// and context methods.

#include <cstdint>
#include <string>
#include <vector>

#include "base/record_fields.h"
#include "coreapi/session_message.h"

namespace kyn::coreapi {

// kyn-core's decision word, passed through as the caller gives it.
using ApprovalDecision = std::string;

// With all three IDs empty the request is an empty object, as each of them is left out on its own.
struct PendingApprovalListRequest {
  std::string SessionID;  // omit
  std::string TurnID;     // omit
  std::string AgentID;    // omit

  bool operator==(const PendingApprovalListRequest&) const = default;
};
// A wrong name here would not fail to compile: the string is tied to its member only by standing
// beside it.
KYN_RECORD_FIELDS(PendingApprovalListRequest, json::Field("session_id", &Self::SessionID, json::Emit::OmitEmpty),
                  json::Field("turn_id", &Self::TurnID, json::Emit::OmitEmpty),
                  json::Field("agent_id", &Self::AgentID, json::Emit::OmitEmpty));

// The five texts are written even when empty, so a reader of the JSON finds them present; only
// Metadata can be missing.
struct PendingApprovalItem {
  std::string ApprovalID;
  std::string SessionID;
  std::string TurnID;
  std::string ToolName;
  std::string Reason;
  // A default Json is null and not an object, so an untouched Metadata falls under
  // OmitUnlessObject and is not written.
  Json Metadata;  // object, omit when empty

  bool operator==(const PendingApprovalItem&) const = default;
};
KYN_RECORD_FIELDS(PendingApprovalItem, json::Field("approval_id", &Self::ApprovalID),
                  json::Field("session_id", &Self::SessionID), json::Field("turn_id", &Self::TurnID),
                  json::Field("tool_name", &Self::ToolName), json::Field("reason", &Self::Reason),
                  json::Field("metadata", &Self::Metadata, json::Emit::OmitUnlessObject));

struct PendingApprovalList {
  std::vector<PendingApprovalItem> Approvals;

  bool operator==(const PendingApprovalList&) const = default;
};
KYN_RECORD_FIELDS(PendingApprovalList, json::Field("approvals", &Self::Approvals));

// Answers one PendingApprovalItem, matched by ApprovalID. The ID and the decision are written even
// when empty, so an unset decision is sent as "" and not dropped.
struct ApprovalResponse {
  std::string ApprovalID;
  ApprovalDecision Decision;
  std::string Reason;  // omit
  Json Metadata;       // omit; never set by the application

  bool operator==(const ApprovalResponse&) const = default;
};
KYN_RECORD_FIELDS(ApprovalResponse, json::Field("approval_id", &Self::ApprovalID),
                  json::Field("decision", &Self::Decision), json::Field("reason", &Self::Reason, json::Emit::OmitEmpty),
                  json::Field("metadata", &Self::Metadata, json::Emit::OmitUnlessObject));

// The one record here that mixes naming styles on the wire: its first member is "workspaceRoot",
// not "workspace_root".
struct ApplyRollbackRequest {
  std::string WorkspaceRoot;            // "workspaceRoot", omit
  // The same record type that bulk_decode.cpp reads from the rollback member of a session message.
  std::vector<TurnRollback> Rollbacks;  // always present

  bool operator==(const ApplyRollbackRequest&) const = default;
};
KYN_RECORD_FIELDS(ApplyRollbackRequest, json::Field("workspaceRoot", &Self::WorkspaceRoot, json::Emit::OmitEmpty),
                  json::Field("rollbacks", &Self::Rollbacks));

// An empty Scope is dropped from the request, so the receiver sees no scope at all and not an
// empty one.
struct SaveMemoryRequest {
  std::string Scope;    // omit
  std::string Content;  // always present

  bool operator==(const SaveMemoryRequest&) const = default;
};
KYN_RECORD_FIELDS(SaveMemoryRequest, json::Field("scope", &Self::Scope, json::Emit::OmitEmpty),
                  json::Field("content", &Self::Content));

// Every member is left out when empty; the times are texts as kyn-core writes them.
struct CaptureEntry {
  // Also a member of CaptureSaveRequest, and the only thing CaptureDeleteRequest carries.
  std::string ID;
  std::string Title;
  std::string Content;
  std::string SourceSessionID;
  std::string SourceMessageID;
  std::string SourceSessionTitle;
  std::string WorkspacePath;
  std::string CreatedAt;
  std::string UpdatedAt;

  bool operator==(const CaptureEntry&) const = default;
};
KYN_RECORD_FIELDS(CaptureEntry, json::Field("id", &Self::ID, json::Emit::OmitEmpty),
                  json::Field("title", &Self::Title, json::Emit::OmitEmpty),
                  json::Field("content", &Self::Content, json::Emit::OmitEmpty),
                  json::Field("source_session_id", &Self::SourceSessionID, json::Emit::OmitEmpty),
                  json::Field("source_message_id", &Self::SourceMessageID, json::Emit::OmitEmpty),
                  json::Field("source_session_title", &Self::SourceSessionTitle, json::Emit::OmitEmpty),
                  json::Field("workspace_path", &Self::WorkspacePath, json::Emit::OmitEmpty),
                  json::Field("created_at", &Self::CreatedAt, json::Emit::OmitEmpty),
                  json::Field("updated_at", &Self::UpdatedAt, json::Emit::OmitEmpty));

// The part of a CaptureEntry that a caller may set. Title and Content lose their omit rule here:
// saving with an empty title sends "title":"", where an entry with an empty title has no such
// member.
struct CaptureSaveRequest {
  std::string ID;                  // omit
  std::string Title;               // always present
  std::string Content;             // always present
  std::string SourceSessionID;     // omit
  std::string SourceMessageID;     // omit
  std::string SourceSessionTitle;  // omit
  std::string WorkspacePath;       // omit

  bool operator==(const CaptureSaveRequest&) const = default;
};
KYN_RECORD_FIELDS(CaptureSaveRequest, json::Field("id", &Self::ID, json::Emit::OmitEmpty),
                  json::Field("title", &Self::Title), json::Field("content", &Self::Content),
                  json::Field("source_session_id", &Self::SourceSessionID, json::Emit::OmitEmpty),
                  json::Field("source_message_id", &Self::SourceMessageID, json::Emit::OmitEmpty),
                  json::Field("source_session_title", &Self::SourceSessionTitle, json::Emit::OmitEmpty),
                  json::Field("workspace_path", &Self::WorkspacePath, json::Emit::OmitEmpty));

struct CaptureDeleteRequest {
  std::string ID;  // always present

  bool operator==(const CaptureDeleteRequest&) const = default;
};
KYN_RECORD_FIELDS(CaptureDeleteRequest, json::Field("id", &Self::ID));

// HasDiff is written even when false, so an omitted empty diff can still be told from one that
// exists but was not included.
struct PendingReview {
  std::string Path;  // omit
  std::string Diff;  // omit
  bool HasDiff = false;

  bool operator==(const PendingReview&) const = default;
};
KYN_RECORD_FIELDS(PendingReview, json::Field("path", &Self::Path, json::Emit::OmitEmpty),
                  json::Field("diff", &Self::Diff, json::Emit::OmitEmpty), json::Field("has_diff", &Self::HasDiff));

// The initializers give a fresh record defined counts; without them a default-initialized one
// would hold indeterminate integers until both members were read.
struct ContextStats {
  int64_t MessageCount = 0;
  int64_t Estimated = 0;

  bool operator==(const ContextStats&) const = default;
};
KYN_RECORD_FIELDS(ContextStats, json::Field("message_count", &Self::MessageCount),
                  json::Field("estimated", &Self::Estimated));

}  // namespace kyn::coreapi
