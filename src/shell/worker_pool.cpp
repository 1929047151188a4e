/*
 * Starts queued tasks in posting order on threads created on demand. Post adds a task and then
 * starts a thread or wakes one; Loop takes tasks until it idles out or the pool stops. A thread
 * that idles out leaves its id for a later Post to join. `mu_` guards this state and is released
 * while a task runs.
 */
#include "shell/worker_pool.h"
#include "base/mutex.h"

#include <algorithm>

namespace kyn::shell {

WorkerPool::WorkerPool(size_t maxThreads, std::chrono::milliseconds idle)
    : max_(std::max<size_t>(1, maxThreads)), idle_(idle) {}

WorkerPool::~WorkerPool() {
  Stop();
}

bool WorkerPool::Post(std::function<void()> task) {
  std::vector<std::jthread> retired;
  {
    MutexLock lk(mu_);
    if (stopping_) return false;
    queue_.push_back(std::move(task));
    for (auto id : finished_) {
      auto it = std::find_if(workers_.begin(), workers_.end(), [&](const std::jthread& t) { return t.get_id() == id; });
      if (it != workers_.end()) {
        retired.push_back(std::move(*it));
        workers_.erase(it);
      }
    }
    finished_.clear();
    // Woken threads count as idle until they run, so the whole queue is compared: one idle and two
    // queued starts another.
    if (idleThreads_ < queue_.size() && threads_ < max_) {
      ++threads_;
      workers_.emplace_back([this] { Loop(); });
    } else {
      cv_.notify_one();
    }
  }
  // They have left Loop and only return.
  for (auto& t : retired) t.join();
  return true;
}

void WorkerPool::Loop() {
  MutexLock lk(mu_);
  for (;;) {
    ++idleThreads_;
    bool woke = lk.WaitFor(cv_, idle_, [&]() KYN_REQUIRES(mu_) { return stopping_ || !queue_.empty(); });
    --idleThreads_;
    // Checked before `stopping_` and the timeout, so queued tasks still run.
    if (!queue_.empty()) {
      auto task = std::move(queue_.front());
      queue_.pop_front();
      lk.Unlock();
      task();
      lk.Lock();
      continue;
    }
    if (stopping_ || !woke) break;
  }
  --threads_;
  if (!stopping_) finished_.push_back(std::this_thread::get_id());
}

void WorkerPool::Stop() {
  std::vector<std::jthread> workers;
  {
    MutexLock lk(mu_);
    stopping_ = true;
    cv_.notify_all();
    // Taken out so the joins below run without `mu_`, which the workers need to finish.
    workers.swap(workers_);
    // A task that stops the pool cannot join its own thread: it stays for the destructor.
    auto self = std::find_if(workers.begin(), workers.end(),
                             [](const std::jthread& t) { return t.get_id() == std::this_thread::get_id(); });
    if (self != workers.end()) {
      workers_.push_back(std::move(*self));
      workers.erase(self);
    }
  }
  for (auto& t : workers) t.join();
}

size_t WorkerPool::Threads() const {
  MutexLock lk(mu_);
  return threads_;
}

}  // namespace kyn::shell
