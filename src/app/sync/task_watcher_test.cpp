/*
 * Checks the card fingerprint field by field, then runs the watcher loop on a real thread against
 * a manual clock. The harness hands the loop a scripted task list and counts polls and updates;
 * tick() moves the clock one interval and returns once the loop has armed its next timer, so the
 * counts read after it are settled. Between ticks a test swaps the scripted answer under a mutex,
 * since the loop reads it on its own thread.
 */
#include "app/sync/task_watcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "app/core/bridge_shared.h"
#include "base/mutex.h"
#include "base/wait_until.h"

namespace kyn::app {
namespace {

using namespace std::chrono_literals;

// Fills each field the fingerprint test changes, so a row can alter one and leave the rest as they
// were.
TaskCard card(std::string id) {
  return TaskCard{.id = id,
                  .label = "build",
                  .status = "running",
                  .canKill = true,
                  .detail = "step 1",
                  .source = "core",
                  .updatedAt = "2026-12-13T10:00:00+00:00"};
}

TEST(TaskCardsFingerprint, ChangesOnlyWithTheFieldsThatMakeACardStale) {
  std::string base = taskCardsFingerprint({card("t1")});
  // The killable flag shows as "k"; the label "build" and the source "core" have no place in the
  // text.
  EXPECT_EQ(base, "t1|running|k|step 1|2026-12-13T10:00:00+00:00\n");
  EXPECT_EQ(taskCardsFingerprint({}), "");
  struct tc {
    const char* key;
    std::function<void(TaskCard&)> change;
    bool changes;
  };
  for (const auto& c :
       std::vector<tc>{{"id", [](TaskCard& t) { t.id = "t2"; }, true},
                       {"status", [](TaskCard& t) { t.status = "done"; }, true},
                       {"canKill", [](TaskCard& t) { t.canKill = false; }, true},
                       {"detail", [](TaskCard& t) { t.detail = "step 2"; }, true},
                       {"updatedAt", [](TaskCard& t) { t.updatedAt = "2026-12-13T10:00:01+00:00"; }, true},
                       {"label", [](TaskCard& t) { t.label = "other"; }, false},
                       {"source", [](TaskCard& t) { t.source = "/ws"; }, false}}) {
    // A fresh card for each row keeps one change from leaking into the next.
    TaskCard changed = card("t1");
    c.change(changed);
    EXPECT_EQ(taskCardsFingerprint({changed}) != base, c.changes) << c.key;
  }
}

// The watcher on its own thread with a manual clock and a scripted task list.
struct watcherHarness {
  explicit watcherHarness(std::function<Result<std::vector<coreapi::TaskSnapshot>>()> list,
                          std::function<std::optional<std::string>()> shown = {}) {
    TaskWatcherDeps deps;
    // Empty by default: the watcher then skips the comparison with a snapshot, and each new
    // fingerprint raises an update.
    deps.shown = std::move(shown);
    deps.clock = &clock;
    deps.stop = stop;
    deps.listTasks = [this, list] {
      // Counted before the answer is given, so a higher count means the poll has begun, not that
      // it has ended.
      ++polls;
      return list();
    };
    // Carries id and status alone, so a running t1 has the fingerprint "t1|running|||\n".
    deps.cards = [](const adapter::RuntimeSnapshot& snapshot) {
      std::vector<TaskCard> cards;
      for (const auto& t : snapshot.Tasks) cards.push_back(TaskCard{.id = t.ID, .status = t.Status});
      return cards;
    };
    deps.changed = [this] { ++changes; };
    // Started last, when the members its callbacks reach through this are built; the thread keeps
    // its own copy of deps.
    worker = std::thread([deps] { runTaskWatcher(deps); });
  }
  // The cancel must come first: the loop waits for a tick that nobody will fire, and the join
  // would hang.
  ~watcherHarness() {
    stop.Cancel();
    worker.join();
  }
  // Fires the next tick once the watcher waits for it, then waits for its poll to end.
  void tick() {
    int before = polls.load();
    // The timer counts from the moment it is set, so an advance made before that would not bring
    // its tick nearer.
    ASSERT_TRUE(WaitUntil([&] { return clock.PendingTimers() == 1; }));
    clock.Advance(kTaskWatchInterval);
    ASSERT_TRUE(WaitUntil([&] { return polls.load() > before; }));
    // A timer pending again means the loop has gone past its comparisons and past any call of
    // changed.
    ASSERT_TRUE(WaitUntil([&] { return clock.PendingTimers() == 1; }));
  }

  ManualClock clock;
  Context stop = Context::Background().WithCancel();
  std::atomic<int> polls{0};
  std::atomic<int> changes{0};
  std::thread worker;
};

coreapi::TaskSnapshot task(std::string id, std::string status) {
  coreapi::TaskSnapshot t;
  t.ID = std::move(id);
  t.Status = std::move(status);
  return t;
}

TEST(TaskWatcher, RaisesAnUpdateOnlyWhenTheCardsChange) {
  Mutex mu;
  Result<std::vector<coreapi::TaskSnapshot>> answer = std::vector<coreapi::TaskSnapshot>{};
  auto set = [&](Result<std::vector<coreapi::TaskSnapshot>> a) {
    MutexLock lk(mu);
    answer = std::move(a);
  };
  // Declared after the mutex and the answer, so its thread is joined before they are destroyed.
  watcherHarness h([&] {
    MutexLock lk(mu);
    return answer;
  });

  // An empty list has the fingerprint "", which equals the watcher's starting value.
  h.tick();
  EXPECT_EQ(h.changes.load(), 0) << "no tasks from the start is no change";
  set(std::vector{task("t1", "running")});
  h.tick();
  EXPECT_EQ(h.changes.load(), 1);
  h.tick();
  EXPECT_EQ(h.changes.load(), 1) << "the same cards again";
  set(Fail("kyn-core unreachable"));
  // A failed poll goes back to waiting before the fingerprint is touched, so the one of the
  // running t1 stays for the recovery to be compared with.
  h.tick();
  h.tick();
  EXPECT_EQ(h.changes.load(), 1) << "failed polls say nothing";
  set(std::vector{task("t1", "running")});
  h.tick();
  EXPECT_EQ(h.changes.load(), 1) << "back with the cards of before the outage";
  set(std::vector{task("t1", "done")});
  h.tick();
  EXPECT_EQ(h.changes.load(), 2);
}

// At start the snapshots carry the tasks already: only cards the newest whole snapshot
// does not hold call for another.
TEST(TaskWatcher, CardsTheSnapshotCarriesRaiseNothing) {
  Mutex mu;
  std::vector<coreapi::TaskSnapshot> answer{task("t1", "running")};
  std::optional<std::string> shown;
  auto set = [&](std::vector<coreapi::TaskSnapshot> a, std::optional<std::string> s) {
    MutexLock lk(mu);
    answer = std::move(a);
    shown = std::move(s);
  };
  watcherHarness h(
      [&] {
        MutexLock lk(mu);
        return Result<std::vector<coreapi::TaskSnapshot>>(answer);
      },
      [&] {
        MutexLock lk(mu);
        return shown;
      });
  const std::string running = "t1|running|||\n", done = "t1|done|||\n";

  // The fingerprint goes from "" to running and is remembered, but with none shown the update is
  // held back.
  h.tick();
  EXPECT_EQ(h.changes.load(), 0) << "no whole snapshot yet: the first one brings the cards";
  set({task("t1", "done")}, running);
  h.tick();
  EXPECT_EQ(h.changes.load(), 1) << "the snapshot shows the task still running";
  set({task("t1", "failed")}, "t1|failed|||\n");
  // The cards did change, from done to failed, yet they match what is shown.
  h.tick();
  EXPECT_EQ(h.changes.load(), 1) << "a snapshot loaded for another reason carries it already";
  set({task("t1", "running")}, done);
  // The last fingerprint is failed and the snapshot shows done, so running differs from both.
  h.tick();
  EXPECT_EQ(h.changes.load(), 2);
}

TEST(TaskWatcher, PollsEveryTwoSecondsAndNoMoreAfterStop) {
  watcherHarness h([] { return Result<std::vector<coreapi::TaskSnapshot>>(std::vector<coreapi::TaskSnapshot>{}); });
  ASSERT_TRUE(WaitUntil([&] { return h.clock.PendingTimers() == 1; }));
  // At 1999 of the 2000 ms the timer is still pending.
  h.clock.Advance(kTaskWatchInterval - 1ms);
  EXPECT_EQ(h.polls.load(), 0);
  h.clock.Advance(1ms);
  ASSERT_TRUE(WaitUntil([&] { return h.polls.load() == 1; }));
  ASSERT_TRUE(WaitUntil([&] { return h.clock.PendingTimers() == 1; }));
  h.stop.Cancel();
  h.worker.join();
  // The harness joins worker when destroyed, and joining a thread twice throws; an idle one takes
  // its place.
  h.worker = std::thread([] {});
  // The loop stops its timer on the way out, so ten more seconds, five intervals, start no poll.
  EXPECT_EQ(h.clock.PendingTimers(), 0u);
  h.clock.Advance(10s);
  EXPECT_EQ(h.polls.load(), 1);
}

}  // namespace
}  // namespace kyn::app
