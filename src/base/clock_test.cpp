#include "base/clock.h"

#include <algorithm>
#include <atomic>
#include <gtest/gtest.h>
#include <set>
#include <thread>
#include <vector>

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

TEST(RealClock, AfterFuncRunsAndStopPreventsIt) {
  std::atomic<int> ran{0};
  Clock::Real().AfterFunc(5ms, [&] { ++ran; });
  Timer t = Clock::Real().AfterFunc(50ms, [&] { ran += 100; });
  EXPECT_TRUE(t.Stop());
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(ran, 1);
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
