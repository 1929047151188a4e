#pragma once
// What every feature service shares: the application state, the clock, the stop
// signal, the background tasks and the identity of this run. Peers are not here:
// each service is given the ones it uses in its deps, by the facade that owns them all.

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

  // Identity of this run.
  std::string logFile;
  const std::string startupWorkspace;
  const Time startedAt;

  // The stop signal ends the background loops; conversationWG counts the turn
  // runners and recording-permission streams Close waits for.
  Context stopCh = Context::Background().WithCancel();
  WaitGroup conversationWG;

 private:
  friend class BridgeService;              // gives it the shell's language once the shell exists
  std::function<std::string()> language_;  // the shell's answer
  mutable StateStore store_;
  mutable StoredFileNotices storedFiles_;
  Clock& clock_;
  BackgroundTasks tasks_;
};

}  // namespace kyn::app
