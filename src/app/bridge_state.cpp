/*
 * Assembles the state snapshot that the UI starts from and answers small questions about the
 * current selection and the gateway. LoadBootstrap gathers fixed texts, selection, window and
 * config path in turn, then passes the result through normalizeBootstrapState before returning it.
 * Two locks are involved: stateMu covers the selection and notifications, gatewayMu the gateway
 * fields, and no method here holds both at once. The costlier parts are added only when the scope
 * asks for deferred data.
 */
#include <chrono>

#include "app/bridge_service.h"
#include "app/bootstrap_fixed.h"
#include "app/bridge_shared.h"
#include "app/session_repair.h"
#include "app/buildinfo.h"
#include "app/path_text.h"
#include "app/user_dirs.h"
#include "base/log.h"

namespace kyn::app {

// The service is given a plain pointer and does not own the bridge, so a non-null bridge must
// outlive it.
std::shared_ptr<StateProjectionService> NewStateProjectionService(BridgeService* bridge) {
  return std::make_shared<StateProjectionService>(bridge);
}

// Returns a copy made under the lock, so the caller can use it freely; the selection may have
// changed by then.
std::string BridgeService::activeWorkspaceValue() const {
  std::shared_lock lk(stateMu);
  return trimSpace(activeWorkspace);
}

std::string BridgeService::currentSessionValue() const {
  std::shared_lock lk(stateMu);
  return trimSpace(currentSessionID);
}

// A gateway object alone is not enough: a recorded start error or a mode outside the two known
// ones also reads as unavailable.
std::string BridgeService::bridgeMode() const {
  std::lock_guard lk(gatewayMu);
  if (!runtimeGateway || !trimSpace(runtimeGatewayStartError).empty()) return "unavailable";
  std::string mode = trimSpace(runtimeGatewayMode);
  if (mode == kGatewayModeRustStdio || mode == kGatewayModeLegacy) return mode;
  return "unavailable";
}

// Appends to shared state without locking, so the caller must hold stateMu exclusively.
void BridgeService::pushNotificationLocked(const std::string& title, const std::string& message,
                                           const std::string& tone) {
  conv::pushNotification(notifications, title, message, tone, *clock_);
}

std::vector<ResourceCheck> BridgeService::resourceChecks() const { return {runtimeGatewayResourceCheck()}; }

WindowSnapshot BridgeService::captureWindowSnapshot() const {
  Desktop* d = app.load();
  // With no desktop, or no snapshot from it, the caller gets a default window rather than an
  // error.
  if (!d) return {};
  return d->MainWindowSnapshot().value_or(WindowSnapshot{});
}

BootstrapState BridgeService::bootstrapForSessionWithSource(const std::string& sessionID, const std::string& source) {
  // No session store has landed yet, so every session counts as one missing from
  // it: the plain full snapshot.
  (void)sessionID;
  return loadBootstrapWithOptions(source, kBootstrapScopeIncludeDeferred);
}

BootstrapState StateProjectionService::LoadBootstrap(const std::string& source, const BootstrapLoadScope& scope) {
  // Without a bridge there is still a normalised state to show, stamped from the real clock
  // because the bridge's own clock cannot be reached.
  if (!bridge) {
    BootstrapState s;
    s.runtime = kBootstrapShellLabel;
    s.bridgeMode = "unavailable";
    s.appVersion = buildVersion();
    s.updatedAt = FormatRFC3339(localTime(Clock::Real().Now()));
    return normalizeBootstrapState(std::move(s));
  }
  BridgeService& b = *bridge;
  // A steady clock keeps the logged duration right if the system time is changed during the load.
  auto started = std::chrono::steady_clock::now();
  bool includeDeferred = scope == kBootstrapScopeIncludeDeferred;

  BootstrapState s;
  s.runtime = kBootstrapShellLabel;
  s.appVersion = buildVersion();
  s.bridgeMode = b.bridgeMode();
  s.inputSuggestions = defaultInputSuggestions();
  s.migrationBoundaries = migrationBoundaries();
  // An immediate snapshot carries no captures at all rather than an empty list.
  if (includeDeferred) s.captures.emplace();
  {
    // Held just for these three copies, so the window, diagnostics and gateway calls below run
    // without it and cannot block writers of the state.
    std::shared_lock lk(b.stateMu);
    s.activeWorkspace = b.activeWorkspace;
    s.currentSessionId = b.currentSessionID;
    s.notifications = b.notifications;
  }
  s.window = b.captureWindowSnapshot();
  if (includeDeferred) s.resourceChecks = b.resourceChecks();
  if (includeDeferred) s.diagnostics = b.loadDiagnostics();

  std::string configPath;
  // Without a gateway the config path stays empty, in the snapshot and in the log.
  if (auto gw = b.runtimeGatewayValue()) configPath = trimSpace(gw->CoreConfigPath());
  s.configPath = configPath;
  s.workspaceCount = static_cast<int64_t>(s.workspaces.size());
  s.modelCount = static_cast<int64_t>(s.models.size());
  s.taskCount = static_cast<int64_t>(s.tasks.size());
  auto home = userHomeDir();
  auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  // Every log line's "source" is its code location, so the label gets its own key.
  log::Info("bridge.load_bootstrap", {{"load_source", trimSpace(source)},
                                      {"include_deferred", includeDeferred},
                                      {"user_home", home ? trimSpace(*home) : std::string()},
                                      {"config_path", configPath},
                                      {"default_workspace", ""},
                                      {"resolved_foreground_workspace", s.activeWorkspace},
                                      {"workspace_count", static_cast<int64_t>(s.workspaces.size())},
                                      {"model_count", static_cast<int64_t>(s.models.size())},
                                      {"current_session_id", s.currentSessionId},
                                      {"bootstrap_duration_ms", static_cast<int64_t>(elapsed.count())}});
  // Stamped last, so the time marks the end of gathering rather than its start.
  s.updatedAt = FormatRFC3339Nano(localTime(b.clock().Now()));
  return normalizeBootstrapState(std::move(s));
}

}  // namespace kyn::app
