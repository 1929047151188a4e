// Network inspector, background tasks, sandbox policy, approval preview, start-up
// diagnostics and session goals. Goal session ids go unchanged.

#include "adapter/stdio_gateway.h"
#include "adapter/stdio_gateway_answers.h"
#include "adapter/stdio_gateway_call.h"
#include "coreapi/capability_requests.h"
#include "coreapi/text.h"
#include "coreapi/tools.h"

namespace kyn::adapter {

using coreapi::Trim;

// --- Network inspector -------------------------------------------------------------

Result<coreapi::NetworkListResult> StdioGateway::CoreNetworkListRPC(const Context& ctx, int64_t limit) {
  jsonrpc::Params params;
  if (limit > 0) params = paramsOf(coreapi::NetworkListRequest{limit});
  return callInto<coreapi::NetworkListResult>(ctx, "network/list", params);
}

Result<int64_t> StdioGateway::CoreNetworkClearRPC(const Context& ctx) {
  auto res = callInto<coreapi::NetworkClearResult>(ctx, "network/clear");
  if (!res) return Fail(res.error());
  return res->Removed;
}

// --- Background tasks --------------------------------------------------------------

Status StdioGateway::CoreKillTaskRPC(const Context& ctx, const std::string& taskID) {
  return call(ctx, "task/kill", paramsOf(coreapi::TaskIDRequest{Trim(taskID)}), nullptr);
}

Result<std::vector<coreapi::TaskSnapshot>> StdioGateway::CoreTaskListRPC(const Context& ctx) {
  return callInto<std::vector<coreapi::TaskSnapshot>>(ctx, "task/list");
}

Result<std::vector<coreapi::TodoItem>> StdioGateway::CoreTaskTodosRPC(const Context& ctx) {
  return callInto<std::vector<coreapi::TodoItem>>(ctx, "task/todos");
}

Result<int64_t> StdioGateway::CoreCleanupTasksRPC(const Context& ctx) {
  auto res = callInto<coreapi::CountResult>(ctx, "task/cleanup");
  if (!res) return Fail(res.error());
  return res->Count;
}

// --- Sandbox policy and diagnostics ------------------------------------------------

Status StdioGateway::CoreSetSandboxPolicyRPC(const Context& ctx, const std::string& sessionID,
                                             const sandbox::Policy& policy) {
  return call(ctx, "sandbox/set_policy", paramsOf(coreapi::SetSandboxPolicyRequest{Trim(sessionID), policy}), nullptr);
}

Result<sandbox::Policy> StdioGateway::CoreDeriveSandboxPolicyRPC(const Context& ctx, const std::string& mode,
                                                                 const std::string& workspace) {
  return callInto<sandbox::Policy>(ctx, "sandbox/derive_policy",
                                   paramsOf(coreapi::DeriveSandboxPolicyRequest{Trim(mode), Trim(workspace)}));
}

Result<sandbox::Policy> StdioGateway::CoreEnterFullAccessRPC(const Context& ctx, const std::string& workspace) {
  return callInto<sandbox::Policy>(ctx, "permission/enter_full_access",
                                   paramsOf(coreapi::EnterFullAccessRequest{Trim(workspace)}));
}

Result<coreapi::ApprovalPreviewResponse> StdioGateway::CoreApprovalPreviewRPC(
    const Context& ctx, const coreapi::ApprovalPreviewRequest& req) {
  return callInto<coreapi::ApprovalPreviewResponse>(ctx, "approval/preview", paramsOf(req));
}

Result<sandbox::BackendStatus> StdioGateway::CoreSandboxBackendStatusRPC(const Context& ctx) {
  return callInto<sandbox::BackendStatus>(ctx, "sandbox/backend_status");
}

StartupDiagnosticsResult StdioGateway::StartupDiagnostics() {
  auto diag = callInto<StartupDiagnosticsResult>(rpcCtx(), "diagnostics/startup");
  if (!diag) return {};
  return *diag;
}

// --- Goals -------------------------------------------------------------------------

Result<coreapi::ThreadGoal> StdioGateway::CoreGoalSetRPC(const Context& ctx, const coreapi::GoalSetRequest& req) {
  return callInto<coreapi::ThreadGoal>(ctx, "goal/set", paramsOf(req));
}

Result<coreapi::GoalGetResponse> StdioGateway::CoreGoalGetRPC(const Context& ctx, const std::string& sessionID) {
  return callInto<coreapi::GoalGetResponse>(ctx, "goal/get", paramsOf(coreapi::GoalRefRequest{sessionID}));
}

Result<coreapi::ThreadGoal> StdioGateway::CoreGoalPauseRPC(const Context& ctx, const std::string& sessionID) {
  return callInto<coreapi::ThreadGoal>(ctx, "goal/pause", paramsOf(coreapi::GoalRefRequest{sessionID}));
}

Result<coreapi::ThreadGoal> StdioGateway::CoreGoalResumeRPC(const Context& ctx, const std::string& sessionID) {
  return callInto<coreapi::ThreadGoal>(ctx, "goal/resume", paramsOf(coreapi::GoalRefRequest{sessionID}));
}

Status StdioGateway::CoreGoalClearRPC(const Context& ctx, const std::string& sessionID) {
  return discardObject(callInto<Json>(ctx, "goal/clear", paramsOf(coreapi::GoalRefRequest{sessionID})));
}

}  // namespace kyn::adapter
