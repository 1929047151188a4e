/*
 * Exercises contexts with real threads and the real timer. The first tests check single rules:
 * which end is reported, which way it spreads and how often callbacks run. The last two derive
 * children while their parents are ending, where a missed registration would show up as a wait
 * that does not finish or a callback that is not counted.
 */
#include "base/context.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <atomic>
#include <latch>
#include <thread>
#include <vector>

#include "base/wait_until.h"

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
  // The main thread waits beside the three others, so a single deadline has to wake four waiters.
  EXPECT_TRUE(ctx.WaitFor(TestLimit(5s)));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 45ms);
  for (auto& t : waiters) t.join();
  EXPECT_EQ(woken, 3);
  // A Status is false when it carries an error, so this asserts that the context did end with one.
  ASSERT_FALSE(ctx.Err());
  EXPECT_TRUE(errors::Is(ctx.Err().error(), DeadlineExceeded));
}

TEST(Context, CancellingParentCancelsChildrenButNotTheOtherWay) {
  Context parent = Context::Background().WithCancel();
  Context child = parent.WithCancel();
  Context grandchild = child.WithTimeout(1h);
  Context sibling = parent.WithCancel();
  // Cancelling one child must leave its parent and the parent's other children live.
  sibling.Cancel();
  EXPECT_FALSE(parent.Done());
  EXPECT_FALSE(child.Done());
  parent.Cancel();
  EXPECT_TRUE(child.Done());
  EXPECT_TRUE(grandchild.Done());
  // The grandchild has a 1 h deadline of its own but ends through two parents, and must report
  // their cancel rather than a deadline.
  EXPECT_TRUE(errors::Is(grandchild.Err().error(), Canceled));
}

TEST(Context, ChildOfExpiredParentReportsDeadline) {
  Context parent = Context::Background().WithTimeout(1ms);
  parent.Wait();
  // Derived after the end, so makeChild finishes the child before returning it, with the parent's
  // reason copied.
  Context child = parent.WithCancel();
  EXPECT_TRUE(child.Done());
  EXPECT_TRUE(errors::Is(child.Err().error(), DeadlineExceeded));
}

TEST(Context, ChildKeepsSoonerParentDeadline) {
  Context parent = Context::Background().WithTimeout(20ms);
  Context child = parent.WithTimeout(1h);
  ASSERT_TRUE(child.Deadline());
  EXPECT_EQ(*child.Deadline(), *parent.Deadline());
  // The child asked for 1 h and has no timer of its own, so only the parent's 20 ms end can wake
  // this wait.
  EXPECT_TRUE(child.WaitFor(TestLimit(5s)));
}

TEST(Context, OnDoneRunsOnceAndRemovedCallbackNever) {
  Context ctx = Context::Background().WithCancel();
  int ran = 0, removed = 0;
  ctx.OnDone([&] { ++ran; });
  auto id = ctx.OnDone([&] { ++removed; });
  ctx.RemoveOnDone(id);
  ctx.Cancel();
  // The second cancel finds done already set and must not run the callback again.
  ctx.Cancel();
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(removed, 0);
  int late = 0;
  // On a finished context the callback runs inside OnDone itself, so late can be checked straight
  // away without waiting.
  ctx.OnDone([&] { ++late; });
  EXPECT_EQ(late, 1);
}

TEST(Context, BackgroundIsNeverDone) {
  Context bg = Context::Background();
  bg.Cancel();
  EXPECT_FALSE(bg.Done());
  EXPECT_TRUE(bg.Err());
  // False means that the time ran out, which is the only way this wait can end.
  EXPECT_FALSE(bg.WaitFor(1ms));
}

TEST(Context, ConcurrentCancelAndDeriveIsSafe) {
  for (int round = 0; round < 50; ++round) {
    Context root = Context::Background().WithCancel();
    std::vector<std::thread> ts;
    std::atomic<int> doneCount{0};
    for (int i = 0; i < 4; ++i)
      ts.emplace_back([&] {
        // The cancel may land before, during or after this call. If one of these cases were lost,
        // Wait would hang for the full hour.
        Context c = root.WithTimeout(1h);
        c.Wait();
        ++doneCount;
      });
    root.Cancel();
    for (auto& t : ts) t.join();
    EXPECT_EQ(doneCount, 4);
  }
}

// Makers derive children and grandchildren from shared parents while those parents end
// on other threads (cancelled, or by their own deadline), all released together.
TEST(Context, ParentsEndedOnOtherThreadsWhileChildrenAreMade) {
  struct Case {
    const char* name;
    bool byDeadline;
    Error want;
  } cases[] = {{"cancel", false, Canceled}, {"deadline", true, DeadlineExceeded}};
  constexpr int kParents = 3, kMakers = 4, kRounds = 40;
  for (const auto& c : cases) {
    for (int round = 0; round < kRounds; ++round) {
      Context root = Context::Background().WithCancel();
      std::vector<Context> parents;
      for (int i = 0; i < kParents; ++i) parents.push_back(c.byDeadline ? root.WithTimeout(200us) : root.WithCancel());
      auto allDone = [&] { return std::ranges::all_of(parents, [](const Context& p) { return p.Done(); }); };
      // The makers are counted in both cases, the cancelling threads only in the first: 4 + 3 = 7
      // for cancel, 4 for deadline, where the timers act instead.
      std::latch start(kMakers + (c.byDeadline ? 0 : kParents));
      std::atomic<int> callbacks{0};
      // One list per maker, so the threads append without a lock. The lists also keep the contexts
      // alive: parents hold them weakly, and a freed child could not run its callback.
      std::vector<std::vector<Context>> made(kMakers);
      std::vector<std::thread> ts;
      for (int m = 0; m < kMakers; ++m)
        ts.emplace_back([&, m] {
          start.arrive_and_wait();
          // One more pass after the parents ended covers deriving from a finished parent.
          for (bool last = false; !last;) {
            last = allDone();
            for (size_t i = 0; i < parents.size(); ++i) {
              // The parity makes makers differ on the same parent: maker 0 uses a timeout on
              // parent 0 and a plain cancel on parent 1, maker 1 the reverse.
              Context child = (i + m) % 2 ? parents[i].WithCancel() : parents[i].WithTimeout(1h);
              child.OnDone([&] { ++callbacks; });
              made[m].push_back(child);
              made[m].push_back(child.WithCancel());
            }
          }
        });
      if (!c.byDeadline)
        for (auto& p : parents)
          ts.emplace_back([&start, p] {
            start.arrive_and_wait();
            p.Cancel();
          });
      for (auto& t : ts) t.join();
      size_t children = 0;
      for (const auto& list : made) {
        // Each step adds a child and a grandchild, but only the child has a counting callback,
        // hence half the list.
        children += list.size() / 2;
        for (const auto& ctx : list) {
          // A deadline ends the parent on the timer thread, which may still be ending children.
          ASSERT_TRUE(ctx.WaitFor(TestLimit(30s))) << c.name << " round " << round;
          ASSERT_TRUE(errors::Is(ctx.Err().error(), c.want)) << c.name << " round " << round;
        }
      }
      // finish sets done before it runs callbacks, so a context can already look done while its
      // callback is still to come.
      EXPECT_TRUE(WaitUntil([&] { return callbacks.load() == static_cast<int>(children); }))
          << c.name << " round " << round << ": " << callbacks.load() << " of " << children;
      // However the parents ended, nothing may travel up to the root.
      EXPECT_FALSE(root.Done());
    }
  }
}

}  // namespace
}  // namespace kyn
