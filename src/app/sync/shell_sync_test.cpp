/*
 * Tests the debouncer, the queue's limit and the naming of runtime events. The harness runs the
 * debouncer on a real thread but with a manual clock, so time moves only when a test calls
 * Advance. Each trigger must be seen to arm its timer before the clock moves, otherwise the window
 * would start at a later time than the test assumes. Emissions are collected under a mutex and
 * awaited by count. The runtime event tests use a captured log instead.
 */
#include "app/sync/shell_sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "adapter/event.h"
#include "app/bridge_service_test_support.h"
#include "base/mutex.h"
#include "base/wait_until.h"

namespace kyn::app {
namespace {

using namespace std::chrono_literals;

// Counts the timers armed, so a test knows the debouncer has taken a trigger.
class ArmCountingClock : public ManualClock {
 public:
  // The count goes up only after the timer is set, so a test that sees it rise can advance the
  // clock and be sure the timer is there to fire.
  Timer AfterFunc(std::chrono::nanoseconds d, std::function<void()> fn) override {
    Timer t = ManualClock::AfterFunc(d, std::move(fn));
    ++arms;
    return t;
  }
  std::atomic<int> arms{0};
};

struct emission {
  std::string session;
  std::string source;
  bool operator==(const emission&) const = default;
};

// A debouncer on its own thread with a manual clock, recording what it emits.
struct debouncerHarness {
  debouncerHarness() {
    queue = newShellSyncQueue();
    ShellSyncDebouncerDeps deps;
    deps.clock = &clock;
    deps.stop = stop;
    deps.runningSessions = [this] {
      MutexLock lk(mu);
      return running;
    };
    deps.emit = [this](const std::string& id, const std::string& source) {
      MutexLock lk(mu);
      emitted.push_back({id, source});
    };
    // Started in the constructor's body, when the members declared after worker are built too.
    worker = std::thread([this, deps] { runShellSyncDebouncer(queue, deps); });
  }
  // The debouncer waits on the queue until the stop, so cancelling comes first; the join must end
  // before the members it uses are destroyed.
  ~debouncerHarness() {
    stop.Cancel();
    worker.join();
  }

  // Offers a trigger and waits until the debouncer has restarted its window for it.
  void trigger(const std::string& source) {
    // Read before the offer, because the debouncer may take the trigger and arm its timer before
    // the next line runs.
    int before = clock.arms.load();
    ASSERT_TRUE(offerShellSyncSource(queue, source));
    ASSERT_TRUE(WaitUntil([&] { return clock.arms.load() > before; }));
  }
  // Returns the whole list so far, which may hold more than n entries, or fewer after a failed
  // wait.
  std::vector<emission> waitEmitted(size_t n) {
    EXPECT_TRUE(WaitUntil([&] {
      MutexLock lk(mu);
      return emitted.size() >= n;
    })) << "waiting for "
        << n << " emissions";
    MutexLock lk(mu);
    return emitted;
  }

  ArmCountingClock clock;
  Context stop = Context::Background().WithCancel();
  ShellSyncQueue queue;
  std::thread worker;
  Mutex mu;
  std::vector<std::string> running;
  std::vector<emission> emitted;
};

// The triggers come at 0, 50 and 100 ms, so the window closes at 300 ms: it is still open at 299.
// Two of the three names are equal and count once, and the two left make a batch.
TEST(ShellSyncDebouncer, ThreeEventsWithinAHundredMillisecondsGiveOneBatchTwoHundredAfterTheLast) {
  debouncerHarness h;
  h.trigger("event.runtime.state.turn.started");
  h.clock.Advance(50ms);
  h.trigger("event.runtime.state.item.completed");
  h.clock.Advance(50ms);
  h.trigger("event.runtime.state.turn.started");
  h.clock.Advance(199ms);
  // Exactly one timer also shows that the two earlier ones were stopped.
  EXPECT_EQ(h.clock.PendingTimers(), 1u) << "the window closed before 200 ms of quiet";
  h.clock.Advance(1ms);
  EXPECT_EQ(h.waitEmitted(1), (std::vector<emission>{{"", "event.state.batch"}}));
  EXPECT_EQ(h.clock.PendingTimers(), 0u);
}

TEST(ShellSyncDebouncer, OneSourceKeepsItsNameAndABlankOneIsTheStateSource) {
  debouncerHarness h;
  h.trigger("  event.filesystem ");
  h.clock.Advance(200ms);
  h.waitEmitted(1);
  h.trigger("   ");
  h.clock.Advance(200ms);
  EXPECT_EQ(h.waitEmitted(2), (std::vector<emission>{{"", "event.filesystem"}, {"", "event.state"}}));
}

// The throttle compares emission times, and the second window closes 200 ms after its event. So
// 299 ms gives 299 + 200 = 499, which is dropped, while 300 ms gives 500, which is emitted.
TEST(ShellSyncDebouncer, BrowserStateWithinHalfASecondOfItsLastEmissionIsDropped) {
  struct tc {
    std::chrono::milliseconds after;  // from the first emission to the second event
    bool emitted;
  };
  for (const tc& c : {tc{100ms, false}, tc{299ms, false}, tc{300ms, true}, tc{400ms, true}}) {
    debouncerHarness h;
    h.trigger(kSourceBrowserState);
    h.clock.Advance(200ms);
    h.waitEmitted(1);
    h.clock.Advance(c.after);
    h.trigger(kSourceBrowserState);
    h.clock.Advance(200ms);
    // Taken after the browser-state window: it shows whether that window emitted.
    h.trigger("event.filesystem");
    h.clock.Advance(200ms);
    // A dropped update cannot be waited for, so the count includes the later filesystem emission,
    // which proves the window before it was handled.
    auto got = h.waitEmitted(c.emitted ? 3 : 2);
    std::vector<emission> want{{"", kSourceBrowserState}};
    if (c.emitted) want.push_back({"", kSourceBrowserState});
    want.push_back({"", "event.filesystem"});
    EXPECT_EQ(got, want) << c.after.count() << " ms";
  }
}

// The second window closes 200 ms after the first emission, well inside the 500 ms throttle. With
// the browser name removed one source is left, so it keeps its own name and is not called a batch.
TEST(ShellSyncDebouncer, AThrottledBrowserStateLeavesTheOtherSourceOfItsWindow) {
  debouncerHarness h;
  h.trigger(kSourceBrowserState);
  h.clock.Advance(200ms);
  h.waitEmitted(1);
  h.trigger(kSourceBrowserState);
  h.trigger("event.runtime.state.turn.completed");
  h.clock.Advance(200ms);
  EXPECT_EQ(h.waitEmitted(2).back().source, "event.runtime.state.turn.completed");
}

TEST(ShellSyncDebouncer, EachRunningSessionGetsItsOwnUpdateWithTheSameSource) {
  debouncerHarness h;
  {
    // The worker reads running under the same lock when the window closes, so the ids must be set
    // before the clock advances.
    MutexLock lk(h.mu);
    h.running = {"s1", "s2"};
  }
  h.trigger("event.runtime.state.turn.started");
  h.clock.Advance(200ms);
  EXPECT_EQ(h.waitEmitted(2), (std::vector<emission>{{"s1", "event.runtime.state.turn.started"},
                                                     {"s2", "event.runtime.state.turn.started"}}));
}

// The stop context here is never cancelled, so only closing the queue can end the thread and let
// the join return.
TEST(ShellSyncDebouncer, EndsWhenItsQueueCloses) {
  auto queue = newShellSyncQueue();
  ManualClock clock;
  ShellSyncDebouncerDeps deps;
  deps.clock = &clock;
  deps.stop = Context::Background();
  deps.emit = [](const std::string&, const std::string&) { FAIL() << "nothing was pending"; };
  std::thread worker([&] { runShellSyncDebouncer(queue, deps); });
  queue->Close();
  worker.join();
  EXPECT_FALSE(offerShellSyncSource(queue, "event.filesystem"));
}

// No debouncer empties this queue, so of 100 offers the first 64 are taken and the other 36 return
// false at once.
TEST(ShellSyncQueue, ProducersNeverWaitAndAFullQueueDropsTheName) {
  auto queue = newShellSyncQueue();
  size_t taken = 0;
  for (int i = 0; i < 100; ++i) taken += offerShellSyncSource(queue, "event.filesystem") ? 1 : 0;
  EXPECT_EQ(taken, kShellSyncQueueSize);
}

TEST(ShellSyncBatchSource, NamesTheBatchBySize) {
  EXPECT_EQ(shellSyncBatchSource({}), "event.state");
  EXPECT_EQ(shellSyncBatchSource({"event.filesystem"}), "event.filesystem");
  EXPECT_EQ(shellSyncBatchSource({"a", "b"}), "event.state.batch");
}

class RuntimeEventSourceTest : public app::testing::AppEnvTest {
 protected:
  void SetUp() override {
    AppEnvTest::SetUp();
    logs = std::make_shared<app::testing::LogCapture>();
    log::SetSink(logs);
  }
  std::shared_ptr<app::testing::LogCapture> logs;
};

// The type wins when it is not blank, and it is trimmed first. When both are blank the plain
// source name is returned without a trailing dot.
TEST_F(RuntimeEventSourceTest, KindComesFromTheTypeElseTheEventType) {
  struct tc {
    std::string type, eventType, want;
  };
  for (const auto& c : std::vector<tc>{{"", "approval.required", "event.runtime.state.approval.required"},
                                       {" TextDelta ", "turn.item_delta", "event.runtime.state.TextDelta"},
                                       {"", "  ", "event.runtime.state"}}) {
    adapter::Event ev;
    ev.Type = c.type;
    ev.EventType = c.eventType;
    EXPECT_EQ(runtimeEventShellSource(ev), c.want) << c.type << "/" << c.eventType;
  }
}

// The first event has an empty payload object, so its data is logged; the second has a payload of
// its own. The completed turn is no error kind, which leaves two records.
TEST_F(RuntimeEventSourceTest, ErrorKindsAreLoggedWithTheirPayloadOrElseTheirData) {
  adapter::Event failed;
  failed.EventType = "request.failed";
  failed.SessionID = " s1 ";
  failed.Message = "boom";
  failed.Payload = Json::object();
  failed.Data = Json{{"code", 7}};
  EXPECT_EQ(runtimeEventShellSource(failed), "event.runtime.state.request.failed");

  adapter::Event error;
  error.Type = "Error";
  error.Payload = Json{{"why", "x"}};
  runtimeEventShellSource(error);

  adapter::Event completed;
  completed.EventType = "turn.completed";
  completed.Payload = Json{{"why", "x"}};
  runtimeEventShellSource(completed);

  auto records = logs->Records("bridge.runtime_state_sync.error_event");
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]["topic"], "request.failed");
  EXPECT_EQ(records[0]["session_id"], "s1");
  EXPECT_EQ(records[0]["message"], "boom");
  EXPECT_EQ(records[0]["payload"], R"({"code":7})");
  EXPECT_EQ(records[1]["topic"], "Error");
  EXPECT_EQ(records[1]["payload"], R"({"why":"x"})");
}

}  // namespace
}  // namespace kyn::app
