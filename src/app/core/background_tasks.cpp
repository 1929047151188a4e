#include "app/core/background_tasks.h"
#include "base/mutex.h"

namespace kyn::app {

void BackgroundTasks::Spawn(std::function<void()> fn) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::list<task> finished;
  {
    MutexLock lk(mu_);
    takeLocked(finished, true);
    tasks_.push_back({std::jthread([fn = std::move(fn), done] {
                        fn();
                        done->store(true);
                      }),
                      done});
  }
  // Outside the lock: what a finished task's function still releases may spawn again.
  for (auto& t : finished) t.thread.join();
}

void BackgroundTasks::takeLocked(std::list<task>& out, bool finishedOnly) {
  // A task cannot join itself: the caller's own stays for whoever joins next.
  const auto self = std::this_thread::get_id();
  for (auto it = tasks_.begin(); it != tasks_.end();) {
    auto next = std::next(it);
    if (it->thread.get_id() != self && (!finishedOnly || it->done->load())) out.splice(out.end(), tasks_, it);
    it = next;
  }
}

void BackgroundTasks::JoinAll() {
  while (true) {
    std::list<task> taken;
    {
      MutexLock lk(mu_);
      takeLocked(taken, false);
      if (taken.empty()) return;
    }
    for (auto& t : taken) t.thread.join();
  }
}

size_t BackgroundTasks::Running() const {
  MutexLock lk(mu_);
  size_t n = 0;
  for (const auto& t : tasks_)
    if (!t.done->load()) ++n;
  return n;
}

}  // namespace kyn::app
