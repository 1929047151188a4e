#include "app/sync/state_sync_service.h"

#include "adapter/gateway.h"
#include "app/automation/feature.h"
#include "app/automation/scheduler.h"
#include "app/core/app_context.h"
#include "app/core/channel.h"
#include "app/core/core_calls.h"
#include "app/core/core_link.h"
#include "app/core/path_text.h"
#include "app/core/storage_paths.h"
#include "app/session/session_service.h"
#include "app/skins/skins_wiring.h"
#include "app/snapshot/snapshot_service.h"
#include "app/sync/file_watch.h"
#include "app/sync/shell_sync.h"
#include "app/sync/task_watcher.h"
#include "app/sync/watch_paths.h"
#include "app/workspace/workspace_service.h"
#include "base/log.h"

namespace kyn::app {

void StateSyncService::startStateSynchronizers() {
  startRuntimeStateSynchronizer();
  startFileStateSynchronizer();
}

std::vector<std::string> StateSyncService::runningSessionIDs() const {
  return ctx_.state().Read([](const StateReadLock& lk) {
    std::vector<std::string> ids;
    for (const auto& [id, run] : lk->runningConversations)
      if (std::string t = trimSpace(id); !t.empty()) ids.push_back(std::move(t));
    return ids;
  });
}

namespace {

void startDebouncer(AppContext& ctx, const ShellSyncQueue& queue,
                    std::function<std::vector<std::string>()> runningSessions) {
  ctx.spawnBackground([&ctx, queue, runningSessions] {
    ShellSyncDebouncerDeps deps;
    deps.clock = &ctx.clock();
    deps.stop = ctx.stopSignal();
    deps.runningSessions = runningSessions;
    deps.emit = [&ctx](const std::string& id, const std::string& source) {
      ctx.snapshots().emitShellUpdatedForSessionWithSource(id, source);
    };
    runShellSyncDebouncer(queue, deps);
  });
}

}  // namespace

void StateSyncService::startRuntimeStateSynchronizer() {
  auto gw = ctx_.core().runtimeGatewayValue();
  if (!gw) return;
  // The global subscription: events outside a running turn reach the page too.
  auto sub = gw->CoreSubscribeEventsRPC(coreCtx(), "", "", "", static_cast<int64_t>(kShellSyncQueueSize));
  if (!sub) {
    log::Warn("bridge.state_sync.events_rpc_unavailable", {{"error", sub.error().Message()}});
    return;
  }
  auto queue = newShellSyncQueue();
  startDebouncer(ctx_, queue, [this] { return runningSessionIDs(); });
  ctx_.spawnBackground([this, queue, sub = std::move(*sub)] {
    while (true) {
      auto ev = sub.Events->Recv(ctx_.stopSignal());
      if (!ev) break;
      if (adapter::IsHostCommandEvent(ev->Kind())) continue;
      offerShellSyncSource(queue, runtimeEventShellSource(*ev));
    }
    sub.Release();
    queue->Close();
  });
}

void StateSyncService::startFileStateSynchronizer() {
  auto queue = newShellSyncQueue();
  startDebouncer(ctx_, queue, [this] { return runningSessionIDs(); });
  ctx_.spawnBackground([this, queue] {
    StateFileWatchDeps deps;
    deps.clock = &ctx_.clock();
    deps.stop = ctx_.stopSignal();
    deps.directories = [this] { return stateWatchDirectories(); };
    deps.storage = [] { return configuredStoragePaths(); };
    deps.stateFileChanged = [this](const std::string& path) {
      // kyn-core reads some of these files itself and says nothing when they change.
      auto* reads = dynamic_cast<adapter::bridgeRuntimeGatewayReadCache*>(ctx_.core().runtimeGatewayValue().get());
      if (reads && stateFileMayMoveCoreAnswers(path)) reads->ForgetReadsAfterFileChange(path);
      maybeReloadAutomationFromFile(path);
    };
    // A themes folder of the user's choice is watched: the built-in skins still being
    // written there at start-up would each read as a change.
    awaitBuiltinThemeSkins();
    runStateFileWatch(queue, deps);
    queue->Close();
  });
}

std::vector<std::string> StateSyncService::stateWatchDirectories() {
  stateWatchSources in;
  in.coreConfigPath = ctx_.sessions().coreConfigPathReadOnly();
  adapter::RuntimeSnapshot snapshot = ctx_.sessions().runtimeSnapshotReadOnly();
  std::vector<std::string> workspaces{ctx_.sessions().activeWorkspaceValue(), ctx_.startupWorkspace,
                                      ctx_.workspaces().defaultWorkspacePathReadOnly(),
                                      ctx_.workspaces().lastWorkspacePathReadOnly(), snapshot.ForegroundWorkspace};
  for (const auto& w : snapshot.Workspaces) workspaces.push_back(w.Path);
  in.workspaces = compactPaths(workspaces);
  for (const auto& s : coreValueOrNil<std::vector<adapter::SkillInfo>>(
           &ctx_.core(), {}, [](adapter::bridgeRuntimeGateway& gw) { return gw.CoreListSkillsRPC(coreCtx()); }))
    in.skills.emplace_back(s.BaseDir, s.Location);
  for (const auto& p : coreValueOrNil<std::vector<adapter::PluginInfo>>(
           &ctx_.core(), {}, [](adapter::bridgeRuntimeGateway& gw) { return gw.CoreListPluginsRPC(coreCtx()); }))
    in.pluginSources.push_back(p.Source);
  if (auto home = channelStateHomeDir()) in.stateHome = *home;
  in.storage = configuredStoragePaths();
  return stateWatchDirectoriesFrom(in);
}

void StateSyncService::maybeReloadAutomationFromFile(const std::string& path) {
  auto* automation = ctx_.automation();
  if (automation && automation->scheduler) automation->scheduler->MaybeReloadFromFile(path);
}

void StateSyncService::startTaskWatcher() {
  ctx_.spawnBackground([this] {
    TaskWatcherDeps deps;
    deps.clock = &ctx_.clock();
    deps.stop = ctx_.stopSignal();
    deps.listTasks = [this]() -> Result<std::vector<coreapi::TaskSnapshot>> {
      return coreValueOrRequire<std::vector<coreapi::TaskSnapshot>>(
          &ctx_.core(), [](adapter::bridgeRuntimeGateway& gw) { return gw.CoreTaskListRPC(coreCtx()); });
    };
    deps.cards = [this](const adapter::RuntimeSnapshot& snapshot) {
      return ctx_.state().Read([&](const StateReadLock& lk)
                                   KYN_REQUIRES_SHARED(lk) { return taskCardsFromSnapshot(snapshot, lk); });
    };
    deps.changed = [this] { ctx_.snapshots().emitShellUpdatedForSessionWithSource("", kSourceRuntime); };
    deps.shown = [this]() -> std::optional<std::string> {
      auto whole = ctx_.snapshots().newestWholeLoad();
      if (!whole) return std::nullopt;
      return taskCardsFingerprint(whole->tasks);
    };
    runTaskWatcher(deps);
  });
}

}  // namespace kyn::app
