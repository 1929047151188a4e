#include "app/sync/file_watch.h"

#include <algorithm>

#include "app/sync/dir_watcher.h"
#include "app/sync/watch_paths.h"
#include "base/log.h"

namespace kyn::app {

namespace {

// A burst of writes reconciles the watched set at most this often (each reconcile asks kyn-core).
constexpr std::chrono::milliseconds kReconcileEvery = kShellSyncQuiet;
constexpr uint32_t kChangeOps = kFsCreate | kFsWrite | kFsRemove | kFsRename | kFsOverflow;

}  // namespace

void runStateFileWatch(const ShellSyncQueue& queue, const StateFileWatchDeps& deps) {
  auto opened = DirWatcher::Open();
  if (!opened) {
    log::Warn("bridge.state_sync.fsnotify_unavailable", {{"error", opened.error().Message()}});
    return;
  }
  DirWatcher& watcher = **opened;
  Clock& clock = *deps.clock;
  GUIStoragePaths storage;
  auto reconcile = [&] {
    storage = deps.storage();
    reconcileStateWatch(watcher, deps.directories());
    if (deps.reconciled) deps.reconciled(watcher.Watched());
  };
  reconcile();
  auto lastReconcile = clock.Steady();
  bool reconcileDue = false;

  while (!deps.stop.Done()) {
    std::chrono::milliseconds wait{-1};
    if (reconcileDue)
      wait = std::max(
          std::chrono::duration_cast<std::chrono::milliseconds>(lastReconcile + kReconcileEvery - clock.Steady()),
          std::chrono::milliseconds(0));
    auto events = watcher.Wait(deps.stop, wait);
    if (deps.stop.Done()) return;
    if (!events) {
      log::Debug("bridge.state_sync.fsnotify_error", {{"error", events.error().Message()}});
      // A failing read tends to fail again at once; do not spin on it.
      deps.stop.WaitFor(kReconcileEvery);
      continue;
    }
    bool changed = false;
    for (const auto& ev : *events) {
      if (!(ev.ops & kChangeOps)) continue;
      // New folders are picked up and vanished ones dropped by the reconcile below.
      reconcileDue = true;
      // An overflow lost changes that may have touched anything.
      bool matters =
          (ev.ops & kFsOverflow) || isStateWatchEventPath(ev.path) || isStorageWatchEventPath(ev.path, storage);
      if (!matters) continue;
      // Which file set the page's update off, for whoever asks why the page reloaded.
      log::Debug("bridge.state_sync.file_changed", {{"path", ev.path}});
      if (!ev.path.empty() && deps.stateFileChanged) deps.stateFileChanged(ev.path);
      changed = true;
    }
    if (reconcileDue && clock.Steady() - lastReconcile >= kReconcileEvery) {
      reconcile();
      lastReconcile = clock.Steady();
      reconcileDue = false;
    }
    if (changed) offerShellSyncSource(queue, kSourceFilesystem);
  }
}

}  // namespace kyn::app
