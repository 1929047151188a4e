#include "app/core/background_tasks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

#include "base/wait_until.h"

namespace kyn::app {
namespace {

using namespace std::chrono_literals;

TEST(BackgroundTasks, TaskJoiningAllSkipsItselfAndTheOwnerJoinsItLater) {
  std::atomic<bool> slowEnded{false};
  std::promise<size_t> runningSeenByJoiner;
  {
    BackgroundTasks tasks;
    std::promise<void> release;
    auto gate = release.get_future().share();
    tasks.Spawn([&, gate] {
      gate.wait();
      slowEnded = true;
    });
    tasks.Spawn([&] {
      tasks.JoinAll();  // as a task that closes its own service would
      // Returned only once the other task ended; this one is still kept.
      runningSeenByJoiner.set_value(slowEnded ? tasks.Running() : 0);
    });
    release.set_value();
    auto seen = runningSeenByJoiner.get_future();
    ASSERT_EQ(seen.wait_for(TestLimit(10s)), std::future_status::ready);
    EXPECT_EQ(seen.get(), 1u);
  }  // the destructor joins the task that skipped itself
}

TEST(BackgroundTasks, JoinAllWaitsForTasksSpawnedWhileJoining) {
  std::atomic<int> ran{0};
  BackgroundTasks tasks;
  tasks.Spawn([&] {
    ++ran;
    tasks.Spawn([&] { ++ran; });
  });
  tasks.JoinAll();
  EXPECT_EQ(ran.load(), 2);
  EXPECT_EQ(tasks.Running(), 0u);
}

}  // namespace
}  // namespace kyn::app
