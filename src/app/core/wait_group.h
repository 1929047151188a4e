#pragma once
// Counts running background work so shutdown can wait for it.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "base/mutex.h"

namespace kyn::app {

class WaitGroup {
 public:
  void Add(int64_t n = 1) {
    MutexLock lk(mu_);
    count_ += n;
    if (count_ <= 0) cv_.notify_all();
  }
  void Done() { Add(-1); }
  void Wait() {
    MutexLock lk(mu_);
    lk.Wait(cv_, [&]() KYN_REQUIRES(mu_) { return count_ <= 0; });
  }
  // True when the count reached zero within `timeout`.
  bool WaitFor(std::chrono::nanoseconds timeout) {
    MutexLock lk(mu_);
    return lk.WaitFor(cv_, timeout, [&]() KYN_REQUIRES(mu_) { return count_ <= 0; });
  }
  int64_t Count() const {
    MutexLock lk(mu_);
    return count_;
  }

 private:
  mutable Mutex mu_;
  std::condition_variable cv_;
  int64_t count_ KYN_GUARDED_BY(mu_) = 0;
};

}  // namespace kyn::app
