#pragma once
// What every feature service shares: the application state, the clock, the stop
// signal, the background tasks, the identity of this run, and the way to reach
// the other services. The facade owns it and the services; a service keeps a
// reference and calls its peers through it, never through the facade.

#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "app/core/background_tasks.h"
#include "app/core/stored_files.h"
#include "app/core/wait_group.h"
#include "app/state/state_store.h"
#include "base/clock.h"
#include "base/context.h"
#include "i18n/i18n.h"

namespace kyn::app {

class CoreLink;
class EventHub;
class SessionService;
class WorkspaceService;
class SnapshotService;
class SystemService;
class ShellService;
class SettingsService;
namespace automation {
struct AutomationFeature;
}

class AppContext {
 public:
  AppContext(std::string logFile, std::string startupWorkspace, Clock& clock);
  AppContext(const AppContext&) = delete;
  AppContext& operator=(const AppContext&) = delete;

  StateStore& state() const { return store_; }
  // Stored files that could not be read, for the notice over the page.
  StoredFileNotices& storedFiles() const { return storedFiles_; }
  Clock& clock() const { return clock_; }
  Context stopSignal() const { return stopCh; }
  // Work that need not finish before a bound call answers; Close joins it.
  void spawnBackground(std::function<void()> fn) { tasks_.Spawn(std::move(fn)); }
  void joinBackground() { tasks_.JoinAll(); }

  // "zh" or "en" (the shell's answer) and texts in it.
  std::string language() const;
  template <class... Args>
  std::string t(std::string_view key, const Args&... args) const {
    return i18n::T(key, language(), args...);
  }
  // Puts a notice first in the list, which keeps the newest ten.
  void pushNotificationLocked(StateWriteLock& lk, const std::string& title, const std::string& message,
                              const std::string& tone) KYN_REQUIRES(lk);

  CoreLink& core() const { return *core_; }
  EventHub& events() const { return *events_; }
  SessionService& sessions() const { return *sessions_; }
  WorkspaceService& workspaces() const { return *workspaces_; }
  SnapshotService& snapshots() const { return *snapshots_; }
  SystemService& system() const { return *system_; }
  ShellService& shell() const { return *shell_; }
  SettingsService& settings() const { return *settings_; }
  // Null until the facade has built it.
  automation::AutomationFeature* automation() const { return automation_; }

  // Identity of this run.
  std::string logFile;
  const std::string startupWorkspace;
  const Time startedAt;

  // The stop signal ends the background loops; conversationWG counts the turn
  // runners and recording-permission streams Close waits for.
  Context stopCh = Context::Background().WithCancel();
  WaitGroup conversationWG;

 private:
  friend class BridgeService;              // fills the service pointers once they exist
  std::function<std::string()> language_;  // the shell's answer
  mutable StateStore store_;
  mutable StoredFileNotices storedFiles_;
  Clock& clock_;
  BackgroundTasks tasks_;
  CoreLink* core_ = nullptr;
  EventHub* events_ = nullptr;
  SessionService* sessions_ = nullptr;
  WorkspaceService* workspaces_ = nullptr;
  SnapshotService* snapshots_ = nullptr;
  SystemService* system_ = nullptr;
  ShellService* shell_ = nullptr;
  SettingsService* settings_ = nullptr;
  automation::AutomationFeature* automation_ = nullptr;
};

}  // namespace kyn::app
