/*
 * Runs Driver against real child processes started from a temporary runtime folder, with the fake
 * driver program standing behind the "node" side of that runtime. A test sends "launch" to create
 * a task, then further actions whose names pick how the fake driver behaves. What happened is read
 * from four places: the reply or failure text, the task count in Status, whether the reported pid
 * still exists, and whether the task's output folder is still there. Checks on processes and
 * folders follow a call directly, without polling, so they also require the cleanup to be finished
 * when that call returns.
 */
#include "chromehost/driver.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "base/mutex.h"
#include "chromehost/test_runtime.h"

namespace kyn::chromehost {
namespace {

using namespace std::chrono_literals;
using testing::kTestTarget;
using testing::Runtime;

// The trailing "EOF" is the message of EndOfStream, wrapped by the text before it. A driver that
// exits and one that writes a line that is not JSON are both expected to end in this same failure.
const std::string kTaskEnded =
    "KYN_BROWSER_TASK_ENDED: Browser connection ended; the last action may have completed. Inspect the page before "
    "asking AI to launch again; do not replay automatically: EOF";

// Tests create the Driver as a local variable, so it is destroyed, and its processes stopped,
// before the fixture member rt goes away.
class DriverTest : public ::testing::Test {
 protected:
  DriverTest() : rt(KYN_FAKE_DRIVER_PATH) {}

  // The target is passed explicitly because an empty one falls back to PlatformTarget(), which
  // would not match the test target the runtime's manifest carries.
  std::unique_ptr<Driver> makeDriver(std::function<void(const Status&)> publish = {}) {
    return std::make_unique<Driver>(DriverConfig{rt.dir, std::move(publish), kTestTarget});
  }
  // The deadline field stays 0; the test that needs a time limit puts it on the Context instead.
  static Command cmd(std::string id, std::string session, std::string action, Json args = Json::object()) {
    return Command{std::move(id), std::move(session), std::move(action), std::move(args), 0};
  }
  // Turns either outcome into text, so a call that unexpectedly succeeds shows its JSON in the
  // failed comparison instead of reading an error that is not there.
  static std::string failure(const Result<Json>& r) { return r ? "ok: " + r->dump() : r.error().Message(); }
  // Signal 0 delivers nothing and only tests that the pid exists. An exited child that nobody has
  // waited for still exists in that sense, so a false result also shows the process was reaped.
  static bool alive(pid_t pid) { return ::kill(pid, 0) == 0; }

  Runtime rt;
};

// Comparing the whole text pins the key order and shows that zero and false members are written
// out, not dropped.
TEST(DriverStatus, WrittenWithEveryMemberInOrder) {
  struct Case {
    const char* name;
    Status status;
    const char* json;
  } cases[] = {
      {"nothing set", {}, R"({"available":false,"tasks":0,"generation":0,"enabled":false,"connected":false,"tabs":0})"},
      {"every member",
       {true, 2, -3, true, true, 4},
       R"({"available":true,"tasks":2,"generation":-3,"enabled":true,"connected":true,"tabs":4})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DumpJson(Json(c.status)), c.json);
  }
}

// The fake driver's launch reply reports its own arguments, environment and working folder, which
// lets the test see the process from the inside.
TEST_F(DriverTest, LaunchStartsADriverWithItsTaskFolderAndAMinimalEnvironment) {
  ::setenv("KYN_TEST_SECRET", "token-value", 1);
  auto d = makeDriver();
  const std::string longName(50, 'n');
  auto r = d->Execute(
      Context::Background(),
      cmd("r1", "task-a", "launch",
          {{"task_name", longName + "ü"}, {"target_url", "https://example.test/"}, {"__kyn_profile", "chrome-tabs"}}));
  ::unsetenv("KYN_TEST_SECRET");
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ((*r)["session"], "task-a");
  // The name sent is 50 letters plus "ü", 51 runes. The process argument is cut to
  // kMaxTaskNameRunes, 40, while the copy inside the command's args stays whole, as the line check
  // below shows.
  EXPECT_EQ((*r)["task_name"], std::string(40, 'n'));
  EXPECT_EQ((*r)["target_url"], "https://example.test/");
  EXPECT_EQ((*r)["cwd"], rt.dir);
  EXPECT_TRUE((*r)["has_path"].get<bool>());
  // The variable was set in this process during the launch, so a driver that inherited the full
  // environment would send "token-value" back here.
  EXPECT_EQ((*r)["leaked_secret"], "");
  const std::string outDir = (*r)["output_dir"];
  EXPECT_TRUE(std::filesystem::path(outDir).filename().string().starts_with("kyn-browser-task-"));
  EXPECT_TRUE((*r)["output_dir_exists"].get<bool>());
  // The line as the driver read it: keys in order, arguments untouched, no deadline.
  EXPECT_EQ((*r)["line"].dump(),
            R"({"request_id":"r1","session":"task-a","action":"launch","args":{"task_name":")" + longName +
                R"(ü","target_url":"https://example.test/","__kyn_profile":"chrome-tabs"},"deadline_unix_ms":0})");

  auto s = d->Status();
  EXPECT_TRUE(s.available);
  EXPECT_EQ(s.tasks, 1);
  EXPECT_TRUE(s.enabled);
  EXPECT_TRUE(s.connected);

  // For an action it does not know, the fake driver returns the args as its result, so equality
  // shows both directions pass the data through unchanged.
  auto echo = d->Execute(Context::Background(), cmd("r2", "task-a", "navigate", {{"url", "https://a.test"}}));
  ASSERT_TRUE(echo) << echo.error().Message();
  EXPECT_EQ(*echo, (Json{{"url", "https://a.test"}}));

  const pid_t pid = (*r)["pid"];
  // Release has to stop and reap the process and delete the output folder before returning, since
  // the next lines look at both at once.
  d->Release("task-a");
  EXPECT_FALSE(alive(pid));
  EXPECT_FALSE(std::filesystem::exists(outDir));
  EXPECT_EQ(d->Status().tasks, 0);
}

TEST_F(DriverTest, RefusesCommandsWithoutATaskBindingOrALaunch) {
  auto d = makeDriver();
  // Blanks the request id, the session and the action in turn; one empty field is enough for the
  // refusal.
  for (const auto& c : {cmd("", "t", "launch"), cmd("r", "", "launch"), cmd("r", "t", "")}) {
    EXPECT_EQ(failure(d->Execute(Context::Background(), c)), "Agent browser task binding required");
  }
  // The command is complete, but no driver exists for "t", and only a launch may start one.
  EXPECT_EQ(failure(d->Execute(Context::Background(), cmd("r1", "t", "navigate"))),
            "Browser task is not connected; ask AI to explicitly launch a new task");
  Context ended = Context::Background().WithCancel();
  ended.Cancel();
  // The context is cancelled before the call, so even a valid launch is refused and leaves no task
  // behind.
  EXPECT_EQ(failure(d->Execute(ended, cmd("r2", "t", "launch"))), "context canceled");
  EXPECT_EQ(d->Status().tasks, 0);
}

// Both failures are ordinary replies with ok set to false; what differs is whether the driver has
// already answered a first command successfully. After the failed launch the name "t" is free, so
// r2 can launch it again.
TEST_F(DriverTest, AFailedFirstCommandEndsTheTaskAndALaterFailureKeepsIt) {
  auto d = makeDriver();
  EXPECT_EQ(failure(d->Execute(Context::Background(), cmd("r1", "t", "launch", {{"fail", "no chrome window"}}))),
            "no chrome window");
  EXPECT_EQ(d->Status().tasks, 0);

  ASSERT_TRUE(d->Execute(Context::Background(), cmd("r2", "t", "launch")));
  EXPECT_EQ(failure(d->Execute(Context::Background(), cmd("r3", "t", "fail", {{"message", "element not found"}}))),
            "element not found");
  EXPECT_EQ(d->Status().tasks, 1);
  EXPECT_TRUE(d->Execute(Context::Background(), cmd("r4", "t", "snapshot")));
}

// Each round breaks the driver differently: a reply under another request id, a line that is not
// JSON, and a process exit. All must remove the task, its process and its folder. The rounds share
// the name "t", so a task left over from one round would disturb the next, and the ids include the
// action to stay distinct.
TEST_F(DriverTest, ADriverThatLiesStopsTalkingOrDiesLosesItsTask) {
  struct Case {
    std::string action;
    std::string want;
  } cases[] = {
      {"mismatch", "browser response identity mismatch: EOF"},
      {"garbage", kTaskEnded},
      {"exit", kTaskEnded},
  };
  auto d = makeDriver();
  for (const auto& c : cases) {
    auto launched = d->Execute(Context::Background(), cmd("l-" + c.action, "t", "launch"));
    ASSERT_TRUE(launched) << c.action;
    const pid_t pid = (*launched)["pid"];
    const std::string outDir = (*launched)["output_dir"];
    EXPECT_EQ(failure(d->Execute(Context::Background(), cmd("r-" + c.action, "t", c.action))), c.want) << c.action;
    EXPECT_EQ(d->Status().tasks, 0) << c.action;
    EXPECT_FALSE(alive(pid)) << c.action;
    EXPECT_FALSE(std::filesystem::exists(outDir)) << c.action;
    EXPECT_EQ(failure(d->Execute(Context::Background(), cmd("n-" + c.action, "t", "navigate"))),
              "Browser task is not connected; ask AI to explicitly launch a new task");
  }
}

TEST_F(DriverTest, ACommandPastItsDeadlineKillsTheDriver) {
  auto d = makeDriver();
  auto launched = d->Execute(Context::Background(), cmd("r1", "t", "launch"));
  ASSERT_TRUE(launched);
  const pid_t pid = (*launched)["pid"];
  const auto start = std::chrono::steady_clock::now();
  // The driver would sleep 20 seconds but the context allows 200 ms. The 5 second bound below
  // leaves room for a slow machine while still proving that the call did not wait for the sleep.
  auto r = d->Execute(Context::Background().WithTimeout(200ms), cmd("r2", "t", "sleep", {{"ms", 20000}}));
  EXPECT_EQ(failure(r), "Browser action cancelled or timed out; result unknown, do not replay");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_FALSE(alive(pid));
  EXPECT_EQ(d->Status().tasks, 0);
}

// Tasks t0 to t3 fill kMaxWorkers, so t5 is refused and the count stays at 4. Releasing t2 frees
// one place, which the second launch of t5 takes.
TEST_F(DriverTest, AFifthTaskIsRefusedUntilOneIsReleased) {
  auto d = makeDriver();
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(d->Execute(Context::Background(), cmd("r" + std::to_string(i), "t" + std::to_string(i), "launch")));
  }
  EXPECT_EQ(failure(d->Execute(Context::Background(), cmd("r5", "t5", "launch"))),
            "KYN_BROWSER_TASK_LIMIT: Close an unused AI browser task before starting another");
  EXPECT_EQ(d->Status().tasks, 4);
  d->Release("t2");
  EXPECT_TRUE(d->Execute(Context::Background(), cmd("r6", "t5", "launch")));
  EXPECT_EQ(d->Status().tasks, 4);
}

// An answer alone does not free a request id: r2 is refused the second time although its first run
// succeeded. CompleteRequest is what clears it, and after that ReleaseRequest for r2 has no
// effect. The launch id r1 was never completed, so releasing it ends the task.
TEST_F(DriverTest, ARequestIdStaysClaimedUntilCompletedAndOnlyAPendingOneReleasesItsTask) {
  auto d = makeDriver();
  ASSERT_TRUE(d->Execute(Context::Background(), cmd("r1", "t", "launch")));
  ASSERT_TRUE(d->Execute(Context::Background(), cmd("r2", "t", "snapshot")));
  EXPECT_EQ(failure(d->Execute(Context::Background(), cmd("r2", "t", "snapshot"))),
            "Duplicate browser request; result unknown, do not replay");
  d->CompleteRequest("t", "r2");
  d->ReleaseRequest("t", "r2");  // answered already: the task stays
  EXPECT_EQ(d->Status().tasks, 1);
  d->ReleaseRequest("t", "r1");  // still pending
  EXPECT_EQ(d->Status().tasks, 0);
}

TEST_F(DriverTest, OversizedCommandsAreRefusedBeforeTheDriverSeesThem) {
  auto d = makeDriver();
  ASSERT_TRUE(d->Execute(Context::Background(), cmd("r1", "t", "launch")));
  // The text alone is 1,048,576 bytes, exactly kMaxCommandBytes, so the JSON around it pushes the
  // line over the limit. The refusal costs only this command, as r3 shows.
  EXPECT_EQ(failure(d->Execute(Context::Background(), cmd("r2", "t", "type", {{"text", std::string(1 << 20, 'x')}}))),
            "Browser command exceeds the local transport limit");
  EXPECT_EQ(d->Status().tasks, 1);
  EXPECT_TRUE(d->Execute(Context::Background(), cmd("r3", "t", "snapshot")));
}

TEST_F(DriverTest, ABrokenRuntimeStartsNoDriver) {
  {
    // Built directly because makeDriver would fill in the fixture's folder, and an empty directory
    // is the case under test.
    auto d = std::make_unique<Driver>(DriverConfig{"", {}, kTestTarget});
    EXPECT_EQ(failure(d->Execute(Context::Background(), cmd("r1", "t", "launch"))),
              "KYN browser components are not installed; prepare the browser-control runtime");
    EXPECT_FALSE(d->Status().available);
  }
  // The manifest does not name this file, so the full inventory check refuses the launch while the
  // quick presence check still passes.
  rt.write("stray.bin", "x");
  auto d = makeDriver();
  EXPECT_EQ(failure(d->Execute(Context::Background(), cmd("r1", "t", "launch"))),
            "KYN browser components failed verification; repair or update KYN: browser runtime contains an unlisted "
            "component: stray.bin");
  EXPECT_TRUE(d->Status().available);  // present, only damaged
  EXPECT_EQ(d->Status().tasks, 0);
}

TEST_F(DriverTest, DisableStopsEveryTaskAndPublishes) {
  // Both variables are declared before the Driver and so outlive it, which keeps the callback's
  // references valid during its shutdown. The lock taken at the end is declared after the Driver,
  // so it is let go before the destructor runs.
  Mutex mu;
  std::vector<int> published;
  auto d = makeDriver([&](const Status& s) {
    MutexLock lk(mu);
    published.push_back(s.tasks);
  });
  std::vector<pid_t> pids;
  for (int i = 0; i < 3; ++i) {
    auto r = d->Execute(Context::Background(), cmd("r" + std::to_string(i), "t" + std::to_string(i), "launch"));
    ASSERT_TRUE(r);
    pids.push_back((*r)["pid"]);
  }
  auto s = d->Disable();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->tasks, 0);
  EXPECT_FALSE(s->enabled);
  for (pid_t pid : pids) EXPECT_FALSE(alive(pid));
  MutexLock lk(mu);
  ASSERT_FALSE(published.empty());
  EXPECT_EQ(published.back(), 0);
  // Searches for a 3 at any position, because the test does not fix how many times the status is
  // published on the way up and down.
  EXPECT_NE(std::find(published.begin(), published.end(), 3), published.end());
}

TEST_F(DriverTest, TasksRunInParallelAndOneTaskRunsOneCommandAtATime) {
  auto d = makeDriver();
  ASSERT_TRUE(d->Execute(Context::Background(), cmd("a0", "a", "launch")));
  ASSERT_TRUE(d->Execute(Context::Background(), cmd("b0", "b", "launch")));
  const auto start = std::chrono::steady_clock::now();
  Mutex mu;
  std::map<std::string, std::chrono::steady_clock::duration> finished;
  {
    // Leaving this block destroys the vector, which joins the threads, so the map can be read
    // below without the lock.
    std::vector<std::jthread> runs;
    for (const auto& [id, task] :
         std::vector<std::pair<std::string, std::string>>{{"a1", "a"}, {"a2", "a"}, {"b1", "b"}}) {
      // The id and task are captured by copy since the pairs they come from die with the loop,
      // possibly before a thread gets to use them.
      runs.emplace_back([&, id, task] {
        auto r = d->Execute(Context::Background(), cmd(id, task, "sleep", {{"ms", 400}}));
        MutexLock lk(mu);
        // A failed run counts as one hour, so a failed b1 cannot pass for one that finished ahead
        // of task a.
        finished[id] = r ? std::chrono::steady_clock::now() - start : std::chrono::hours(1);
      });
    }
  }
  const auto lastA = std::max(finished["a1"], finished["a2"]);
  // Two sleeps of 400 ms in the same task add up to at least 800 ms only if they do not overlap.
  EXPECT_GE(lastA, 800ms);           // the second command of task a waited for the first
  EXPECT_LT(finished["b1"], lastA);  // task b did not wait for task a
}

}  // namespace
}  // namespace kyn::chromehost
