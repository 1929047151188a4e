#pragma once
// Keeps the front end's state fresh between bound calls: kyn-core's runtime events and
// changes in the folders where state is kept become debounced shell updates, and
// background tasks are polled. Started by Attach; every loop ends on the stop signal
// and is joined with the other background work by Close.

#include <string>
#include <vector>

namespace kyn::app {

class AppContext;

class StateSyncService {
 public:
  explicit StateSyncService(AppContext& ctx) : ctx_(ctx) {}
  StateSyncService(const StateSyncService&) = delete;
  StateSyncService& operator=(const StateSyncService&) = delete;

  // The runtime synchroniser, then the file synchroniser.
  void startStateSynchronizers();
  // Subscribes to every kyn-core event; nothing without a gateway.
  void startRuntimeStateSynchronizer();
  void startFileStateSynchronizer();
  void startTaskWatcher();

  // The folders to watch now, sorted. Asks kyn-core; call without the state lock.
  std::vector<std::string> stateWatchDirectories();
  void maybeReloadAutomationFromFile(const std::string& path);

 private:
  std::vector<std::string> runningSessionIDs() const;

  AppContext& ctx_;
};

}  // namespace kyn::app
