/*
 * Connects the debounced shell updates and the task watcher to the running app. Runtime events and
 * file changes each get their own queue and debouncer, so names from the two are never merged into
 * one batch. In both, a background producer offers names to the queue and closes it when it ends,
 * which ends its debouncer; the app's stop signal ends both sides as well. The task watcher is
 * started separately and reports changes without a debouncer.
 */
#include "app/sync/state_sync_service.h"

#include "adapter/gateway.h"
#include "app/core/app_context.h"
#include "app/core/channel.h"
#include "app/core/core_calls.h"
#include "app/core/core_link.h"
#include "app/core/path_text.h"
#include "app/core/shell_sources.h"
#include "app/core/storage_paths.h"
#include "app/session/session_service.h"
#include "app/skins/skins_wiring.h"
#include "app/snapshot/bootstrap_state.h"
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

// The ids are copied out under the read lock, so the caller can emit updates without holding it.
// Ids that are blank after trimming are left out.
std::vector<std::string> StateSyncService::runningSessionIDs() const {
  return ctx_.state().Read([](const StateReadLock& lk) {
    std::vector<std::string> ids;
    for (const auto& [id, run] : lk->runningConversations)
      if (std::string t = trimSpace(id); !t.empty()) ids.push_back(std::move(t));
    return ids;
  });
}

namespace {

// The queue and both functions are copied into the task, but ctx is held by reference and must
// outlive it.
void startDebouncer(AppContext& ctx, const ShellSyncQueue& queue,
                    std::function<std::vector<std::string>()> runningSessions,
                    std::function<void(const std::string& sessionID, const std::string& source)> shellUpdated) {
  ctx.spawnBackground([&ctx, queue, runningSessions, shellUpdated] {
    ShellSyncDebouncerDeps deps;
    deps.clock = &ctx.clock();
    deps.stop = ctx.stopSignal();
    deps.runningSessions = runningSessions;
    deps.emit = shellUpdated;
    runShellSyncDebouncer(queue, deps);
  });
}

}  // namespace

void StateSyncService::startRuntimeStateSynchronizer() {
  auto gw = deps_.core.runtimeGatewayValue();
  // Without a gateway there are no events to follow; the file synchroniser still starts, as it
  // does not depend on this one.
  if (!gw) return;
  // The global subscription: events outside a running turn reach the page too.
  auto sub = gw->CoreSubscribeEventsRPC(coreCtx(), "", "", "", static_cast<int64_t>(kShellSyncQueueSize));
  if (!sub) {
    log::Warn("bridge.state_sync.events_rpc_unavailable", {{"error", sub.error().Message()}});
    return;
  }
  // Made only once the subscription stands, so a failed one leaves no debouncer waiting on a queue
  // that nobody fills or closes.
  auto queue = newShellSyncQueue();
  startDebouncer(
      ctx_, queue, [this] { return runningSessionIDs(); }, deps_.shellUpdated);
  ctx_.spawnBackground([this, queue, sub = std::move(*sub)] {
    while (true) {
      auto ev = sub.Events->Recv(ctx_.stopSignal());
      if (!ev) break;
      // Host commands are skipped before they reach the queue, so they neither cause an update nor
      // restart the quiet window.
      if (adapter::IsHostCommandEvent(ev->Kind())) continue;
      offerShellSyncSource(queue, runtimeEventShellSource(*ev));
    }
    // Reached on the stop signal and also when the event channel ends by itself. In the second
    // case closing the queue is what ends the debouncer.
    sub.Release();
    queue->Close();
  });
}

void StateSyncService::startFileStateSynchronizer() {
  auto queue = newShellSyncQueue();
  startDebouncer(
      ctx_, queue, [this] { return runningSessionIDs(); }, deps_.shellUpdated);
  ctx_.spawnBackground([this, queue] {
    StateFileWatchDeps deps;
    deps.clock = &ctx_.clock();
    deps.stop = ctx_.stopSignal();
    deps.directories = [this] { return stateWatchDirectories(); };
    deps.storage = [] { return configuredStoragePaths(); };
    deps.stateFileChanged = [this](const std::string& path) {
      // kyn-core reads some of these files itself and says nothing when they change.
      auto* reads = dynamic_cast<adapter::bridgeRuntimeGatewayReadCache*>(deps_.core.runtimeGatewayValue().get());
      // Done before the change is passed on, and the watch loop offers its trigger only after this
      // callback returns, so the update that follows does not meet answers read before the change.
      if (reads && stateFileMayMoveCoreAnswers(path)) reads->ForgetReadsAfterFileChange(path);
      deps_.stateFileChanged(path);
    };
    // A themes folder of the user's choice is watched: the built-in skins still being
    // written there at start-up would each read as a change.
    awaitBuiltinThemeSkins();
    runStateFileWatch(queue, deps);
    // Also reached at once when inotify cannot be opened; the debouncer then ends instead of
    // idling until the app stops.
    queue->Close();
  });
}

// Runs on the watch thread at every reconcile, so the list follows workspaces, skills and plugins
// as they change. Each run asks kyn-core for both lists, which is why the loop spaces its
// reconciles.
std::vector<std::string> StateSyncService::stateWatchDirectories() {
  stateWatchSources in;
  in.coreConfigPath = deps_.sessions.coreConfigPathReadOnly();
  adapter::RuntimeSnapshot snapshot = deps_.sessions.runtimeSnapshotReadOnly();
  std::vector<std::string> workspaces{deps_.sessions.activeWorkspaceValue(), ctx_.startupWorkspace,
                                      deps_.workspaces.defaultWorkspacePathReadOnly(),
                                      deps_.workspaces.lastWorkspacePathReadOnly(), snapshot.ForegroundWorkspace};
  for (const auto& w : snapshot.Workspaces) workspaces.push_back(w.Path);
  in.workspaces = compactPaths(workspaces);
  for (const auto& s : coreValueOrNil<std::vector<adapter::SkillInfo>>(
           &deps_.core, {}, [](adapter::bridgeRuntimeGateway& gw) { return gw.CoreListSkillsRPC(coreCtx()); }))
    in.skills.emplace_back(s.BaseDir, s.Location);
  for (const auto& p : coreValueOrNil<std::vector<adapter::PluginInfo>>(
           &deps_.core, {}, [](adapter::bridgeRuntimeGateway& gw) { return gw.CoreListPluginsRPC(coreCtx()); }))
    in.pluginSources.push_back(p.Source);
  if (auto home = channelStateHomeDir()) in.stateHome = *home;
  in.storage = configuredStoragePaths();
  return stateWatchDirectoriesFrom(in);
}

// The callbacks capture this and run in a background task, so the service must outlive that task.
void StateSyncService::startTaskWatcher() {
  ctx_.spawnBackground([this] {
    TaskWatcherDeps deps;
    deps.clock = &ctx_.clock();
    deps.stop = ctx_.stopSignal();
    deps.listTasks = [this]() -> Result<std::vector<coreapi::TaskSnapshot>> {
      return coreValueOrRequire<std::vector<coreapi::TaskSnapshot>>(
          &deps_.core, [](adapter::bridgeRuntimeGateway& gw) { return gw.CoreTaskListRPC(coreCtx()); });
    };
    // The cards are built while the read lock is held, because taskCardsFromSnapshot takes the
    // lock as proof of access to the state.
    deps.cards = [this](const adapter::RuntimeSnapshot& snapshot) {
      return ctx_.state().Read([&](const StateReadLock& lk)
                                   KYN_REQUIRES_SHARED(lk) { return taskCardsFromSnapshot(snapshot, lk); });
    };
    // Goes straight to the shell with an empty session id, with no quiet window and no update per
    // session.
    deps.changed = [this] { deps_.shellUpdated("", kSourceRuntime); };
    deps.shown = [this]() -> std::optional<std::string> {
      auto whole = deps_.newestWholeLoad();
      // No load yet gives no value, which differs from a load without tasks: that one still gives
      // the fingerprint of an empty list.
      if (!whole) return std::nullopt;
      return taskCardsFingerprint(whole->tasks);
    };
    runTaskWatcher(deps);
  });
}

}  // namespace kyn::app
