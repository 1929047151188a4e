/*
 * Gives callers the runtime gateway, as a null or as an error when there is none, and keeps the
 * user told once of each degraded feature.
 */
#include "app/bridge_core_calls.h"

#include "app/path_text.h"

namespace kyn::app {

GatewayPtr runtimeGatewayOrNil(const BridgeService* service) {
  if (!service) return nullptr;
  return service->runtimeGatewayValue();
}

Result<GatewayPtr> requireRuntimeGateway(const BridgeService* service) {
  GatewayPtr gw = runtimeGatewayOrNil(service);
  if (!gw) return Fail(kRuntimeCoreUnavailable);
  return gw;
}

void logCoreReadFailed(const Error& err) {
  log::Warn("bridge.core_rpc.read_failed", {{"error", err.Message()}});
}

bool BridgeService::coreReady() const {
  std::lock_guard lk(gatewayMu);
  // The pointer and the start error are read under one lock, so the answer never mixes two states.
  return runtimeGateway && trimSpace(runtimeGatewayStartError).empty();
}

void BridgeService::notifyDegraded(const std::string& key, const std::string& title, const std::string& message) {
  std::string k = trimSpace(key);
  if (k.empty()) return;
  store_.Write([&](StateWriteLock& lk) {
    // Only the first insert of a key notifies; repeats stay silent until clearDegraded erases it.
    if (lk->degradedNotified.insert(k).second) pushNotificationLocked(lk, title, message, "warning");
  });
}

void BridgeService::clearDegraded(const std::string& key) {
  store_.Write([&](StateWriteLock& lk) { lk->degradedNotified.erase(trimSpace(key)); });
}

}  // namespace kyn::app
