#include "base/context.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>

namespace kyn {
namespace {

using namespace std::chrono_literals;

TEST(Context, DeadlineReportsExceededAndWakesWaiters) {
  auto start = std::chrono::steady_clock::now();
  Context ctx = Context::Background().WithTimeout(50ms);
  std::atomic<int> woken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i)
    waiters.emplace_back([&] {
      ctx.Wait();
      ++woken;
    });
  EXPECT_TRUE(ctx.WaitFor(5s));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 45ms);
  for (auto& t : waiters) t.join();
  EXPECT_EQ(woken, 3);
  ASSERT_FALSE(ctx.Err());
  EXPECT_TRUE(errors::Is(ctx.Err().error(), DeadlineExceeded));
}

TEST(Context, CancellingParentCancelsChildrenButNotTheOtherWay) {
  Context parent = Context::Background().WithCancel();
  Context child = parent.WithCancel();
  Context grandchild = child.WithTimeout(1h);
  Context sibling = parent.WithCancel();
  sibling.Cancel();
  EXPECT_FALSE(parent.Done());
  EXPECT_FALSE(child.Done());
  parent.Cancel();
  EXPECT_TRUE(child.Done());
  EXPECT_TRUE(grandchild.Done());
  EXPECT_TRUE(errors::Is(grandchild.Err().error(), Canceled));
}

TEST(Context, ChildOfExpiredParentReportsDeadline) {
  Context parent = Context::Background().WithTimeout(1ms);
  parent.Wait();
  Context child = parent.WithCancel();
  EXPECT_TRUE(child.Done());
  EXPECT_TRUE(errors::Is(child.Err().error(), DeadlineExceeded));
}

TEST(Context, ChildKeepsSoonerParentDeadline) {
  Context parent = Context::Background().WithTimeout(20ms);
  Context child = parent.WithTimeout(1h);
  ASSERT_TRUE(child.Deadline());
  EXPECT_EQ(*child.Deadline(), *parent.Deadline());
  EXPECT_TRUE(child.WaitFor(5s));
}

TEST(Context, OnDoneRunsOnceAndRemovedCallbackNever) {
  Context ctx = Context::Background().WithCancel();
  int ran = 0, removed = 0;
  ctx.OnDone([&] { ++ran; });
  auto id = ctx.OnDone([&] { ++removed; });
  ctx.RemoveOnDone(id);
  ctx.Cancel();
  ctx.Cancel();
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(removed, 0);
  int late = 0;
  ctx.OnDone([&] { ++late; });
  EXPECT_EQ(late, 1);
}

TEST(Context, BackgroundIsNeverDone) {
  Context bg = Context::Background();
  bg.Cancel();
  EXPECT_FALSE(bg.Done());
  EXPECT_TRUE(bg.Err());
  EXPECT_FALSE(bg.WaitFor(1ms));
}

TEST(Context, ConcurrentCancelAndDeriveIsSafe) {
  for (int round = 0; round < 50; ++round) {
    Context root = Context::Background().WithCancel();
    std::vector<std::thread> ts;
    std::atomic<int> doneCount{0};
    for (int i = 0; i < 4; ++i)
      ts.emplace_back([&] {
        Context c = root.WithTimeout(1h);
        c.Wait();
        ++doneCount;
      });
    root.Cancel();
    for (auto& t : ts) t.join();
    EXPECT_EQ(doneCount, 4);
  }
}

}  // namespace
}  // namespace kyn
