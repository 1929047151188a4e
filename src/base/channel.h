#pragma once
// Bounded, closable queue between threads. Sending never blocks with TrySend;
// Send and Recv block until there is room or a value, the channel closes, or the
// context ends.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "base/context.h"
#include "base/error.h"
#include "base/mutex.h"

namespace kyn {

extern const Error ChannelClosed;  // "channel closed"

template <class T>
class Channel {
 public:
  explicit Channel(size_t capacity) : s_(std::make_shared<State>()) { s_->capacity = capacity ? capacity : 1; }
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // False when full or closed.
  bool TrySend(T v) {
    MutexLock lk(s_->mu);
    if (s_->closed || s_->items.size() >= s_->capacity) return false;
    s_->items.push_back(std::move(v));
    s_->cv.notify_all();
    return true;
  }

  // For a reader that must not lose `v` but may fall behind: when full, `merge(back, v)`
  // may fold `v` into the last queued value; when it declines, `overflow` queues `v`
  // past the capacity instead of refusing it. False only when closed or refused.
  template <class Merge>
  bool TrySendMerging(T v, Merge&& merge, bool overflow) {
    MutexLock lk(s_->mu);
    if (s_->closed) return false;
    if (s_->items.size() >= s_->capacity) {
      if (!s_->items.empty() && merge(s_->items.back(), v)) return true;
      if (!overflow) return false;
    }
    s_->items.push_back(std::move(v));
    s_->cv.notify_all();
    return true;
  }

  Status Send(T v, const Context& ctx = Context::Background()) {
    auto wake = watch(ctx);
    MutexLock lk(s_->mu);
    lk.Wait(s_->cv, [&]() KYN_REQUIRES(s_->mu) { return s_->closed || s_->items.size() < s_->capacity || ctx.Done(); });
    unwatch(ctx, wake);
    if (s_->closed) return Fail(ChannelClosed);
    if (s_->items.size() >= s_->capacity) return Fail(ctx.Err().error());
    s_->items.push_back(std::move(v));
    s_->cv.notify_all();
    return Ok();
  }

  std::optional<T> TryRecv() {
    MutexLock lk(s_->mu);
    if (s_->items.empty()) return std::nullopt;
    T v = std::move(s_->items.front());
    s_->items.pop_front();
    s_->cv.notify_all();
    return v;
  }

  // Values queued before Close are still delivered; then ChannelClosed.
  Result<T> Recv(const Context& ctx = Context::Background()) {
    auto wake = watch(ctx);
    MutexLock lk(s_->mu);
    lk.Wait(s_->cv, [&]() KYN_REQUIRES(s_->mu) { return !s_->items.empty() || s_->closed || ctx.Done(); });
    unwatch(ctx, wake);
    if (!s_->items.empty()) {
      T v = std::move(s_->items.front());
      s_->items.pop_front();
      s_->cv.notify_all();
      return v;
    }
    if (s_->closed) return Fail(ChannelClosed);
    return Fail(ctx.Err().error());
  }

  // Like Recv, but gives up after `d` with DeadlineExceeded.
  Result<T> RecvFor(Duration d, const Context& ctx = Context::Background()) {
    Context sub = ctx.WithTimeout(d);
    auto r = Recv(sub);
    sub.Cancel();
    return r;
  }

  // Idempotent; wakes every waiter.
  void Close() {
    MutexLock lk(s_->mu);
    s_->closed = true;
    s_->cv.notify_all();
  }

  bool Closed() const {
    MutexLock lk(s_->mu);
    return s_->closed;
  }
  size_t Size() const {
    MutexLock lk(s_->mu);
    return s_->items.size();
  }
  size_t Capacity() const { return s_->capacity; }

 private:
  struct State {
    mutable Mutex mu;
    std::condition_variable cv;
    std::deque<T> items KYN_GUARDED_BY(mu);
    size_t capacity = 1;  // set with the channel, then only read
    bool closed KYN_GUARDED_BY(mu) = false;
  };

  uint64_t watch(const Context& ctx) {
    std::weak_ptr<State> weak = s_;
    return ctx.OnDone([weak] {
      if (auto s = weak.lock()) {
        MutexLock lk(s->mu);
        s->cv.notify_all();
      }
    });
  }
  void unwatch(const Context& ctx, uint64_t id) { ctx.RemoveOnDone(id); }

  std::shared_ptr<State> s_;
};

}  // namespace kyn
