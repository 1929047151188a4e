#pragma once
// Cancellation and deadlines that travel with a call, in the manner of Go's context.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "base/error.h"

namespace kyn {

// Sentinels: compare with errors::Is.
extern const Error Canceled;          // "context canceled"
extern const Error DeadlineExceeded;  // "context deadline exceeded"

using SteadyTime = std::chrono::steady_clock::time_point;
using Duration = std::chrono::nanoseconds;

class ContextState;

// A cheap, copyable handle. Cancelling a context cancels all contexts derived from it.
class Context {
 public:
  // Never done.
  static Context Background();

  bool Done() const;
  // Ok while the context is live; Canceled or DeadlineExceeded once it is done.
  Status Err() const;
  std::optional<SteadyTime> Deadline() const;

  // Blocks until done or `d` has passed; true when done.
  bool WaitFor(Duration d) const;
  void Wait() const;

  // Runs `cb` once when the context is done (at once if it already is), on the
  // thread that cancels it. Returns an id for RemoveOnDone.
  uint64_t OnDone(std::function<void()> cb) const;
  // After this returns the callback will not start; it may still be running.
  void RemoveOnDone(uint64_t id) const;

  // Derived contexts.
  Context WithCancel() const;
  Context WithTimeout(Duration d) const;
  Context WithDeadline(SteadyTime deadline) const;

  // Cancels this context and its children. Background ignores it.
  void Cancel() const;

  explicit operator bool() const { return state_ != nullptr; }

 private:
  explicit Context(std::shared_ptr<ContextState> s) : state_(std::move(s)) {}
  std::shared_ptr<ContextState> state_;
};

// Ends a context when it goes out of scope.
class CancelOnExit {
 public:
  explicit CancelOnExit(Context ctx) : ctx_(std::move(ctx)) {}
  ~CancelOnExit() { ctx_.Cancel(); }
  CancelOnExit(const CancelOnExit&) = delete;
  CancelOnExit& operator=(const CancelOnExit&) = delete;

 private:
  Context ctx_;
};

}  // namespace kyn
