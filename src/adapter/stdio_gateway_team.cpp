// kyn-team's relay: three agent methods and nothing else, so a relayed request can
// never reach the rest of kyn-core.

#include "adapter/gateway_tools.h"
#include "adapter/stdio_gateway.h"

namespace kyn::adapter {

bool teamMethodAllowed(std::string_view method) {
  // Exact comparison: no trimming, case counts.
  return method == "agent/run" || method == "agent/input" || method == "agent/control";
}

Result<jsonrpc::RawMessage> StdioGateway::CoreTeamRPC(const Context& ctx, const std::string& method,
                                                      const jsonrpc::RawMessage& params) {
  if (!teamMethodAllowed(method)) return Fail(Error(std::string(kTeamMethodNotAllowed)));
  return callRaw(ctx, method, params);
}

}  // namespace kyn::adapter
