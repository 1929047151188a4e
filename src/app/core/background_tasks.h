#pragma once
// Threads of a service's background work, kept so shutdown can join them instead of
// leaving them running against a destroyed service.

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "base/mutex.h"

namespace kyn::app {

class BackgroundTasks {
 public:
  BackgroundTasks() = default;
  // Joins every task; must not run on one of them (a task cannot join itself).
  ~BackgroundTasks() { JoinAll(); }
  BackgroundTasks(const BackgroundTasks&) = delete;
  BackgroundTasks& operator=(const BackgroundTasks&) = delete;

  void Spawn(std::function<void()> fn);
  // Joins every task, including ones spawned while joining. A task that calls this
  // skips itself: its thread stays here for a later JoinAll or the destructor.
  void JoinAll();
  size_t Running() const;

 private:
  struct task {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  // Moves tasks (only finished ones, if asked) into `out`, never the calling one.
  void takeLocked(std::list<task>& out, bool finishedOnly) KYN_REQUIRES(mu_);

  mutable Mutex mu_;
  std::list<task> tasks_ KYN_GUARDED_BY(mu_);
};

}  // namespace kyn::app
