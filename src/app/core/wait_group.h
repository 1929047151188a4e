#pragma once
// Counts running background work so shutdown can wait for it.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace kyn::app {

class WaitGroup {
 public:
  void Add(int64_t n = 1) {
    std::lock_guard lk(mu_);
    count_ += n;
    if (count_ <= 0) cv_.notify_all();
  }
  void Done() { Add(-1); }
  void Wait() {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return count_ <= 0; });
  }
  // True when the count reached zero within `timeout`.
  bool WaitFor(std::chrono::nanoseconds timeout) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, timeout, [&] { return count_ <= 0; });
  }
  int64_t Count() const {
    std::lock_guard lk(mu_);
    return count_;
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  int64_t count_ = 0;
};

}  // namespace kyn::app
