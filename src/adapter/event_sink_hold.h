#pragma once
// Critical events that met a full subscriber queue wait here for room. One worker
// serves every held event, so a burst of them costs no thread each; the hold limit
// runs on the injected clock so that tests need not wait minutes.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "adapter/event.h"
#include "base/channel.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/mutex.h"

namespace kyn::adapter {

class criticalEventHolder : public std::enable_shared_from_this<criticalEventHolder> {
 public:
  // How often held events are offered again: a queue gives no signal when it gains room.
  static constexpr std::chrono::milliseconds kRetryInterval{2};

  criticalEventHolder(Clock& clock, Duration holdLimit);
  ~criticalEventHolder();
  criticalEventHolder(const criticalEventHolder&) = delete;
  criticalEventHolder& operator=(const criticalEventHolder&) = delete;

  // Offers `ev` to `ch` until it is taken (delivered), `ctx` ends or `ch` closes
  // (given up quietly), or the hold limit passes (dropped with a warning).
  void Hold(const Context& ctx, std::shared_ptr<Channel<Event>> ch, Event ev);
  // Drops everything held, quietly, and ends the worker.
  void Shutdown();
  size_t Held() const;

 private:
  struct Item {
    uint64_t id = 0;
    Context ctx;
    std::shared_ptr<Channel<Event>> ch;
    Event ev;
    Timer timer;
  };

  void run(std::stop_token st);
  void offerAllLocked() KYN_REQUIRES(mu_);
  void expire(uint64_t id);

  Clock& clock_;
  const Duration holdLimit_;
  mutable Mutex mu_;
  std::condition_variable_any cv_;
  std::list<Item> items_ KYN_GUARDED_BY(mu_);
  uint64_t nextID_ KYN_GUARDED_BY(mu_) = 1;
  bool shutdown_ KYN_GUARDED_BY(mu_) = false;
  std::jthread worker_;
};

}  // namespace kyn::adapter
