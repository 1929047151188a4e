#include "app/bridge_service.h"

#include <future>

#include "app/automation/feature.h"
#include "app/path_text.h"
#include "base/log.h"

namespace kyn::app {

BridgeService::BridgeService(std::string logFile_, std::string startupWorkspace_, BridgeServiceDeps deps)
    : logFile(trimSpace(logFile_)),
      startupWorkspace(trimSpace(startupWorkspace_)),
      startedAt((deps.clock ? *deps.clock : Clock::Real()).Now()),
      clock_(deps.clock ? deps.clock : &Clock::Real()),
      deps_(std::move(deps)) {}

BridgeService::~BridgeService() {
  Close();
  tasks_.JoinAll();
}

std::shared_ptr<BridgeService> NewBridgeService(std::string_view logFile, std::string_view startupWorkspace) {
  return NewBridgeServiceWithOptions(logFile, startupWorkspace, defaultBridgeServiceOptions(logFile, startupWorkspace));
}

std::shared_ptr<BridgeService> NewBridgeServiceWithOptions(std::string_view logFile, std::string_view startupWorkspace,
                                                           BridgeServiceOptions options, BridgeServiceDeps deps) {
  return newBridgeServiceWithDefaults(logFile, startupWorkspace, normalizeBridgeServiceOptions(std::move(options)),
                                      std::move(deps));
}

std::shared_ptr<BridgeService> newBridgeServiceWithDefaults(std::string_view logFile, std::string_view startupWorkspace,
                                                            const BridgeServiceOptions& options,
                                                            BridgeServiceDeps deps) {
  auto b = std::make_shared<BridgeService>(std::string(logFile), std::string(startupWorkspace), std::move(deps));
  // kyn-core's outcome is recorded on the service; construction never fails on it.
  b->configureRuntimeGateway(options);
  {
    std::lock_guard lk(b->subServicesMu);
    b->stateProjectionSvc = NewStateProjectionService(b.get());
    b->settingsSvc = NewSettingsService(b.get());
  }
  b->automation = automation::NewAutomationFeature(b.get());
  b->notifyRuntimeGatewayFallback();
  // Texts written under the state lock take the language last asked of kyn-core.
  (void)b->guiLanguage();
  // The last workspace and session are settled before the window asks for a snapshot.
  b->ensureDefaultWorkspaceAvailable();
  b->bootstrapSessions();
  return b;
}

void BridgeService::SetStayInTrayChangedListener(std::function<void(bool)> listener) {
  std::lock_guard lk(stayInTrayMu);
  stayInTrayListener = std::move(listener);
}

void BridgeService::notifyStayInTrayChanged(bool enabled) {
  std::function<void(bool)> listener;
  {
    std::lock_guard lk(stayInTrayMu);
    listener = stayInTrayListener;
  }
  if (listener) listener(enabled);
}

void BridgeService::Attach(Desktop* desktop) {
  app.store(desktop);
  // The first heartbeat is due one second after Attach, not after the thread starts.
  auto armed = std::make_shared<std::promise<void>>();
  auto ready = armed->get_future();
  tasks_.Spawn([this, armed] { emitHeartbeat([armed] { armed->set_value(); }); });
  ready.wait();
  if (automation) automation->Start();
  emitStartupBootstrap();
}

void BridgeService::Close() {
  std::call_once(stopOnce, [this] { stopCh.Cancel(); });
  // Waits for automation jobs, which may still be sending their chat.
  if (automation) automation->Close();

  // Cancel outside the lock: a runner's cancel path may need the state lock.
  std::vector<std::function<void()>> cancels;
  store_.Write([&](StateWriteLock& lk) {
    for (auto& [id, run] : lk->runningConversations)
      if (run.Cancel) cancels.push_back(run.Cancel);
  });
  for (auto& c : cancels) c();

  // A runner that ignores its cancel must not keep the application from quitting.
  if (!conversationWG.WaitFor(deps_.turnRunnerWait))
    log::Warn("bridge.close.turn_runners_timeout",
              {{"running", conversationWG.Count()}, {"waited_ms", static_cast<int64_t>(deps_.turnRunnerWait.count())}});

  std::function<Status()> closeCore;
  std::string mode;
  {
    std::lock_guard lk(gatewayMu);
    closeCore = std::move(runtimeGatewayClose);
    runtimeGatewayClose = nullptr;
    mode = runtimeGatewayMode;
  }
  if (closeCore) {
    if (auto st = closeCore(); !st)
      log::Warn("bridge.runtime_gateway.close.error", {{"mode", mode}, {"error", st.error().Message()}});
  }

  tasks_.JoinAll();
  // The desktop may go once Close returns: nothing may reach it afterwards, and
  // what is queued for it is delivered now.
  app.store(nullptr);
  conversationDeltas.flush();
}

}  // namespace kyn::app
