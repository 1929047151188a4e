/*
 * Declares two interfaces over kyn-core's requests: a narrow relay for kyn-team's agent methods
 * and the full tool family. The second is built from the table macro, so an entry there settles
 * both the signature and, where it gives an answer kind and a params record, how the request is
 * built. Entries with a method alone have their bodies written by hand. A params record stands in
 * parentheses because braces do not shield its commas from the preprocessor, as with the two
 * values of the sandbox/set_policy record. Where an entry trims its text, it does so inside that
 * record, not in the caller.
 */
#pragma once
// The tool family of the runtime gateway: tool execution, the network
// inspector, background tasks, sandbox policy, start-up diagnostics and session
// goals; and the narrow interface kyn-team's relay uses.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "adapter/gateway_ops.h"
#include "adapter/records_diagnostics.h"
#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "coreapi/state.h"
#include "coreapi/tools.h"
#include "jsonrpc/message.h"
#include "sandbox/policy.h"

namespace kyn::adapter {

// Relays kyn-team's agent requests; only those teamMethodAllowed passes.
class teamCoreGateway {
 public:
  // Virtual so that an implementation held through a pointer to this interface is destroyed
  // completely.
  virtual ~teamCoreGateway() = default;
  // The method arrives as plain text and the type cannot limit it, so the rule above holds only
  // where teamMethodAllowed is asked before the request goes out. Params and answer stay raw
  // JSON-RPC messages: no record is decoded at this level, and the caller has to know the shape
  // that belongs to the method it named. Look at the Result for an error before using the message.
  virtual Result<jsonrpc::RawMessage> CoreTeamRPC(const Context& ctx, const std::string& method,
                                                  const jsonrpc::RawMessage& params) = 0;
};

// Text of the refusal of a team method outside the three.
inline constexpr std::string_view kTeamMethodNotAllowed = "method outside team allowlist";
// True for exactly the three agent methods kyn-team may relay.
bool teamMethodAllowed(std::string_view method);

// The operations of bridgeRuntimeGatewayTools, one entry each (see gateway_ops.h).
#define KYN_GATEWAY_TOOLS_OPS(OP)                                                                                      \
  /* Raw params (left out when empty) and raw result. */                                                               \
  OP(Result<jsonrpc::RawMessage>, CoreToolExecuteRPC, (const Context& ctx, const jsonrpc::RawMessage& params),         \
     (params), "tool/execute")                                                                                         \
  /* Network inspector; a limit of 0 or less asks for everything. */                                                   \
  OP(Result<coreapi::NetworkListResult>, CoreNetworkListRPC, (const Context& ctx, int64_t limit), (limit),             \
     "network/list")                                                                                                   \
  OP(Result<int64_t>, CoreNetworkClearRPC, (const Context& ctx), (), "network/clear")                                  \
  /* Background tasks. */                                                                                              \
  OP(Status, CoreKillTaskRPC, (const Context& ctx, const std::string& taskID), (taskID), "task/kill", Unread,          \
     (coreapi::TaskIDRequest{Trim(taskID)}))                                                                           \
  OP(Result<std::vector<coreapi::TaskSnapshot>>, CoreTaskListRPC, (const Context& ctx), (), "task/list", Decoded, ())  \
  OP(Result<std::vector<coreapi::TodoItem>>, CoreTaskTodosRPC, (const Context& ctx), (), "task/todos", Decoded, ())    \
  OP(Result<int64_t>, CoreCleanupTasksRPC, (const Context& ctx), (), "task/cleanup")                                   \
  /* The desktop host lent to kyn-core's agent; the answers are JSON, read by the desktop feature. */                  \
  OP(Result<Json>, CoreDesktopHostRegisterRPC,                                                                         \
     (const Context& ctx, const coreapi::DesktopHostRegisterRequest& params), (params), "desktop/host/register",       \
     Decoded, (params))                                                                                                \
  OP(Result<Json>, CoreDesktopHostUnregisterRPC,                                                                       \
     (const Context& ctx, const coreapi::DesktopHostUnregisterRequest& params), (params), "desktop/host/unregister",   \
     Decoded, (params))                                                                                                \
  OP(Result<Json>, CoreDesktopHostRespondRPC, (const Context& ctx, const coreapi::DesktopHostRespondRequest& params),  \
     (params), "desktop/host/respond", Decoded, (params))                                                              \
  OP(Result<Json>, CoreDesktopHostStatusRPC, (const Context& ctx, const coreapi::DesktopHostStatusRequest& params),    \
     (params), "desktop/host/status", Decoded, (params))                                                               \
  /* Sandbox policy. */                                                                                                \
  OP(Status, CoreSetSandboxPolicyRPC,                                                                                  \
     (const Context& ctx, const std::string& sessionID, const sandbox::Policy& policy), (sessionID, policy),           \
     "sandbox/set_policy", Unread, (coreapi::SetSandboxPolicyRequest{Trim(sessionID), policy}))                        \
  OP(Result<sandbox::Policy>, CoreDeriveSandboxPolicyRPC,                                                              \
     (const Context& ctx, const std::string& mode, const std::string& workspace), (mode, workspace),                   \
     "sandbox/derive_policy", Decoded, (coreapi::DeriveSandboxPolicyRequest{Trim(mode), Trim(workspace)}))             \
  OP(Result<sandbox::Policy>, CoreEnterFullAccessRPC, (const Context& ctx, const std::string& workspace), (workspace), \
     "permission/enter_full_access", Decoded, (coreapi::EnterFullAccessRequest{Trim(workspace)}))                      \
  /* Own 60-second deadline; all empty when kyn-core cannot answer. */                                                 \
  OP(StartupDiagnosticsResult, StartupDiagnostics, (), (), "diagnostics/startup")                                      \
  /* Goals of a session. */                                                                                            \
  OP(Result<coreapi::ThreadGoal>, CoreGoalSetRPC, (const Context& ctx, const coreapi::GoalSetRequest& req), (req),     \
     "goal/set", Decoded, (req))                                                                                       \
  OP(Result<coreapi::GoalGetResponse>, CoreGoalGetRPC, (const Context& ctx, const std::string& sessionID),             \
     (sessionID), "goal/get", Decoded, (coreapi::GoalRefRequest{sessionID}))                                           \
  OP(Result<coreapi::ThreadGoal>, CoreGoalPauseRPC, (const Context& ctx, const std::string& sessionID), (sessionID),   \
     "goal/pause", Decoded, (coreapi::GoalRefRequest{sessionID}))                                                      \
  OP(Result<coreapi::ThreadGoal>, CoreGoalResumeRPC, (const Context& ctx, const std::string& sessionID), (sessionID),  \
     "goal/resume", Decoded, (coreapi::GoalRefRequest{sessionID}))                                                     \
  OP(Status, CoreGoalClearRPC, (const Context& ctx, const std::string& sessionID), (sessionID), "goal/clear",          \
     AnyObject, (coreapi::GoalRefRequest{sessionID}))

// The members come from the table, so a new operation is added there and not here. Each new entry
// becomes one more pure virtual, and a class that implements this interface stays abstract until
// it defines it. Most failures travel in the Result or Status; StartupDiagnostics is the
// exception, as it takes no context and returns a plain record with no error to check.
class bridgeRuntimeGatewayTools {
 public:
  // Written by hand because the table holds operations only; it lets a gateway be deleted through
  // this interface.
  virtual ~bridgeRuntimeGatewayTools() = default;

  // KYN_GATEWAY_PURE uses the result, name and parameter list of an entry and drops the rest. The
  // entry for network/clear, for example, becomes a pure virtual CoreNetworkClearRPC that takes
  // the context and returns Result<int64_t>. Names that stand only in the dropped part, such as
  // Trim, Unread and Decoded, therefore need not be declared here, but they must be wherever a
  // macro that uses them expands the table. The macro supplies its own semicolon, so none follows.
  KYN_GATEWAY_TOOLS_OPS(KYN_GATEWAY_PURE)
};

}  // namespace kyn::adapter
