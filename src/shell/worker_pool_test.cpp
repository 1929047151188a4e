#include "shell/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

namespace kyn::shell {
namespace {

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
  EXPECT_EQ(fifth.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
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

}  // namespace
}  // namespace kyn::shell
