/*
 * Delivers queued events one at a time on a single worker thread. push appends under the mutex and
 * wakes run, which takes the front entry, releases the mutex for the emit call and takes it again
 * to record the result. flush waits for that state to become idle.
 */
#include "app/core/ordered_emit_queue.h"

#include <exception>

#include "base/log.h"
#include "base/mutex.h"

namespace kyn::app {

orderedEmitQueue::~orderedEmitQueue() {
  {
    MutexLock lk(mu_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (worker_.joinable()) worker_.join();
}

void orderedEmitQueue::push(Emit emit, std::string name, Json payload) {
  if (!emit) return;
  MutexLock lk(mu_);
  // Refused once the destructor has begun, so the queue it drains can only shrink.
  if (stopping_) return;
  entries_.push_back({std::move(emit), std::move(name), std::move(payload)});
  // Started on first use so that a service that never streams owns no thread.
  if (!worker_.joinable()) worker_ = std::thread([this] { run(); });
  wake_.notify_one();
}

void orderedEmitQueue::flush() {
  MutexLock lk(mu_);
  if (worker_.joinable() && std::this_thread::get_id() == worker_.get_id()) return;
  lk.Wait(idle_, [&]() KYN_REQUIRES(mu_) { return entries_.empty() && !delivering_; });
}

size_t orderedEmitQueue::pending() const {
  MutexLock lk(mu_);
  // The entry being delivered has already left the deque, so it is counted separately.
  return entries_.size() + (delivering_ ? 1 : 0);
}

void orderedEmitQueue::run() {
  MutexLock lk(mu_);
  while (true) {
    lk.Wait(wake_, [&]() KYN_REQUIRES(mu_) { return stopping_ || !entries_.empty(); });
    if (entries_.empty()) break;  // stopping with nothing left
    entry e = std::move(entries_.front());
    entries_.pop_front();
    delivering_ = true;
    // Emitting without the lock lets other threads push meanwhile, and lets the emitter itself
    // call push or flush.
    lk.Unlock();
    try {
      e.emit(e.name, e.payload);
    } catch (const std::exception& ex) {
      log::Warn("bridge.event_emit_failed", {{"event", e.name}, {"error", ex.what()}});
    }
    lk.Lock();
    delivering_ = false;
    if (entries_.empty()) idle_.notify_all();
  }
  idle_.notify_all();
}

}  // namespace kyn::app
