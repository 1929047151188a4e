/*
 * Keeps critical events that found a full queue and offers them again until each is taken, given
 * up or too old. Hold appends to one list, which a single worker thread, started by the first
 * Hold, walks every couple of milliseconds while it is not empty. An item leaves the list through
 * the worker, through its timer or through Shutdown, and whichever takes mu_ first settles it.
 */
#include "adapter/event_sink_hold.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "base/log.h"
#include "base/mutex.h"

namespace kyn::adapter {

criticalEventHolder::criticalEventHolder(Clock& clock, Duration holdLimit) : clock_(clock), holdLimit_(holdLimit) {}

criticalEventHolder::~criticalEventHolder() {
  Shutdown();
}

void criticalEventHolder::Hold(const Context& ctx, std::shared_ptr<Channel<Event>> ch, Event ev) {
  MutexLock lk(mu_);
  if (shutdown_) return;
  uint64_t id = nextID_++;
  // A weak pointer, because the timer must not keep the holder alive: if the holder is gone when
  // it fires, the callback does nothing.
  std::weak_ptr<criticalEventHolder> weak = weak_from_this();
  // Scheduled under the lock so that the item exists before its timer can fire.
  Timer timer = clock_.AfterFunc(holdLimit_, [weak, id] {
    if (auto self = weak.lock()) self->expire(id);
  });
  items_.push_back(Item{id, ctx, std::move(ch), std::move(ev), std::move(timer)});
  if (!worker_.joinable()) worker_ = std::jthread([this](std::stop_token st) { run(st); });
  cv_.notify_all();
}

void criticalEventHolder::Shutdown() {
  // Taken out under the lock but joined outside it, since run needs mu_ to leave its wait and
  // return.
  std::jthread worker;
  {
    MutexLock lk(mu_);
    shutdown_ = true;
    for (auto& it : items_) it.timer.Stop();
    items_.clear();
    worker = std::move(worker_);
  }
  if (worker.joinable()) {
    worker.request_stop();
    cv_.notify_all();
    worker.join();
  }
}

size_t criticalEventHolder::Held() const {
  MutexLock lk(mu_);
  return items_.size();
}

void criticalEventHolder::run(std::stop_token st) {
  MutexLock lk(mu_);
  while (!st.stop_requested()) {
    if (items_.empty()) {
      lk.Wait(cv_, st, [this]() KYN_REQUIRES(mu_) { return !items_.empty(); });
      continue;
    }
    offerAllLocked();
    // The predicate is constantly false, so a new Hold does not cut the pause short; only a stop
    // request or the interval ends it.
    if (!items_.empty()) lk.WaitFor(cv_, st, kRetryInterval, []() KYN_REQUIRES(mu_) { return false; });
  }
}

void criticalEventHolder::offerAllLocked() {
  // A queue that refused one event refuses the later ones too; skipping them keeps
  // held events in their order for each subscriber.
  std::vector<const Channel<Event>*> full;
  for (auto it = items_.begin(); it != items_.end();) {
    bool done = false;
    if (it->ctx.Done() || it->ch->Closed()) {
      done = true;
    } else if (std::find(full.begin(), full.end(), it->ch.get()) == full.end()) {
      if (it->ch->TrySend(it->ev))
        done = true;
      else
        full.push_back(it->ch.get());
    }
    if (done) {
      it->timer.Stop();
      it = items_.erase(it);
    } else {
      ++it;
    }
  }
}

void criticalEventHolder::expire(uint64_t id) {
  Json attrs;
  {
    MutexLock lk(mu_);
    auto it = std::find_if(items_.begin(), items_.end(), [id](const Item& i) { return i.id == id; });
    // Not found means the worker or Shutdown removed the item first, so no warning is due.
    if (it == items_.end()) return;
    attrs = {{"eventType", it->ev.EventType}, {"session_id", it->ev.SessionID}, {"turn_id", it->ev.TurnID}};
    items_.erase(it);
  }
  log::Warn("runtime_events.critical_undelivered", attrs);
}

}  // namespace kyn::adapter
