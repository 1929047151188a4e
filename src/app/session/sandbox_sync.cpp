// The sandbox mode kyn-core runs a session's turns in. A relaunched kyn-core
// starts with its own default, so the mode is applied again once per relaunch.

#include "adapter/gateway.h"
#include "app/core/app_context.h"
#include "app/core/bridge_shared.h"
#include "app/core/core_calls.h"
#include "app/core/core_link.h"
#include "app/core/path_text.h"
#include "app/session/session_service.h"
#include "base/log.h"

namespace kyn::app {

std::string SessionService::sessionSandboxModeReadOnly(const Id& sessionID) {
  const std::string& id = sessionID;
  if (id.empty()) return "";
  std::string workspace = workspaceForSessionFromSnapshotReadOnly(id, runtimeSnapshotReadOnly());
  if (workspace.empty()) workspace = activeWorkspaceValue();
  auto list = listWorkspaceSessionsReadOnly(workspace);
  if (!list) return "";
  for (const auto& meta : *list)
    if (meta.ID == id) return trimSpace(meta.SandboxMode);
  return "";
}

std::string SessionService::syncSandboxModeForSession(const Id& workspace, const Id& sessionID) {
  std::string ws = workspace;
  const std::string& id = sessionID;
  std::string mode;
  if (!id.empty()) {
    mode = NormalizeSandboxMode(sessionSandboxModeReadOnly(id));
  } else {
    // Without a session the workspace's settings document decides.
    mode = NormalizeSandboxMode(deps_.workspaceSandboxMode(ws));
  }
  Status st = deps_.applySandboxMode(ws, mode);
  if (!st)
    log::Warn("bridge.settings.sync_sandbox_mode.failed",
              {{"workspace", ws}, {"mode", mode}, {"error", st.error().Message()}});
  return mode;
}

void SessionService::restoreSandboxAfterCoreRestart() {
  auto gateway = deps_.core->runtimeGatewayValue();
  auto* gen = dynamic_cast<adapter::bridgeRuntimeGatewayRestartGeneration*>(gateway.get());
  if (!gen) return;
  uint64_t now = gen->CoreRestartGeneration();
  if (now == 0) return;
  uint64_t seen = sandboxRestoreGen.load();
  // Each relaunch is handled by exactly one caller, however many race here.
  do {
    if (seen == now) return;
  } while (!sandboxRestoreGen.compare_exchange_weak(seen, now));
  syncSandboxModeForSession(activeWorkspaceValue(), currentSessionValue());
}

}  // namespace kyn::app
