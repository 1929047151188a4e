#pragma once
// Lets the newest of several parallel results through: each task takes a number
// before it reads anything, and a result that finishes after a later-numbered one
// went out is dropped, since that one read the state after it.

#include <cstdint>
#include <functional>
#include <mutex>

namespace kyn::app {

class NewestOnly {
 public:
  uint64_t Begin() {
    std::lock_guard lk(mu_);
    return ++begun_;
  }
  // The number of the latest Begin.
  uint64_t Latest() {
    std::lock_guard lk(mu_);
    return begun_;
  }
  // Runs `send` unless a later-numbered result was sent; true when it ran. Sends are
  // serialised, so their order is the order of the numbers.
  bool Finish(uint64_t number, const std::function<void()>& send) {
    std::lock_guard lk(mu_);
    if (number < sent_) return false;
    sent_ = number;
    send();
    return true;
  }

 private:
  std::mutex mu_;
  uint64_t begun_ = 0;  // guarded by mu_
  uint64_t sent_ = 0;   // guarded by mu_
};

}  // namespace kyn::app
