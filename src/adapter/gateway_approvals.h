#pragma once
// The approval family of the runtime gateway: pending approvals and the answers to
// them, turn rollback, permissions, plan and memory, captures, the pending review,
// and the context and cost figures of the session.

#include <memory>
#include <string>
#include <vector>

#include "adapter/records_capabilities.h"
#include "adapter/records_plan.h"
#include "adapter/records_review.h"
#include "base/context.h"
#include "base/error.h"
#include "coreapi/approvals.h"
#include "coreapi/session_message.h"

namespace kyn::adapter {

class bridgeRuntimeGatewayApprovals {
 public:
  virtual ~bridgeRuntimeGatewayApprovals() = default;

  // Approvals and permissions. An answer of "ok" false is no failure (it is logged).
  virtual Result<coreapi::PendingApprovalList> CoreApprovalListRPC(const Context& ctx,
                                                                   const coreapi::PendingApprovalListRequest& req) = 0;
  virtual Status CoreRespondApprovalRPC(const Context& ctx, const std::string& approvalID,
                                        const coreapi::ApprovalDecision& decision) = 0;
  virtual Status CoreRespondApprovalWithReasonRPC(const Context& ctx, const std::string& approvalID,
                                                  const coreapi::ApprovalDecision& decision,
                                                  const std::string& reason) = 0;
  virtual Status CoreWorkspaceRollbackApplyRPC(const Context& ctx, const std::string& workspaceRoot,
                                               const std::vector<coreapi::TurnRollback>& rollbacks) = 0;
  // Own 60-second deadline; a failure is logged, never returned.
  virtual void ResolveConfirmation(const std::string& approvalID, const coreapi::ApprovalDecision& decision) = 0;
  virtual Result<PermissionSnapshot> CorePermissionSnapshotRPC(const Context& ctx) = 0;

  // Plan, memory and review.
  virtual Result<PlanSnapshot> CorePlanSnapshotRPC(const Context& ctx) = 0;
  virtual Result<MemorySnapshot> CoreMemorySnapshotRPC(const Context& ctx) = 0;
  virtual Status CoreMemorySaveRPC(const Context& ctx, const std::string& scope, const std::string& content) = 0;
  virtual Result<PendingReview> CorePendingReviewRPC(const Context& ctx) = 0;

  // Captures.
  virtual Result<std::vector<coreapi::CaptureEntry>> CoreCapturesListRPC(const Context& ctx) = 0;
  virtual Result<coreapi::CaptureEntry> CoreCapturesSaveRPC(const Context& ctx,
                                                            const coreapi::CaptureSaveRequest& req) = 0;
  virtual Status CoreCapturesDeleteRPC(const Context& ctx, const std::string& id) = 0;

  // Context, diagnostics and cost.
  virtual Result<std::vector<std::string>> CoreLSPDiagnosticsRPC(const Context& ctx) = 0;
  virtual Result<std::vector<std::string>> CoreContextPreviewRPC(const Context& ctx) = 0;
  virtual Result<ContextStats> CoreContextStatsRPC(const Context& ctx) = 0;
  virtual Result<std::string> CoreCostSummaryRPC(const Context& ctx) = 0;
};

}  // namespace kyn::adapter
