// Approvals, permissions, plan and memory, the pending review, and the context and
// cost figures: the operations that map, trim or check kyn-core's answer.

#include "adapter/gateway_approvals.h"
#include "adapter/stdio_gateway.h"
#include "adapter/stdio_gateway_call.h"
#include "base/log.h"
#include "coreapi/approvals.h"
#include "coreapi/capability_requests.h"
#include "coreapi/text.h"

namespace kyn::adapter {

using coreapi::Trim;

namespace {

// A list of texts: anything but an array of texts does not decode.
Result<std::vector<std::string>> textList(const Result<Json>& answer) {
  if (!answer) return Fail(answer.error());
  std::vector<std::string> out;
  if (answer->is_null()) return out;
  if (!answer->is_array()) return Fail("decode result: expected a JSON array, got " + std::string(answer->type_name()));
  out.reserve(answer->size());
  for (const auto& e : *answer) {
    if (!e.is_string())
      return Fail("decode result: expected a JSON text in the list, got " + std::string(e.type_name()));
    out.push_back(e.get<std::string>());
  }
  return out;
}

}  // namespace

// --- Approvals and permissions -----------------------------------------------------

Status StdioGateway::CoreRespondApprovalRPC(const Context& ctx, const std::string& approvalID,
                                            const coreapi::ApprovalDecision& decision) {
  return CoreRespondApprovalWithReasonRPC(ctx, approvalID, decision, "");
}

void StdioGateway::ResolveConfirmation(const std::string& approvalID, const coreapi::ApprovalDecision& decision) {
  // The caller cannot act on a failure, but it must not go unseen.
  if (auto st = CoreRespondApprovalRPC(rpcCtx(), approvalID, decision); !st)
    log::Warn("stdio_gateway.resolve_confirmation_failed",
              {{"approval_id", Trim(approvalID)}, {"error", st.error().Message()}});
}

// --- Plan, memory and review -------------------------------------------------------

Result<PendingReview> StdioGateway::CorePendingReviewRPC(const Context& ctx) {
  auto review = callInto<coreapi::PendingReview>(ctx, coreMethod::CorePendingReviewRPC);
  if (!review) return Fail(review.error());
  return adapter::PendingReview{Trim(review->Path), Trim(review->Diff), review->HasDiff};
}

// --- Context, diagnostics and cost -------------------------------------------------

Result<std::vector<std::string>> StdioGateway::CoreLSPDiagnosticsRPC(const Context& ctx) {
  return textList(callInto<Json>(ctx, coreMethod::CoreLSPDiagnosticsRPC));
}

Result<std::vector<std::string>> StdioGateway::CoreContextPreviewRPC(const Context& ctx) {
  return textList(callInto<Json>(ctx, coreMethod::CoreContextPreviewRPC));
}

Result<ContextStats> StdioGateway::CoreContextStatsRPC(const Context& ctx) {
  auto stats = callInto<coreapi::ContextStats>(ctx, coreMethod::CoreContextStatsRPC);
  if (!stats) return Fail(stats.error());
  return adapter::ContextStats{stats->MessageCount, stats->Estimated};
}

Result<std::string> StdioGateway::CoreCostSummaryRPC(const Context& ctx) {
  auto res = callInto<coreapi::TextResult>(ctx, coreMethod::CoreCostSummaryRPC);
  if (!res) return Fail(res.error());
  return Trim(res->Text);
}

}  // namespace kyn::adapter
