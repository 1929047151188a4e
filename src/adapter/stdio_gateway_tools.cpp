// Network inspector, background tasks and start-up diagnostics: a request sent without
// parameters when there is no limit, answers reduced to one count, and diagnostics that
// are empty when kyn-core fails them.

#include "adapter/stdio_gateway.h"
#include "adapter/stdio_gateway_call.h"
#include "coreapi/capability_requests.h"
#include "coreapi/tools.h"

namespace kyn::adapter {

Result<coreapi::NetworkListResult> StdioGateway::CoreNetworkListRPC(const Context& ctx, int64_t limit) {
  jsonrpc::Params params;
  if (limit > 0) params = paramsOf(coreapi::NetworkListRequest{limit});
  return callInto<coreapi::NetworkListResult>(ctx, coreMethod::CoreNetworkListRPC, params);
}

Result<int64_t> StdioGateway::CoreNetworkClearRPC(const Context& ctx) {
  auto res = callInto<coreapi::NetworkClearResult>(ctx, coreMethod::CoreNetworkClearRPC);
  if (!res) return Fail(res.error());
  return res->Removed;
}

Result<int64_t> StdioGateway::CoreCleanupTasksRPC(const Context& ctx) {
  auto res = callInto<coreapi::CountResult>(ctx, coreMethod::CoreCleanupTasksRPC);
  if (!res) return Fail(res.error());
  return res->Count;
}

StartupDiagnosticsResult StdioGateway::StartupDiagnostics() {
  auto diag = callInto<StartupDiagnosticsResult>(rpcCtx(), coreMethod::StartupDiagnostics);
  if (!diag) return {};
  return *diag;
}

}  // namespace kyn::adapter
