#include "base/clock.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "base/mutex.h"
#include "base/wait_until.h"

namespace kyn {
namespace {

using namespace std::chrono_literals;

TEST(ManualClock, FiresDueTimersInOrderAndMovesTime) {
  ManualClock clock;
  Time start = clock.Now();
  std::vector<int> fired;
  clock.AfterFunc(30s, [&] { fired.push_back(30); });
  clock.AfterFunc(10s, [&] {
    fired.push_back(10);
    EXPECT_EQ(clock.Now().Sub(start), 10s);
    clock.AfterFunc(5s, [&] { fired.push_back(15); });
  });
  Timer stopped = clock.AfterFunc(20s, [&] { fired.push_back(20); });
  EXPECT_TRUE(stopped.Stop());
  clock.Advance(25s);
  EXPECT_EQ(fired, (std::vector<int>{10, 15}));
  EXPECT_EQ(clock.Now().Sub(start), 25s);
  EXPECT_EQ(clock.PendingTimers(), 1u);
  clock.Advance(5s);
  EXPECT_EQ(fired.back(), 30);
  EXPECT_FALSE(stopped.Stop());
}

// An automation "@every 2562047h" asks for a delay the steady clock cannot reach.
TEST(ManualClock, ADelayBeyondTheClockIsNeverDue) {
  ManualClock clock;
  bool fired = false;
  clock.AfterFunc(std::chrono::nanoseconds::max(), [&] { fired = true; });
  clock.Advance(24h);
  EXPECT_FALSE(fired);
  EXPECT_EQ(clock.PendingTimers(), 1u);
}

TEST(RealClock, ADelayBeyondTheClockIsNeverDue) {
  auto far = std::make_shared<std::atomic<bool>>(false);
  auto near = std::make_shared<std::atomic<bool>>(false);
  Timer t = Clock::Real().AfterFunc(std::chrono::nanoseconds::max(), [far] { *far = true; });
  // Timers run in due order: once the near one has run, an overflowed far one would have too.
  Clock::Real().AfterFunc(10ms, [near] { *near = true; });
  ASSERT_TRUE(WaitUntil([&] { return near->load(); }));
  EXPECT_FALSE(*far);
  EXPECT_TRUE(t.Stop());
}

TEST(RealClock, AfterFuncRunsAndStopPreventsIt) {
  auto ran = std::make_shared<std::atomic<int>>(0);
  auto last = std::make_shared<std::atomic<bool>>(false);
  Clock::Real().AfterFunc(5ms, [ran] { ++*ran; });
  // Far enough ahead that a busy machine still stops it before it is due.
  Timer t = Clock::Real().AfterFunc(1s, [ran] { *ran += 100; });
  EXPECT_TRUE(t.Stop());
  // Timers run in due order on one thread: once this later one has run, the stopped
  // one's time has passed too.
  Clock::Real().AfterFunc(1100ms, [last] { *last = true; });
  ASSERT_TRUE(WaitUntil([&] { return last->load(); }));
  EXPECT_EQ(*ran, 1);
}

// The timer thread sleeps until its earliest entry and is woken only for a sooner one:
// a sooner timer is not held up behind a far one, a later one scheduled while it
// sleeps still fires, and a stopped timer lets go of what its callback holds at once.
TEST(RealClock, SoonerTimersAreNotHeldBehindLaterOnes) {
  auto held = std::make_shared<int>(0);
  Timer far = Clock::Real().AfterFunc(1h, [held] {});
  auto fired = std::make_shared<std::vector<int>>();
  auto mu = std::make_shared<Mutex>();
  auto record = [fired, mu](int n) {
    return [fired, mu, n] {
      MutexLock lk(*mu);
      fired->push_back(n);
    };
  };
  Clock::Real().AfterFunc(30ms, record(30));
  Clock::Real().AfterFunc(60ms, record(60));
  ASSERT_TRUE(WaitUntil([&] {
    MutexLock lk(*mu);
    return fired->size() == 2;
  }));
  EXPECT_EQ(*fired, (std::vector<int>{30, 60}));
  EXPECT_EQ(held.use_count(), 2);
  EXPECT_TRUE(far.Stop());
  EXPECT_EQ(held.use_count(), 1);
}

}  // namespace
}  // namespace kyn

namespace kyn {
namespace {

TEST(Clock, UniqueNanosecondsNeverRepeatEvenAcrossThreads) {
  ManualClock manual(Time::FromUnix(1'700'000'000, 0));
  EXPECT_EQ(manual.UniqueUnixNano(), 1'700'000'000'000'000'000);
  EXPECT_EQ(manual.UniqueUnixNano(), 1'700'000'000'000'000'001);
  manual.Advance(std::chrono::seconds(1));
  EXPECT_EQ(manual.UniqueUnixNano(), 1'700'000'001'000'000'000);

  std::vector<std::vector<int64_t>> seen(4);
  std::vector<std::thread> threads;
  for (auto& list : seen)
    threads.emplace_back([&list] {
      for (int i = 0; i < 2000; ++i) list.push_back(Clock::Real().UniqueUnixNano());
    });
  for (auto& t : threads) t.join();
  std::set<int64_t> all;
  for (const auto& list : seen) {
    EXPECT_TRUE(std::is_sorted(list.begin(), list.end()));
    all.insert(list.begin(), list.end());
  }
  EXPECT_EQ(all.size(), 8000u);
}

}  // namespace
}  // namespace kyn
