/*
 * Keeps a per-thread count of the state locks held, so that a call which must not run under the
 * lock can be reported by name to the log and to an installed handler, and adds up the time the
 * lock is held for writing.
 */
#include "app/state/state_store.h"

#include <chrono>

#include "base/log.h"
#include "base/mutex.h"

namespace kyn::app {

namespace {
thread_local int heldDepth = 0;

Mutex handlerMu;
std::function<void(const char*)>& violationHandler() KYN_REQUIRES(handlerMu) {
  static std::function<void(const char*)> handler;
  return handler;
}

int64_t monotonicNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// Read and Write build the guard once the lock is taken, so the time spent waiting for it is not
// counted.
StateStore::heldGuard::heldGuard(std::atomic<int64_t>* total) : total(total), startNs(total ? monotonicNs() : 0) {
  ++heldDepth;
}
StateStore::heldGuard::~heldGuard() {
  --heldDepth;
  if (total) total->fetch_add(monotonicNs() - startNs, std::memory_order_relaxed);
}

bool StateStore::HeldByThisThread() {
  return heldDepth > 0;
}

void StateStore::CheckNotHeld(const char* what) {
  if (heldDepth == 0) return;
  log::Error("bridge.state_lock.core_call_held", {{"call", what}});
  // Copied under handlerMu but run after its release, so a handler may itself call
  // SetViolationHandler without a deadlock.
  std::function<void(const char*)> handler;
  {
    MutexLock lk(handlerMu);
    handler = violationHandler();
  }
  if (handler) handler(what);
}

void StateStore::SetViolationHandler(std::function<void(const char*)> handler) {
  MutexLock lk(handlerMu);
  violationHandler() = std::move(handler);
}

}  // namespace kyn::app
