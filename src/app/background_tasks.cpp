/*
 * Runs each piece of background work on its own thread and keeps that thread beside a shared done
 * flag. Spawn joins finished threads before adding one, and JoinAll empties the list; mu_ guards
 * the list, but JoinAll waits without holding it.
 */
#include "app/background_tasks.h"

#include <atomic>

namespace kyn::app {

void BackgroundTasks::Spawn(std::function<void()> fn) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::lock_guard lk(mu_);
  reapLocked();
  tasks_.push_back({std::thread([fn = std::move(fn), done] {
                      fn();
                      done->store(true);
                    }),
                    done});
}

void BackgroundTasks::reapLocked() {
  for (auto it = tasks_.begin(); it != tasks_.end();) {
    if (it->done->load()) {
      it->thread.join();
      it = tasks_.erase(it);
    } else {
      ++it;
    }
  }
}

void BackgroundTasks::JoinAll() {
  while (true) {
    std::list<task> taken;
    {
      std::lock_guard lk(mu_);
      if (tasks_.empty()) return;
      // Swapping the list out lets a task being joined still call Spawn or Running without
      // deadlock; the next pass takes what it added.
      taken.swap(tasks_);
    }
    for (auto& t : taken) {
      if (t.thread.get_id() == std::this_thread::get_id())
        t.thread.detach();
      else
        t.thread.join();
    }
  }
}

size_t BackgroundTasks::Running() const {
  std::lock_guard lk(mu_);
  size_t n = 0;
  for (const auto& t : tasks_)
    if (!t.done->load()) ++n;
  return n;
}

}  // namespace kyn::app
