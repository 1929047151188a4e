/*
 * Supplies the non-template parts of the core call helpers: getting the gateway or an error,
 * logging a failed read, and telling a lost link from a feature's own failure.
 */
#include "app/core/core_calls.h"

#include "adapter/gateway.h"
#include "app/core/path_text.h"
#include "jsonrpc/io.h"

namespace kyn::app {

GatewayPtr runtimeGatewayOrNil(const CoreLink* service) {
  if (!service) return nullptr;
  return service->runtimeGatewayValue();
}

Result<GatewayPtr> requireRuntimeGateway(const CoreLink* service) {
  GatewayPtr gw = runtimeGatewayOrNil(service);
  if (!gw) return Fail(runtimeCoreUnavailable());
  return gw;
}

Error runtimeCoreUnavailable() {
  return Error(kRuntimeCoreUnavailable, kRuntimeCoreUnavailableCode);
}

void logCoreReadFailed(const Error& err) {
  log::Warn("bridge.core_rpc.read_failed", {{"error", err.Message()}});
}

bool coreLinkDown(const CoreLink& service, const Error& err) {
  if (errors::FindCode(err, adapter::kCoreNotRespondingCode) || errors::FindCode(err, adapter::kCoreRelaunchPausedCode))
    return true;
  if (errors::Is(err, jsonrpc::ErrEOF) || errors::Is(err, jsonrpc::ErrClosedPipe)) return true;
  // An error with no telling code or pipe end, such as a plain "core busy", counts as link trouble
  // only while the link is not connected.
  return service.coreLinkStatus().State != adapter::kCoreLinkConnected;
}

}  // namespace kyn::app
