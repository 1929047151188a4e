#pragma once
// Threads of a service's background work, kept so shutdown can join them instead of
// leaving them running against a destroyed service.

#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace kyn::app {

class BackgroundTasks {
 public:
  BackgroundTasks() = default;
  ~BackgroundTasks() { JoinAll(); }
  BackgroundTasks(const BackgroundTasks&) = delete;
  BackgroundTasks& operator=(const BackgroundTasks&) = delete;

  void Spawn(std::function<void()> fn);
  // Joins every task, including ones spawned while joining. A task that calls this
  // on itself is detached instead.
  void JoinAll();
  size_t Running() const;

 private:
  struct task {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  void reapLocked();

  mutable std::mutex mu_;
  std::list<task> tasks_;
};

}  // namespace kyn::app
