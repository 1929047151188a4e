/*
 * Read-only lookups for three services: the active workspace and session, the state of the link to
 * kyn-core, and the main window. Shared values are copied out under their lock and used after it
 * is released.
 */
#include <chrono>

#include "adapter/gateway.h"
#include "app/core/app_context.h"
#include "app/core/bridge_shared.h"
#include "app/core/buildinfo.h"
#include "app/core/core_link.h"
#include "app/core/event_hub.h"
#include "app/core/path_text.h"
#include "app/core/user_dirs.h"
#include "app/session/session_repair.h"
#include "app/session/session_service.h"
#include "app/snapshot/bootstrap_fixed.h"
#include "app/snapshot/snapshot_service.h"
#include "base/log.h"
#include "base/mutex.h"

namespace kyn::app {

std::string SessionService::activeWorkspaceValue() const {
  // trimSpace builds a new string inside the callback, so a copy leaves the lock and not a view.
  return ctx_.state().Read([](const StateReadLock& lk) { return trimSpace(lk->activeWorkspace); });
}

std::string SessionService::currentSessionValue() const {
  return ctx_.state().Read([](const StateReadLock& lk) { return trimSpace(lk->currentSessionID); });
}

std::string CoreLink::bridgeMode() const {
  std::shared_ptr<adapter::bridgeRuntimeGateway> gateway;
  std::string mode;
  {
    MutexLock lk(gatewayMu);
    if (!runtimeGateway || !trimSpace(runtimeGatewayStartError).empty()) return "unavailable";
    // This shared_ptr copy keeps the gateway alive once gatewayMu is released, so CoreFailure runs
    // without the lock.
    gateway = runtimeGateway;
    mode = trimSpace(runtimeGatewayMode);
  }
  if (mode != kGatewayModeRustStdio && mode != kGatewayModeLegacy) return "unavailable";
  // A kyn-core that exited or whose link failed is unavailable until a call relaunches it.
  auto* health = dynamic_cast<adapter::bridgeRuntimeGatewayCoreHealth*>(gateway.get());
  // A gateway without the health interface casts to null and is judged by its mode alone.
  if (health && !health->CoreFailure().empty()) return "unavailable";
  return mode;
}

std::vector<ResourceCheck> SnapshotService::resourceChecks() const {
  return {ctx_.core().runtimeGatewayResourceCheck()};
}

WindowSnapshot SnapshotService::captureWindowSnapshot() const {
  // Loaded once, so the null test and the call use the same pointer.
  Desktop* d = ctx_.events().app.load();
  if (!d) return {};
  return d->MainWindowSnapshot().value_or(WindowSnapshot{});
}

}  // namespace kyn::app
