#pragma once
// Injectable time: production code asks a Clock, tests drive a ManualClock.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "base/time.h"

namespace kyn {

class TimerState;

// A scheduled callback. Stop() prevents it from running if it has not started.
class Timer {
 public:
  Timer() = default;
  explicit Timer(std::shared_ptr<TimerState> s) : state_(std::move(s)) {}
  // True when the callback had not run yet and now never will.
  bool Stop();
  explicit operator bool() const { return state_ != nullptr; }

 private:
  std::shared_ptr<TimerState> state_;
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual Time Now() const = 0;
  virtual std::chrono::steady_clock::time_point Steady() const = 0;
  // Runs `fn` once after `d` on a timer thread (real clock) or from Advance (manual clock).
  // Callbacks must be short; hand long work to another thread.
  virtual Timer AfterFunc(std::chrono::nanoseconds d, std::function<void()> fn) = 0;

  // Now() in Unix nanoseconds, always after every earlier answer of this clock, so
  // ids made from it differ even when two are made within one tick.
  int64_t UniqueUnixNano() const;

  static Clock& Real();

 private:
  mutable std::atomic<int64_t> lastUnique_{0};
};

// A clock that only moves when told to. Timers fire inside Advance, in due order.
class ManualClock : public Clock {
 public:
  explicit ManualClock(Time start = Time::FromUnix(1'700'000'000, 0));
  ~ManualClock() override;
  Time Now() const override;
  std::chrono::steady_clock::time_point Steady() const override;
  Timer AfterFunc(std::chrono::nanoseconds d, std::function<void()> fn) override;

  void Advance(std::chrono::nanoseconds d);
  // Number of timers scheduled and not yet fired or stopped.
  size_t PendingTimers() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kyn
