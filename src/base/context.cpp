/*
 * Implements cancellation as a tree of shared states. A child owns its parent, while the parent
 * reaches the child only through a registered callback with a weak pointer, so an abandoned child
 * can be freed and then unregisters itself. Cancel, an expired timer and a finished parent all
 * lead to finish, which sets done once, wakes the waiters and then runs the callbacks that carry
 * the end down the tree.
 */
#include "base/context.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "base/channel.h"
#include "base/clock.h"
#include "base/mutex.h"

namespace kyn {

const Error Canceled{"context canceled"};
const Error DeadlineExceeded{"context deadline exceeded"};
const Error ChannelClosed{"channel closed"};

class ContextState : public std::enable_shared_from_this<ContextState> {
 public:
  Mutex mu;
  std::condition_variable cv;
  bool done KYN_GUARDED_BY(mu) = false;
  bool deadlineHit KYN_GUARDED_BY(mu) = false;
  bool cancellable = true;  // set when made, then only read
  std::optional<SteadyTime> deadline KYN_GUARDED_BY(mu);
  uint64_t nextId KYN_GUARDED_BY(mu) = 1;
  std::map<uint64_t, std::function<void()>> callbacks;
  std::shared_ptr<ContextState> parent;
  // Key of our callback in the parent's map; 0 means none is registered, and remove ignores it.
  uint64_t parentReg = 0;
  Timer timer;

  // Without this a long-lived parent would collect one dead callback for each child dropped before
  // it ended.
  ~ContextState() {
    if (parent) parent->remove(parentReg);
  }

  void finish(bool byDeadline) {
    std::map<uint64_t, std::function<void()>> cbs;
    Timer t;
    uint64_t reg;
    {
      MutexLock lk(mu);
      // The first end wins and fixes what Err reports: a deadline that passes after a cancel
      // changes nothing.
      if (done || !cancellable) return;
      done = true;
      deadlineHit = byDeadline;
      // Taking the whole map under the lock hands each callback to a single finish call, so it
      // cannot run twice.
      cbs.swap(callbacks);
      t = timer;
      reg = std::exchange(parentReg, 0);
      cv.notify_all();
    }
    t.Stop();
    // Callbacks run outside our lock so they may take their own locks freely.
    for (auto& [id, cb] : cbs) cb();
    // When the parent's own finish brought us here, its map is already swapped out and this erases
    // nothing.
    if (parent) parent->remove(reg);
  }

  uint64_t add(std::function<void()> cb) {
    MutexLock lk(mu);
    if (!cancellable) return 0;
    // finish has already taken the map, so a callback stored now would never run. The lock goes
    // first because cb may use this same context.
    if (done) {
      lk.Unlock();
      cb();
      return 0;
    }
    uint64_t id = nextId++;
    callbacks.emplace(id, std::move(cb));
    return id;
  }

  void remove(uint64_t id) {
    if (!id) return;
    MutexLock lk(mu);
    callbacks.erase(id);
  }
};

namespace {
std::shared_ptr<ContextState> backgroundState() {
  static auto s = [] {
    auto st = std::make_shared<ContextState>();
    st->cancellable = false;
    return st;
  }();
  return s;
}

std::shared_ptr<ContextState> makeChild(const std::shared_ptr<ContextState>& parent) {
  auto child = std::make_shared<ContextState>();
  // A parent that cannot end has nothing to pass on, so the child starts a tree of its own without
  // registering.
  if (!parent->cancellable) {
    PairLock lk(child->mu, parent->mu);
    child->deadline = parent->deadline;
    return child;
  }
  child->parent = parent;
  std::weak_ptr<ContextState> weak = child;
  // A shared pointer to the parent would sit in the parent's own map and keep it alive. The raw
  // one is valid once c is locked, because c owns its parent.
  auto onParentDone = [weak, parent = parent.get()] {
    if (auto c = weak.lock()) {
      bool byDeadline;
      {
        MutexLock lk(parent->mu);
        byDeadline = parent->deadlineHit;
      }
      c->finish(byDeadline);
    }
  };
  std::optional<bool> parentEnded;  // by its deadline?
  {
    // Registered under both locks: a parent cancelled on another thread at this moment
    // runs our callback only after parentReg is set.
    PairLock lk(child->mu, parent->mu);
    child->deadline = parent->deadline;
    if (parent->done) {
      parentEnded = parent->deadlineHit;
    } else {
      child->parentReg = parent->nextId++;
      parent->callbacks.emplace(child->parentReg, std::move(onParentDone));
    }
  }
  // Left until both locks are released, since finish locks the child again.
  if (parentEnded) child->finish(*parentEnded);
  return child;
}
}  // namespace

Context Context::Background() {
  return Context(backgroundState());
}

bool Context::Done() const {
  if (!state_) return false;
  MutexLock lk(state_->mu);
  return state_->done;
}

Status Context::Err() const {
  if (!state_) return Ok();
  MutexLock lk(state_->mu);
  if (!state_->done) return Ok();
  return Fail(state_->deadlineHit ? DeadlineExceeded : Canceled);
}

std::optional<SteadyTime> Context::Deadline() const {
  if (!state_) return std::nullopt;
  MutexLock lk(state_->mu);
  return state_->deadline;
}

bool Context::WaitFor(Duration d) const {
  if (!state_) return false;
  MutexLock lk(state_->mu);
  // The predicate is checked under the lock, so an end just before the wait is not missed and a
  // spurious wakeup does not count as done.
  return lk.WaitFor(state_->cv, d, [&]() KYN_REQUIRES(state_->mu) { return state_->done; });
}

void Context::Wait() const {
  if (!state_) return;
  MutexLock lk(state_->mu);
  lk.Wait(state_->cv, [&]() KYN_REQUIRES(state_->mu) { return state_->done; });
}

uint64_t Context::OnDone(std::function<void()> cb) const {
  if (!state_) return 0;
  return state_->add(std::move(cb));
}

void Context::RemoveOnDone(uint64_t id) const {
  if (state_) state_->remove(id);
}

Context Context::WithCancel() const {
  return Context(makeChild(state_ ? state_ : backgroundState()));
}

Context Context::WithTimeout(Duration d) const {
  return WithDeadline(std::chrono::steady_clock::now() + d);
}

Context Context::WithDeadline(SteadyTime deadline) const {
  auto child = makeChild(state_ ? state_ : backgroundState());
  {
    MutexLock lk(child->mu);
    // With a parent due in 20 ms and a request for 1 h, the copied 20 ms stays and no second timer
    // is made: the parent's end reaches the child.
    if (child->deadline && *child->deadline <= deadline) return Context(child);  // parent's is sooner
    child->deadline = deadline;
  }
  auto now = std::chrono::steady_clock::now();
  if (deadline <= now) {
    child->finish(true);
    return Context(child);
  }
  // Weak, so that a pending 1 h timer does not keep an abandoned context alive for that hour.
  std::weak_ptr<ContextState> weak = child;
  Timer t = Clock::Real().AfterFunc(deadline - now, [weak] {
    if (auto c = weak.lock()) c->finish(true);
  });
  bool ended;
  {
    MutexLock lk(child->mu);
    child->timer = t;
    ended = child->done;
  }
  // Ended (cancelled by the parent) before the timer was stored: finish could not stop it.
  if (ended) t.Stop();
  return Context(child);
}

void Context::Cancel() const {
  if (state_) state_->finish(false);
}

}  // namespace kyn
