/*
 * Starts child processes on one detached thread: run() queues a job under the mutex, wakes the
 * loop and blocks on a future until Process::Start has returned there.
 */
#include "adapter/stdio_client_spawn.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

namespace kyn::adapter {

namespace {

class Spawner {
 public:
  Spawner() {
    std::thread([this] { loop(); }).detach();
  }

  Result<std::unique_ptr<Process>> run(const ProcessOptions& opts) {
    std::promise<Result<std::unique_ptr<Process>>> done;
    auto fut = done.get_future();
    {
      std::lock_guard lk(mu_);
      // Capturing done and opts by reference works only because run() blocks in fut.get() until
      // the job has set the promise.
      jobs_.push_back([&] { done.set_value(Process::Start(opts)); });
    }
    cv_.notify_one();
    return fut.get();
  }

 private:
  void loop() {
    while (true) {
      std::function<void()> job;
      {
        std::unique_lock lk(mu_);
        cv_.wait(lk, [&] { return !jobs_.empty(); });
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      // Runs without the lock, so callers can queue more starts meanwhile.
      job();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
};

}  // namespace

Result<std::unique_ptr<Process>> spawnFromLongLivedThread(const ProcessOptions& opts) {
  // Never destroyed: its thread must outlive every child it started.
  static Spawner* spawner = new Spawner();
  return spawner->run(opts);
}

}  // namespace kyn::adapter
