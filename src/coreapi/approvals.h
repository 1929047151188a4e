#pragma once
// Params and results of kyn-core's approval, rollback, memory-save, capture, review
// and context methods.

#include <cstdint>
#include <string>
#include <vector>

#include "base/json.h"
#include "coreapi/session_message.h"

namespace kyn::coreapi {

// kyn-core's decision word, passed through as the caller gives it.
using ApprovalDecision = std::string;

struct PendingApprovalListRequest {
  std::string SessionID;  // omit
  std::string TurnID;     // omit
  std::string AgentID;    // omit

  bool operator==(const PendingApprovalListRequest&) const = default;
};

struct PendingApprovalItem {
  std::string ApprovalID;
  std::string SessionID;
  std::string TurnID;
  std::string ToolName;
  std::string Reason;
  Json Metadata;  // object, omit when empty

  bool operator==(const PendingApprovalItem&) const = default;
};

struct PendingApprovalList {
  std::vector<PendingApprovalItem> Approvals;

  bool operator==(const PendingApprovalList&) const = default;
};

struct ApprovalResponse {
  std::string ApprovalID;
  ApprovalDecision Decision;
  std::string Reason;  // omit
  Json Metadata;       // omit; never set by the application

  bool operator==(const ApprovalResponse&) const = default;
};

struct ApplyRollbackRequest {
  std::string WorkspaceRoot;            // "workspaceRoot", omit
  std::vector<TurnRollback> Rollbacks;  // always present

  bool operator==(const ApplyRollbackRequest&) const = default;
};

struct SaveMemoryRequest {
  std::string Scope;    // omit
  std::string Content;  // always present

  bool operator==(const SaveMemoryRequest&) const = default;
};

// Every member is left out when empty; the times are texts as kyn-core writes them.
struct CaptureEntry {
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

struct CaptureDeleteRequest {
  std::string ID;  // always present

  bool operator==(const CaptureDeleteRequest&) const = default;
};

struct PendingReview {
  std::string Path;  // omit
  std::string Diff;  // omit
  bool HasDiff = false;

  bool operator==(const PendingReview&) const = default;
};

struct ContextStats {
  int64_t MessageCount = 0;
  int64_t Estimated = 0;

  bool operator==(const ContextStats&) const = default;
};

void to_json(Json& j, const PendingApprovalListRequest& v);
void to_json(Json& j, const PendingApprovalItem& v);
void from_json(const Json& j, PendingApprovalItem& v);
void to_json(Json& j, const PendingApprovalList& v);
void from_json(const Json& j, PendingApprovalList& v);
void to_json(Json& j, const ApprovalResponse& v);
void to_json(Json& j, const ApplyRollbackRequest& v);
void to_json(Json& j, const SaveMemoryRequest& v);
void to_json(Json& j, const CaptureEntry& v);
void from_json(const Json& j, CaptureEntry& v);
void to_json(Json& j, const CaptureSaveRequest& v);
void to_json(Json& j, const CaptureDeleteRequest& v);
void to_json(Json& j, const PendingReview& v);
void from_json(const Json& j, PendingReview& v);
void to_json(Json& j, const ContextStats& v);
void from_json(const Json& j, ContextStats& v);

}  // namespace kyn::coreapi
