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
     (const Context& ctx, const coreapi::PendingApprovalListRequest& req), (req))                                      \
  OP(Status, CoreRespondApprovalRPC,                                                                                   \
     (const Context& ctx, const std::string& approvalID, const coreapi::ApprovalDecision& decision),                   \
     (approvalID, decision))                                                                                           \
  OP(Status, CoreRespondApprovalWithReasonRPC,                                                                         \
     (const Context& ctx, const std::string& approvalID, const coreapi::ApprovalDecision& decision,                    \
      const std::string& reason),                                                                                      \
     (approvalID, decision, reason))                                                                                   \
  OP(Status, CoreWorkspaceRollbackApplyRPC,                                                                            \
     (const Context& ctx, const std::string& workspaceRoot, const std::vector<coreapi::TurnRollback>& rollbacks),      \
     (workspaceRoot, rollbacks))                                                                                       \
  /* Own 60-second deadline; a failure is logged, never returned. */                                                   \
  OP(void, ResolveConfirmation, (const std::string& approvalID, const coreapi::ApprovalDecision& decision),            \
     (approvalID, decision))                                                                                           \
  OP(Result<PermissionSnapshot>, CorePermissionSnapshotRPC, (const Context& ctx), ())                                  \
  /* Plan, memory and review. */                                                                                       \
  OP(Result<PlanSnapshot>, CorePlanSnapshotRPC, (const Context& ctx), ())                                              \
  OP(Result<MemorySnapshot>, CoreMemorySnapshotRPC, (const Context& ctx), ())                                          \
  OP(Status, CoreMemorySaveRPC, (const Context& ctx, const std::string& scope, const std::string& content),            \
     (scope, content))                                                                                                 \
  OP(Result<PendingReview>, CorePendingReviewRPC, (const Context& ctx), ())                                            \
  /* Captures. */                                                                                                      \
  OP(Result<std::vector<coreapi::CaptureEntry>>, CoreCapturesListRPC, (const Context& ctx), ())                        \
  OP(Result<coreapi::CaptureEntry>, CoreCapturesSaveRPC, (const Context& ctx, const coreapi::CaptureSaveRequest& req), \
     (req))                                                                                                            \
  OP(Status, CoreCapturesDeleteRPC, (const Context& ctx, const std::string& id), (id))                                 \
  /* Context, diagnostics and cost. */                                                                                 \
  OP(Result<std::vector<std::string>>, CoreLSPDiagnosticsRPC, (const Context& ctx), ())                                \
  OP(Result<std::vector<std::string>>, CoreContextPreviewRPC, (const Context& ctx), ())                                \
  OP(Result<ContextStats>, CoreContextStatsRPC, (const Context& ctx), ())                                              \
  OP(Result<std::string>, CoreCostSummaryRPC, (const Context& ctx), ())

class bridgeRuntimeGatewayApprovals {
 public:
  virtual ~bridgeRuntimeGatewayApprovals() = default;

  KYN_GATEWAY_APPROVALS_OPS(KYN_GATEWAY_PURE)
};

}  // namespace kyn::adapter
