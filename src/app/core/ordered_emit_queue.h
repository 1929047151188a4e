#pragma once
// Front-end events that must keep their order but may be raised while the state
// lock is held: push copies the payload and returns at once; one worker delivers
// the events in push order, so the lock holder never waits on the desktop.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "base/json.h"
#include "base/mutex.h"

namespace kyn::app {

class orderedEmitQueue {
 public:
  using Emit = std::function<void(const std::string& name, const Json& payload)>;

  orderedEmitQueue() = default;
  // Delivers what is still queued, then ends the worker.
  ~orderedEmitQueue();
  orderedEmitQueue(const orderedEmitQueue&) = delete;
  orderedEmitQueue& operator=(const orderedEmitQueue&) = delete;

  // Nothing is queued for an empty `emit`.
  void push(Emit emit, std::string name, Json payload);
  // Waits until everything pushed before the call has been delivered. Called from
  // inside a delivery it returns at once instead of waiting on itself.
  void flush();
  size_t pending() const;

 private:
  struct entry {
    Emit emit;
    std::string name;
    Json payload;
  };
  void run();

  mutable Mutex mu_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<entry> entries_ KYN_GUARDED_BY(mu_);
  bool delivering_ KYN_GUARDED_BY(mu_) = false;
  bool stopping_ KYN_GUARDED_BY(mu_) = false;
  std::thread worker_;
};

}  // namespace kyn::app
