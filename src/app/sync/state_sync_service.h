#pragma once
// Keeps the front end's state fresh between bound calls: kyn-core's runtime events and
// changes in the folders where state is kept become debounced shell updates, and
// background tasks are polled. Started by Attach; every loop ends on the stop signal
// and is joined with the other background work by Close.

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kyn::app {

class AppContext;
class CoreLink;
class SessionService;
class WorkspaceService;
struct BootstrapState;

// The peers the synchronisers read and tell.
struct StateSyncDeps {
  CoreLink& core;
  SessionService& sessions;
  WorkspaceService& workspaces;
  // Tells the views of the session (every view for "") that the state changed.
  std::function<void(const std::string& sessionID, const std::string& source)> shellUpdated;
  // The newest whole snapshot loaded; null before the first.
  std::function<std::shared_ptr<const BootstrapState>()> newestWholeLoad;
  // A state file changed: the automations reload when it is their store.
  std::function<void(const std::string& path)> stateFileChanged;
};

class StateSyncService {
 public:
  StateSyncService(AppContext& ctx, StateSyncDeps deps) : ctx_(ctx), deps_(std::move(deps)) {}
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

 private:
  std::vector<std::string> runningSessionIDs() const;

  AppContext& ctx_;
  StateSyncDeps deps_;
};

}  // namespace kyn::app
