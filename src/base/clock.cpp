#include "base/clock.h"
#include "base/mutex.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace kyn {

class TimerState {
 public:
  std::atomic<bool> stopped{false};
  std::atomic<bool> fired{false};
  std::function<void()> fn;
};

bool Timer::Stop() {
  if (!state_) return false;
  if (state_->fired.load()) return false;
  if (state_->stopped.exchange(true)) return false;
  // Whoever wins `stopped` owns the callback: release what it holds now rather than
  // when its entry comes due.
  state_->fn = nullptr;
  return true;
}

namespace {

// One thread serves every real timer; callbacks run on it in due order.
class TimerThread {
 public:
  TimerThread() : thread_([this] { loop(); }) {}
  ~TimerThread() {
    {
      MutexLock lk(mu_);
      quit_ = true;
      cv_.notify_all();
    }
    thread_.join();
  }

  Timer schedule(std::chrono::steady_clock::time_point when, std::function<void()> fn) {
    auto st = std::make_shared<TimerState>();
    st->fn = std::move(fn);
    MutexLock lk(mu_);
    auto it = queue_.emplace(std::make_pair(when, seq_++), st).first;
    // The thread sleeps until the earliest entry; a later one (as most call deadlines
    // are) needs no wake-up.
    if (it == queue_.begin()) cv_.notify_all();
    return Timer(st);
  }

 private:
  void loop() {
    MutexLock lk(mu_);
    while (!quit_) {
      if (queue_.empty()) {
        lk.Wait(cv_);
        continue;
      }
      auto it = queue_.begin();
      auto when = it->first.first;
      if (std::chrono::steady_clock::now() < when) {
        lk.WaitUntil(cv_, when);
        continue;
      }
      auto st = it->second;
      queue_.erase(it);
      if (st->stopped.exchange(true)) continue;
      st->fired = true;
      auto fn = std::move(st->fn);
      lk.Unlock();
      fn();
      lk.Lock();
    }
  }

  Mutex mu_;
  std::condition_variable cv_;
  std::map<std::pair<std::chrono::steady_clock::time_point, uint64_t>, std::shared_ptr<TimerState>> queue_
      KYN_GUARDED_BY(mu_);
  uint64_t seq_ KYN_GUARDED_BY(mu_) = 0;
  bool quit_ KYN_GUARDED_BY(mu_) = false;
  std::thread thread_;
};

// A delay past what the clock can count (a schedule centuries away) is never due, rather
// than overflowing into the past and falling due at once.
std::chrono::steady_clock::time_point dueAt(std::chrono::steady_clock::time_point now, std::chrono::nanoseconds d) {
  using TP = std::chrono::steady_clock::time_point;
  if (d > std::chrono::nanoseconds::zero() && d > TP::max() - now) return TP::max();
  return now + d;
}

class RealClock : public Clock {
 public:
  Time Now() const override { return Time::NowUTC(); }
  std::chrono::steady_clock::time_point Steady() const override { return std::chrono::steady_clock::now(); }
  Timer AfterFunc(std::chrono::nanoseconds d, std::function<void()> fn) override {
    return timers().schedule(dueAt(std::chrono::steady_clock::now(), d), std::move(fn));
  }

 private:
  static TimerThread& timers() {
    // Leaked on purpose: timers may be scheduled from static destructors.
    static TimerThread* t = new TimerThread();
    return *t;
  }
};

}  // namespace

int64_t Clock::UniqueUnixNano() const {
  int64_t now = Now().UnixNano();
  int64_t prev = lastUnique_.load();
  int64_t next;
  do {
    next = std::max(now, prev + 1);
  } while (!lastUnique_.compare_exchange_weak(prev, next));
  return next;
}

Clock& Clock::Real() {
  static RealClock* c = new RealClock();
  return *c;
}

struct ManualClock::Impl {
  mutable Mutex mu;
  Time now KYN_GUARDED_BY(mu);
  std::chrono::steady_clock::time_point steady KYN_GUARDED_BY(mu){};
  uint64_t seq KYN_GUARDED_BY(mu) = 0;
  std::map<std::pair<std::chrono::steady_clock::time_point, uint64_t>, std::shared_ptr<TimerState>> queue
      KYN_GUARDED_BY(mu);
};

ManualClock::ManualClock(Time start) : impl_(std::make_unique<Impl>()) {
  impl_->now = start;
  impl_->steady = std::chrono::steady_clock::time_point(std::chrono::hours(1));
}
ManualClock::~ManualClock() = default;

Time ManualClock::Now() const {
  MutexLock lk(impl_->mu);
  return impl_->now;
}

std::chrono::steady_clock::time_point ManualClock::Steady() const {
  MutexLock lk(impl_->mu);
  return impl_->steady;
}

Timer ManualClock::AfterFunc(std::chrono::nanoseconds d, std::function<void()> fn) {
  auto st = std::make_shared<TimerState>();
  st->fn = std::move(fn);
  MutexLock lk(impl_->mu);
  impl_->queue.emplace(std::make_pair(dueAt(impl_->steady, d), impl_->seq++), st);
  return Timer(st);
}

void ManualClock::Advance(std::chrono::nanoseconds d) {
  MutexLock lk(impl_->mu);
  auto target = impl_->steady + d;
  // Fire due timers one by one, moving time to each; callbacks may schedule more.
  while (true) {
    auto it = impl_->queue.begin();
    if (it == impl_->queue.end() || it->first.first > target) break;
    auto when = it->first.first;
    auto st = it->second;
    impl_->queue.erase(it);
    if (st->stopped.exchange(true)) continue;
    auto delta = when - impl_->steady;
    impl_->now = impl_->now.Add(delta);
    impl_->steady = when;
    st->fired = true;
    auto fn = std::move(st->fn);
    lk.Unlock();
    fn();
    lk.Lock();
  }
  impl_->now = impl_->now.Add(target - impl_->steady);
  impl_->steady = target;
}

size_t ManualClock::PendingTimers() const {
  MutexLock lk(impl_->mu);
  size_t n = 0;
  for (auto& [k, st] : impl_->queue)
    if (!st->stopped.load()) ++n;
  return n;
}

}  // namespace kyn
