#include "app/automation/scheduler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>

#include "app/automation/templates.h"
#include "base/files.h"
#include "base/mutex.h"
#include "base/testing/temp_dir.h"
#include "base/wait_until.h"
#include "i18n/i18n.h"

namespace kyn::app::automation {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A gate a job waits at until the test opens it.
class RunGate {
 public:
  void Wait() {
    MutexLock lk(mu_);
    ++waiting_;
    cv_.notify_all();
    lk.Wait(cv_, [&]() KYN_REQUIRES(mu_) { return open_; });
  }
  void Open() {
    MutexLock lk(mu_);
    open_ = true;
    cv_.notify_all();
  }
  int Waiting() {
    MutexLock lk(mu_);
    return waiting_;
  }

 private:
  Mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
  int waiting_ = 0;
};

class SchedulerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path = (dir / ".kyn" / "automation.json").string();
    AutomationServiceDeps d;
    d.storePath = path;
    d.clock = &clock;
    d.zone = zone;
    d.translate = [](std::string_view key) { return i18n::T(key, "zh"); };
    templates = std::make_unique<AutomationService>(std::move(d));
  }
  void TearDown() override { scheduler.reset(); }

  void makeScheduler() {
    AutomationSchedulerDeps d;
    d.clock = &clock;
    d.zone = zone;
    d.storePath = path;
    d.templates = [this] { return templates->allAutomationTemplatesReadOnly(); };
    d.selectWorkspace = [this](const std::string& ws) -> Status {
      record("select " + ws);
      if (ws == "/gone") return Fail("workspace does not exist");
      return Ok();
    };
    d.runTemplate = [this](const std::string& id, const Context&) -> Status {
      record("run " + id);
      if (gate) gate->Wait();
      return Ok();
    };
    scheduler = std::make_unique<AutomationScheduler>(std::move(d));
  }
  void record(std::string what) {
    MutexLock lk(mu);
    events.push_back(std::move(what));
  }
  std::vector<std::string> seen() {
    MutexLock lk(mu);
    return events;
  }
  size_t count() { return seen().size(); }
  void save(const std::string& title, const std::string& schedule, bool enabled, const std::string& ws = "") {
    AutomationSaveRequest r;
    r.title = title;
    r.prompt = "p";
    r.schedule = schedule;
    r.enabled = enabled;
    r.workspacePath = ws;
    ASSERT_TRUE(templates->SaveAutomationTemplate(r));
  }
  std::string idOf(const std::string& title) {
    for (const auto& c : templates->customTemplates())
      if (c.title == title) return c.id;
    return "";
  }

  cron::Zone zone = *cron::Zone::Load("America/New_York");
  ManualClock clock{*ParseRFC3339("2024-03-05T10:02:00-05:00")};
  kyn::testing::TempDir tmp;
  fs::path dir = tmp / "ws";
  std::string path;
  std::unique_ptr<AutomationService> templates;
  std::unique_ptr<AutomationScheduler> scheduler;
  std::shared_ptr<RunGate> gate;
  Mutex mu;
  std::vector<std::string> events KYN_GUARDED_BY(mu);
};

TEST_F(SchedulerTest, NothingScheduledWithoutStoreFile) {
  makeScheduler();
  scheduler->Start();
  EXPECT_TRUE(scheduler->ScheduledTemplateIDs().empty());
  EXPECT_EQ(clock.PendingTimers(), 0u);
}

TEST_F(SchedulerTest, JobsFireAtTheirTimesAfterSelectingTheWorkspace) {
  save("every5", "*/5 * * * *", true, "/ws/a");
  save("disabled", "* * * * *", false);
  save("manual", "", true);
  save("gone", "0 11 * * *", true, "/gone");
  makeScheduler();
  scheduler->Start();
  EXPECT_EQ(scheduler->ScheduledTemplateIDs(), (std::vector<std::string>{idOf("every5"), idOf("gone")}));

  clock.Advance(2min);  // 10:04
  EXPECT_EQ(count(), 0u);
  clock.Advance(1min);  // 10:05
  ASSERT_TRUE(WaitUntil([&] { return count() == 2; }));
  EXPECT_EQ(seen(), (std::vector<std::string>{"select /ws/a", "run " + idOf("every5")}));

  // On to 11:00, when both jobs run; the failed workspace switch does not stop the run.
  // Each step waits until the run before has returned, not only started: a template's run
  // does not start beside another, so a step taken while its thread is still finishing
  // would be skipped.
  for (size_t step = 0; step <= 10; ++step) {
    ASSERT_TRUE(WaitUntil([&] { return !scheduler->HasRunInFlight(idOf("every5")); }));
    clock.Advance(5min);  // 10:10, 10:15, ...
    ASSERT_TRUE(WaitUntil([&] { return count() == 4 + 2 * step + (step == 10 ? 2 : 0); })) << step;
  }
  auto all = seen();
  EXPECT_NE(std::find(all.begin(), all.end(), "select /gone"), all.end());
  EXPECT_NE(std::find(all.begin(), all.end(), "run " + idOf("gone")), all.end());
}

TEST_F(SchedulerTest, StoreFileChangeRebuildsTheTimetable) {
  makeScheduler();
  scheduler->Start();
  // Another program switches a preset on in the file.
  fs::create_directories(fs::path(path).parent_path());
  ASSERT_TRUE(WriteFileAtomic(path, R"({"templates":null,"presetEnabled":{"hourly-check":true}})"));
  EXPECT_FALSE(scheduler->MaybeReloadFromFile((dir / "other.json").string()));
  EXPECT_TRUE(scheduler->ScheduledTemplateIDs().empty());
  // Letter case, a doubled separator and a "." do not hide the store path.
  std::string variant = path;
  variant.replace(variant.find("/.kyn/"), 6, "//.KYN/./");
  ASSERT_TRUE(scheduler->MaybeReloadFromFile(" " + variant + " "));
  EXPECT_EQ(scheduler->ScheduledTemplateIDs(), std::vector<std::string>{"hourly-check"});
  clock.Advance(58min);  // 11:00
  ASSERT_TRUE(WaitUntil([&] { return count() == 1; }));
  EXPECT_EQ(seen()[0], "run hourly-check");

  // Switched off again: the next rebuild drops the job.
  ASSERT_TRUE(WriteFileAtomic(path, R"({"templates":null,"presetEnabled":{}})"));
  ASSERT_TRUE(scheduler->MaybeReloadFromFile(path));
  clock.Advance(2h);
  EXPECT_EQ(count(), 1u);
}

TEST_F(SchedulerTest, RebuildNeverWaitsButStopWaitsForRunningJobs) {
  save("slow", "* * * * *", true);
  gate = std::make_shared<RunGate>();
  makeScheduler();
  scheduler->Start();
  clock.Advance(1min);
  ASSERT_TRUE(WaitUntil([&] { return gate->Waiting() == 1; }));

  // A template change while the job runs returns at once.
  save("other", "", false);
  scheduler->Reload();

  auto stopped = std::async(std::launch::async, [&] { scheduler->Stop(); });
  EXPECT_EQ(stopped.wait_for(50ms), std::future_status::timeout);
  gate->Open();
  stopped.get();

  // Stopped: rebuilds do nothing and nothing fires.
  scheduler->Reload();
  EXPECT_TRUE(scheduler->ScheduledTemplateIDs().empty());
  clock.Advance(10min);
  EXPECT_EQ(count(), 1u);
}

// kyn-core not answering keeps a run in flight: the next activations of the same
// template are skipped until it returns, while other templates still run.
TEST_F(SchedulerTest, ATemplateRunsOneAtATime) {
  save("slow", "* * * * *", true);
  save("other", "*/2 * * * *", true);
  gate = std::make_shared<RunGate>();
  makeScheduler();
  scheduler->Start();
  clock.Advance(1min);  // 10:03: slow
  ASSERT_TRUE(WaitUntil([&] { return gate->Waiting() == 1; }));
  clock.Advance(1min);  // 10:04: slow again, other
  ASSERT_TRUE(WaitUntil([&] { return gate->Waiting() == 2; }));
  // A rebuild does not let a second run of the same template in either.
  scheduler->Reload();
  clock.Advance(1min);  // 10:05: slow
  gate->Open();
  ASSERT_TRUE(
      WaitUntil([&] { return !scheduler->HasRunInFlight(idOf("slow")) && !scheduler->HasRunInFlight(idOf("other")); }));
  clock.Advance(1min);  // 10:06: slow, other; both free again
  ASSERT_TRUE(WaitUntil([&] { return count() == 4; }));
  scheduler->Stop();  // joins every run that ever started
  auto all = seen();
  EXPECT_EQ(std::count(all.begin(), all.end(), "run " + idOf("slow")), 2) << ::testing::PrintToString(all);
  EXPECT_EQ(std::count(all.begin(), all.end(), "run " + idOf("other")), 2) << ::testing::PrintToString(all);
}

// A run that waits on kyn-core for its turn's end lets Stop return: Stop ends its wait.
TEST_F(SchedulerTest, StopEndsARunStillWaitingForItsTurn) {
  save("waits", "* * * * *", true);
  AutomationSchedulerDeps d;
  d.clock = &clock;
  d.zone = zone;
  d.storePath = path;
  d.templates = [this] { return templates->allAutomationTemplatesReadOnly(); };
  std::promise<void> started;
  d.runTemplate = [&](const std::string&, const Context& stop) -> Status {
    started.set_value();
    stop.Wait();
    return Ok();
  };
  scheduler = std::make_unique<AutomationScheduler>(std::move(d));
  scheduler->Start();
  clock.Advance(1min);
  started.get_future().get();
  scheduler->Stop();
  EXPECT_FALSE(scheduler->HasRunInFlight(idOf("waits")));
}

// A schedule edited by hand into one the editor refuses is not scheduled.
TEST_F(SchedulerTest, SchedulesThatCouldNotBeMeantAreNotScheduled) {
  fs::create_directories(fs::path(path).parent_path());
  ASSERT_TRUE(WriteFileAtomic(path, R"({"templates":[
    {"id":"a","title":"a","prompt":"p","schedule":"@every 0s","enabled":true},
    {"id":"b","title":"b","prompt":"p","schedule":"@every -5s","enabled":true},
    {"id":"c","title":"c","prompt":"p","schedule":"0 0 30 2 *","enabled":true},
    {"id":"d","title":"d","prompt":"p","schedule":"@every 1m","enabled":true}]})"));
  makeScheduler();
  scheduler->Start();
  EXPECT_EQ(scheduler->ScheduledTemplateIDs(), std::vector<std::string>{"d"});
}

TEST_F(SchedulerTest, AThrowingRunIsContained) {
  AutomationSchedulerDeps d;
  d.clock = &clock;
  d.runTemplate = [](const std::string&, const Context&) -> Status { throw std::runtime_error("boom"); };
  AutomationScheduler s(std::move(d));
  AutomationTemplateCard card;
  card.id = "x";
  EXPECT_NO_THROW(s.triggerAutomationTemplate(card));  // logged instead
}

}  // namespace
}  // namespace kyn::app::automation
