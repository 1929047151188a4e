/*
 * Declares, as one macro list, the session-side requests that the application makes of kyn-core,
 * and expands that list into an abstract class. A caller typically lists the pending approvals,
 * takes an id from the answer and sends a decision back under that id, with or without a reason.
 * The snapshot operations for permissions, plan and memory take no input besides the Context and
 * name a converter that turns kyn-core's form into the adapter's own record. Operations with
 * nothing to hand back return a Status, while the others wrap their value in a Result, so failure
 * and value travel together.
 */
#pragma once
// The approval family of the runtime gateway: pending approvals and the answers to
// them, turn rollback, permissions, plan and memory, captures, the pending review,
// and the context and cost figures of the session.

#include <memory>
#include <string>
#include <vector>

#include "adapter/gateway_ops.h"
#include "adapter/records_capabilities.h"
#include "adapter/records_plan.h"
#include "adapter/records_review.h"
#include "base/context.h"
#include "base/error.h"
#include "coreapi/approvals.h"
#include "coreapi/session_message.h"

namespace kyn::adapter {

// The operations of bridgeRuntimeGatewayApprovals, one entry each (see gateway_ops.h).
#define KYN_GATEWAY_APPROVALS_OPS(OP)                                                                                  \
  /* Approvals and permissions. An answer of "ok" false is no failure (it is logged). */                               \
  OP(Result<coreapi::PendingApprovalList>, CoreApprovalListRPC,                                                        \
     (const Context& ctx, const coreapi::PendingApprovalListRequest& req), (req), "approval/list", Decoded,            \
     (coreapi::PendingApprovalListRequest{Trim(req.SessionID), Trim(req.TurnID), Trim(req.AgentID)}))                  \
  OP(Status, CoreRespondApprovalRPC,                                                                                   \
     (const Context& ctx, const std::string& approvalID, const coreapi::ApprovalDecision& decision),                   \
     (approvalID, decision))                                                                                           \
  OP(Status, CoreRespondApprovalWithReasonRPC,                                                                         \
     (const Context& ctx, const std::string& approvalID, const coreapi::ApprovalDecision& decision,                    \
      const std::string& reason),                                                                                      \
     (approvalID, decision, reason), "approval/respond", AckWarns,                                                     \
     (coreapi::ApprovalResponse{Trim(approvalID), decision, reason, Json()}))                                          \
  OP(Status, CoreWorkspaceRollbackApplyRPC,                                                                            \
     (const Context& ctx, const std::string& workspaceRoot, const std::vector<coreapi::TurnRollback>& rollbacks),      \
     (workspaceRoot, rollbacks), "workspace/rollback/apply", AckWarns,                                                 \
     (coreapi::ApplyRollbackRequest{Trim(workspaceRoot), rollbacks}))                                                  \
  /* Own 60-second deadline; a failure is logged, never returned. */                                                   \
  OP(void, ResolveConfirmation, (const std::string& approvalID, const coreapi::ApprovalDecision& decision),            \
     (approvalID, decision))                                                                                           \
  OP(Result<PermissionSnapshot>, CorePermissionSnapshotRPC, (const Context& ctx), (), "permission/snapshot", Mapped,   \
     (), permissionSnapshotFromCoreAPI)                                                                                \
  /* Plan, memory and review. */                                                                                       \
  OP(Result<PlanSnapshot>, CorePlanSnapshotRPC, (const Context& ctx), (), "insight/plan_snapshot", Mapped, (),         \
     planSnapshotFromCoreAPI)                                                                                          \
  OP(Result<MemorySnapshot>, CoreMemorySnapshotRPC, (const Context& ctx), (), "memory/snapshot", Mapped, (),           \
     memorySnapshotFromCoreAPI)                                                                                        \
  OP(Status, CoreMemorySaveRPC, (const Context& ctx, const std::string& scope, const std::string& content),            \
     (scope, content), "memory/save", Unread, (coreapi::SaveMemoryRequest{scope, content}))                            \
  OP(Result<PendingReview>, CorePendingReviewRPC, (const Context& ctx), (), "permission/pending_review")               \
  /* Captures. */                                                                                                      \
  OP(Result<std::vector<coreapi::CaptureEntry>>, CoreCapturesListRPC, (const Context& ctx), (), "captures/list",       \
     Decoded, ())                                                                                                      \
  OP(Result<coreapi::CaptureEntry>, CoreCapturesSaveRPC, (const Context& ctx, const coreapi::CaptureSaveRequest& req), \
     (req), "captures/save", Decoded, (req))                                                                           \
  OP(Status, CoreCapturesDeleteRPC, (const Context& ctx, const std::string& id), (id), "captures/delete", Unread,      \
     (coreapi::CaptureDeleteRequest{id}))                                                                              \
  /* Context, diagnostics and cost. */                                                                                 \
  OP(Result<std::vector<std::string>>, CoreLSPDiagnosticsRPC, (const Context& ctx), (), "lsp/diagnostics")             \
  OP(Result<std::vector<std::string>>, CoreContextPreviewRPC, (const Context& ctx), (), "context/preview")             \
  OP(Result<ContextStats>, CoreContextStatsRPC, (const Context& ctx), (), "context/stats")                             \
  OP(Result<std::string>, CoreCostSummaryRPC, (const Context& ctx), (), "usage/cost_summary")

// Abstract interface over the approval list. Trimming differs by entry and is part of the
// contract: "approval/list" trims its three ids and "approval/respond" trims the approval id but
// passes the reason as typed, so an id " a1 " goes out as "a1" while a reason keeps its spaces. A
// rollback trims the workspace root and leaves the rollbacks alone. The memory scope and content
// and the id of a capture to delete go unchanged, so a caller must pass those exactly as kyn-core
// knows them.
class bridgeRuntimeGatewayApprovals {
 public:
  // Virtual, so that an implementation may be destroyed through a pointer to this interface;
  // without it such a delete would be undefined behaviour.
  virtual ~bridgeRuntimeGatewayApprovals() = default;

  // An entry gives the return type, name, parameters and argument names, then optionally the
  // method, the way the answer is read, the request and a converter. OP must therefore accept
  // between four and eight arguments. Commas inside braces do not protect a macro argument, which
  // is why each request stands in parentheses. Notes within the list need the block form, because
  // a line comment ending in a backslash would swallow the next entry. CoreRespondApprovalRPC and
  // ResolveConfirmation stop after the argument names, so what they send is up to the
  // implementation.
  KYN_GATEWAY_APPROVALS_OPS(KYN_GATEWAY_PURE)
};

}  // namespace kyn::adapter
