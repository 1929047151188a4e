#pragma once
// The file synchroniser's watch loop: folders come and go with the state they hold,
// and a change to a state file offers "event.filesystem" to the debouncer.

#include <functional>
#include <string>
#include <vector>

#include "app/core/storage_paths.h"
#include "app/sync/shell_sync.h"
#include "base/clock.h"
#include "base/context.h"

namespace kyn::app {

struct StateFileWatchDeps {
  Clock* clock = nullptr;
  Context stop = Context::Background();
  // The folders to watch now (may ask kyn-core) and the configured storage folders.
  std::function<std::vector<std::string>()> directories;
  std::function<GUIStoragePaths()> storage;
  // A state file changed (the automation store among them).
  std::function<void(const std::string& path)> stateFileChanged;
  // After each reconcile, with the folders watched then.
  std::function<void(const std::vector<std::string>& watched)> reconciled;
};

// Runs until the stop context ends. Without inotify it logs and returns at once.
void runStateFileWatch(const ShellSyncQueue& queue, const StateFileWatchDeps& deps);

}  // namespace kyn::app
