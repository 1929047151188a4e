#pragma once
// Threads for bound calls and asset requests. Grows while every thread is busy
// (a call may wait minutes on a dialog) up to a cap; idle threads retire.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "base/mutex.h"

namespace kyn::shell {

class WorkerPool {
 public:
  explicit WorkerPool(size_t maxThreads = 64, std::chrono::milliseconds idle = std::chrono::seconds(30));
  // Finishes the queued tasks, then joins. Must not run on one of the pool's threads.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // False once Stop has been called.
  bool Post(std::function<void()> task);
  // Refuses new tasks, runs what is queued, joins the threads. Called from a task, it
  // leaves that task's thread to the destructor.
  void Stop();
  size_t Threads() const;

 private:
  void Loop();

  const size_t max_;
  const std::chrono::milliseconds idle_;
  mutable Mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  size_t threads_ KYN_GUARDED_BY(mu_) = 0;
  size_t idleThreads_ KYN_GUARDED_BY(mu_) = 0;
  bool stopping_ KYN_GUARDED_BY(mu_) = false;
  std::vector<std::thread::id> finished_ KYN_GUARDED_BY(mu_);  // retired threads, joined by the next Post
  std::vector<std::jthread> workers_;
};

}  // namespace kyn::shell
