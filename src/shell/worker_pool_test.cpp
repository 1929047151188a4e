#include "shell/worker_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <future>
#include <set>
#include <string>

#include "base/wait_until.h"

namespace kyn::shell {
namespace {

using namespace std::chrono_literals;

// True once every thread of the process is one of `before`.
bool onlyThreadsOf(const std::set<std::string>& before) {
  return WaitUntil([&] { return std::ranges::includes(before, ThreadIds()); });
}

TEST(WorkerPool, GrowsPastBlockedTasks) {
  WorkerPool pool(8);
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  std::atomic<int> started{0};
  // Four tasks block (as calls waiting on a dialog); a fifth must still run.
  for (int i = 0; i < 4; ++i)
    ASSERT_TRUE(pool.Post([&, gate] {
      ++started;
      gate.wait();
    }));
  std::promise<void> fifth;
  ASSERT_TRUE(pool.Post([&] { fifth.set_value(); }));
  EXPECT_EQ(fifth.get_future().wait_for(TestLimit(std::chrono::seconds(5))), std::future_status::ready);
  release.set_value();
}

TEST(WorkerPool, StopRunsQueuedTasksAndRefusesNewOnes) {
  std::atomic<int> ran{0};
  WorkerPool pool(1);
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(pool.Post([&] { ++ran; }));
  pool.Stop();
  EXPECT_EQ(ran.load(), 50);
  EXPECT_FALSE(pool.Post([&] { ++ran; }));
}

// Posts a task and waits until it has run.
void runOne(WorkerPool& pool) {
  std::promise<void> ran;
  ASSERT_TRUE(pool.Post([&] { ran.set_value(); }));
  ASSERT_EQ(ran.get_future().wait_for(TestLimit(5s)), std::future_status::ready);
}

TEST(WorkerPool, DestroyingThePoolEndsIdleThreads) {
  auto before = ThreadIds();
  {
    // Idle threads would otherwise wait an hour before they retire.
    WorkerPool pool(4, 1h);
    runOne(pool);
    EXPECT_EQ(pool.Threads(), 1u);
  }
  EXPECT_TRUE(onlyThreadsOf(before));
}

TEST(WorkerPool, RetiredThreadsAreJoinedAndReplaced) {
  auto before = ThreadIds();
  WorkerPool pool(2, 1ms);
  runOne(pool);
  // Idle for a millisecond, the thread retires; the next task gets a new one.
  ASSERT_TRUE(WaitUntil([&] { return pool.Threads() == 0; }));
  runOne(pool);
  pool.Stop();
  EXPECT_TRUE(onlyThreadsOf(before));
}

TEST(WorkerPool, TaskThatStopsThePoolIsJoinedByTheDestructor) {
  auto before = ThreadIds();
  std::atomic<int> ran{0};
  {
    WorkerPool pool(1);
    std::promise<void> stopped;
    ASSERT_TRUE(pool.Post([&] {
      for (int i = 0; i < 3; ++i) pool.Post([&] { ++ran; });
      pool.Stop();  // runs what is queued on this same thread once this task returns
      stopped.set_value();
    }));
    EXPECT_EQ(stopped.get_future().wait_for(TestLimit(5s)), std::future_status::ready);
    EXPECT_FALSE(pool.Post([&] { ++ran; }));
  }
  EXPECT_EQ(ran.load(), 3);
  EXPECT_TRUE(onlyThreadsOf(before));
}

}  // namespace
}  // namespace kyn::shell
