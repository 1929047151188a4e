// Raw requests: params bytes go out undecoded (left out when empty), and the result
// comes back as the bytes kyn-core sent.

#include "adapter/stdio_gateway.h"
#include "adapter/stdio_gateway_call.h"

namespace kyn::adapter {

Result<jsonrpc::RawMessage> StdioGateway::callRaw(const Context& ctx, const std::string& method,
                                                  const jsonrpc::RawMessage& params) {
  jsonrpc::RawMessage result;
  if (auto st = call(ctx, method, jsonrpc::Params(params), &result); !st) return Fail(st.error());
  return result;
}

Result<jsonrpc::RawMessage> StdioGateway::CoreToolExecuteRPC(const Context& ctx, const jsonrpc::RawMessage& params) {
  return callRaw(ctx, std::string(coreMethod::CoreToolExecuteRPC), params);
}

}  // namespace kyn::adapter
