#pragma once
// The tool family of the runtime gateway: raw requests, tool execution, the network
// inspector, background tasks, sandbox policy, the approval preview, start-up
// diagnostics and session goals; and the narrow interface kyn-team's relay uses.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "adapter/records_diagnostics.h"
#include "base/context.h"
#include "base/error.h"
#include "coreapi/state.h"
#include "coreapi/tools.h"
#include "jsonrpc/message.h"
#include "sandbox/policy.h"

namespace kyn::adapter {

// Relays kyn-team's agent requests; only "agent/run", "agent/input" and
// "agent/control" pass, compared exactly.
class teamCoreGateway {
 public:
  virtual ~teamCoreGateway() = default;
  virtual Result<jsonrpc::RawMessage> CoreTeamRPC(const Context& ctx, const std::string& method,
                                                  const jsonrpc::RawMessage& params) = 0;
};

// Text of the refusal of a team method outside the three.
inline constexpr std::string_view kTeamMethodNotAllowed = "method outside team allowlist";
// True for exactly the three agent methods kyn-team may relay.
bool teamMethodAllowed(std::string_view method);

class bridgeRuntimeGatewayTools {
 public:
  virtual ~bridgeRuntimeGatewayTools() = default;

  // Any method, raw params (left out when empty) and raw result; nothing is trimmed.
  virtual Result<jsonrpc::RawMessage> CoreCallRPC(const Context& ctx, const std::string& method,
                                                  const jsonrpc::RawMessage& params) = 0;
  virtual Result<jsonrpc::RawMessage> CoreToolExecuteRPC(const Context& ctx, const jsonrpc::RawMessage& params) = 0;

  // Network inspector; a limit of 0 or less asks for everything.
  virtual Result<coreapi::NetworkListResult> CoreNetworkListRPC(const Context& ctx, int64_t limit) = 0;
  virtual Result<int64_t> CoreNetworkClearRPC(const Context& ctx) = 0;

  // Background tasks.
  virtual Status CoreKillTaskRPC(const Context& ctx, const std::string& taskID) = 0;
  virtual Result<std::vector<coreapi::TaskSnapshot>> CoreTaskListRPC(const Context& ctx) = 0;
  virtual Result<std::vector<coreapi::TodoItem>> CoreTaskTodosRPC(const Context& ctx) = 0;
  virtual Result<int64_t> CoreCleanupTasksRPC(const Context& ctx) = 0;

  // Sandbox policy.
  virtual Status CoreSetSandboxPolicyRPC(const Context& ctx, const std::string& sessionID,
                                         const sandbox::Policy& policy) = 0;
  virtual Result<sandbox::Policy> CoreDeriveSandboxPolicyRPC(const Context& ctx, const std::string& mode,
                                                             const std::string& workspace) = 0;
  virtual Result<sandbox::Policy> CoreEnterFullAccessRPC(const Context& ctx, const std::string& workspace) = 0;
  virtual Result<coreapi::ApprovalPreviewResponse> CoreApprovalPreviewRPC(
      const Context& ctx, const coreapi::ApprovalPreviewRequest& req) = 0;
  // Own 60-second deadline; all empty when kyn-core cannot answer.
  virtual StartupDiagnosticsResult StartupDiagnostics() = 0;

  // Goals of a session.
  virtual Result<coreapi::ThreadGoal> CoreGoalSetRPC(const Context& ctx, const coreapi::GoalSetRequest& req) = 0;
  virtual Result<coreapi::GoalGetResponse> CoreGoalGetRPC(const Context& ctx, const std::string& sessionID) = 0;
  virtual Result<coreapi::ThreadGoal> CoreGoalPauseRPC(const Context& ctx, const std::string& sessionID) = 0;
  virtual Result<coreapi::ThreadGoal> CoreGoalResumeRPC(const Context& ctx, const std::string& sessionID) = 0;
  virtual Status CoreGoalClearRPC(const Context& ctx, const std::string& sessionID) = 0;
};

}  // namespace kyn::adapter
