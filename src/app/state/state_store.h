#pragma once
// The application state and the one lock in front of it. Nothing reaches the state
// except through Read/Write, which hand the callback a lock token; functions that
// need the lock held take the token as a parameter, so the compiler checks the rule.
//
// The token is itself a capability, held for the callback alone. A function that takes
// it may say so: KYN_REQUIRES_SHARED(lk) for a StateReadLock, KYN_REQUIRES(lk) for a
// StateWriteLock; a callback that hands its token to such a function says the same
// ([&](StateWriteLock& lk) KYN_REQUIRES(lk) { ... }). Clang then refuses a token used
// where it is no longer held: kept by an After or a thread, it is only a reference.
// Clang 19 loses the capability through an operator call (lk->, fn(token)), so the
// accessors are unchecked and Read and Write call the callback by name.

#include <atomic>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/conversation/session_rekey.h"
#include "app/id/id.h"
#include "app/session/session_records.h"
#include "base/context.h"
#include "base/error.h"
#include "base/mutex.h"

namespace kyn::app {

// A turn in flight (filled by the conversation feature).
struct runningConversation {
  std::string AssistantMessageID;
  std::string WorkspacePath;
  std::function<void()> Cancel;
  std::string TurnID;
  std::function<Status(const Context&)> Interrupt;
  bool Cancelled = false;
  std::optional<Context> Ended;  // done once the turn's runner has finished; none when no runner follows it
};

struct AppState {
  // Ids, so held trimmed whoever writes them (a stored selection, kyn-core, the page)
  // and readers compare them as they are.
  Id activeWorkspace;
  Id currentSessionID;
  bool bootstrapHydrated = false;
  std::map<std::string, runningConversation> runningConversations;
  std::vector<NotificationItem> notifications;  // newest first, at most ten
  conv::SessionMap sessions;
  std::map<std::string, bool> sessionPlanOn;
  conv::PromptMap prompts;                 // by prompt id
  std::set<std::string> degradedNotified;  // feature keys whose notice is showing
};

class StateStore;

// Proof that the state lock is held, shared or exclusive.
class KYN_CAPABILITY("state lock") StateReadLock {
 public:
  StateReadLock(const StateReadLock&) = delete;
  StateReadLock& operator=(const StateReadLock&) = delete;
  const AppState& operator*() const { return *state_; }
  const AppState* operator->() const { return state_; }

 protected:
  explicit StateReadLock(AppState* state) KYN_ACQUIRE_SHARED() : state_(state) {}
  ~StateReadLock() KYN_RELEASE_GENERIC() {}
  AppState* state_;
  friend class StateStore;
};

// Proof that the state lock is held exclusively.
class KYN_CAPABILITY("state lock") StateWriteLock : public StateReadLock {
 public:
  AppState& operator*() { return *state_; }
  AppState* operator->() { return state_; }
  using StateReadLock::operator*;
  using StateReadLock::operator->;
  // Work this change needs done outside the lock (kyn-core calls, files): Write runs
  // it on the calling thread, in order, once the lock is released.
  void After(std::function<void()> fn) { after_->push_back(std::move(fn)); }

 private:
  StateWriteLock(AppState* state, std::vector<std::function<void()>>* after) KYN_ACQUIRE()
      : StateReadLock(state), after_(after) {}
  ~StateWriteLock() KYN_RELEASE() {}
  std::vector<std::function<void()>>* after_;
  friend class StateStore;
};

class StateStore {
 public:
  StateStore() = default;
  StateStore(const StateStore&) = delete;
  StateStore& operator=(const StateStore&) = delete;

  template <class F>
  auto Read(F&& fn) const {
    ReaderLock lk(stateMu_);
    heldGuard held;
    const StateReadLock token(&state_);
    return std::forward<F>(fn).operator()(token);
  }

  template <class F>
  auto Write(F&& fn) {
    using R = std::invoke_result_t<F, StateWriteLock&>;
    std::vector<std::function<void()>> after;
    if constexpr (std::is_void_v<R>) {
      {
        WriterLock lk(stateMu_);
        heldGuard held(&writeHeldNs_);
        StateWriteLock token(&state_, &after);
        std::forward<F>(fn).operator()(token);
      }
      runAfter(after);
    } else {
      std::optional<R> out;
      {
        WriterLock lk(stateMu_);
        heldGuard held(&writeHeldNs_);
        StateWriteLock token(&state_, &after);
        out.emplace(std::forward<F>(fn).operator()(token));
      }
      runAfter(after);
      return std::move(*out);
    }
  }

  // Writes only if nobody holds the lock now; false when it did not run.
  template <class F>
  bool TryWrite(F&& fn) {
    std::vector<std::function<void()>> after;
    {
      if (!stateMu_.try_lock()) return false;
      WriterLock lk(stateMu_, std::adopt_lock);
      heldGuard held(&writeHeldNs_);
      StateWriteLock token(&state_, &after);
      std::forward<F>(fn).operator()(token);
    }
    runAfter(after);
    return true;
  }

  // True while this thread is inside Read or Write. kyn-core calls check it: a slow
  // kyn-core must never hold up every other reader of the state.
  static bool HeldByThisThread();
  // Reports `what` when this thread holds the lock: logged, and handed to the handler
  // that tests install to fail on it.
  static void CheckNotHeld(const char* what);
  static void SetViolationHandler(std::function<void(const char* what)> handler);
  // Nanoseconds the lock was held for writing, in all; benchmarks read it.
  int64_t WriteHeldNanos() const { return writeHeldNs_.load(std::memory_order_relaxed); }

 private:
  static void runAfter(std::vector<std::function<void()>>& after) {
    for (auto& fn : after) fn();
  }
  // Marks the thread as holding the lock; with `total`, adds the time it was held.
  struct heldGuard {
    explicit heldGuard(std::atomic<int64_t>* total = nullptr);
    ~heldGuard();
    std::atomic<int64_t>* total;
    int64_t startNs;
  };
  mutable SharedMutex stateMu_;
  mutable AppState state_ KYN_GUARDED_BY(stateMu_);
  std::atomic<int64_t> writeHeldNs_{0};
};

}  // namespace kyn::app
