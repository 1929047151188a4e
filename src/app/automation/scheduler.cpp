/*
 * Runs enabled templates at their scheduled times, each run on a thread of its own. A reload
 * builds a new generation of jobs and puts it in place of the old one; when a timer comes due,
 * fire starts trigger on a thread and arms the job's next time. Threads and in-flight ids live in
 * core rather than in a generation, so they survive a reload. Where both locks are needed,
 * schedulerMu_ is taken before core's mu.
 */
#include "app/automation/scheduler.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <filesystem>
#include <list>
#include <set>
#include <thread>

#include "app/core/path_text.h"
#include "base/log.h"
#include "base/mutex.h"
#include "base/text.h"

namespace kyn::app::automation {

// One timetable. Its jobs are all added before the first timer is armed and the vector is not
// resized afterwards, so the index a callback carries stays valid.
struct AutomationScheduler::generation {
  struct job {
    AutomationTemplateCard card;
    cron::Schedule schedule;
    Timer timer;
  };
  std::vector<job> jobs;  // timers guarded by core::mu
  bool stopped = false;   // guarded by core::mu
};

struct AutomationScheduler::core {
  Clock* clock;
  std::function<Status(const std::string&)> selectWorkspace;
  std::function<Status(const std::string&, const Context&)> runTemplate;
  // Done once the scheduler stops, so a run waiting on kyn-core lets Stop return.
  Context stop KYN_GUARDED_BY(mu) = Context::Background().WithCancel();

  Mutex mu;  // held briefly: timers, the stopped flags and the job threads
  struct run {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::list<run> runs KYN_GUARDED_BY(mu);
  // Templates whose run has not returned yet, across rebuilds: while kyn-core does not
  // answer, a frequent schedule would otherwise pile up runs and conversations.
  std::set<std::string> inFlight KYN_GUARDED_BY(mu);

  // Finished job threads are joined, so their memory goes back.
  std::list<run> takeFinishedLocked() KYN_REQUIRES(mu) {
    // Runs are moved out instead of erased because destroying a jthread joins it; the caller lets
    // the list go after releasing mu. it++ steps past the node before splice moves it.
    std::list<run> finished;
    for (auto it = runs.begin(); it != runs.end();)
      if (it->done->load())
        finished.splice(finished.end(), runs, it++);
      else
        ++it;
    return finished;
  }

  void trigger(const AutomationTemplateCard& card, const Context& stopped) {
    // An exception leaving a thread's function would end the process, so everything thrown is
    // logged here. A failed workspace switch is only logged too, and the template still runs.
    try {
      log::Info("bridge.automation.trigger",
                {{"template", card.id}, {"title", card.title}, {"schedule", card.schedule}});
      std::string workspace = trimSpace(card.workspacePath);
      if (!workspace.empty() && selectWorkspace)
        if (auto st = selectWorkspace(workspace); !st)
          log::Warn("bridge.automation.trigger_workspace_switch_failed",
                    {{"workspace", workspace}, {"error", st.error().Message()}});
      Status ran = runTemplate ? runTemplate(card.id, stopped) : Fail("automation runner is not available");
      if (!ran)
        log::Warn("bridge.automation.trigger_failed", {{"template", card.id}, {"error", ran.error().Message()}});
    } catch (const std::exception& e) {
      log::Error("bridge.automation.trigger_panic", {{"template", card.id}, {"panic", e.what()}});
    } catch (...) {
      log::Error("bridge.automation.trigger_panic", {{"template", card.id}, {"panic", "unknown failure"}});
    }
  }

  // mu held.
  void arm(const std::shared_ptr<core>& self, const std::shared_ptr<generation>& gen, size_t index, Time after) {
    auto& job = gen->jobs[index];
    Time next = job.schedule.Next(after);
    // The job stays in the timetable without a timer.
    if (next.IsZero()) return;  // never fires
    // A time that has already passed gives a delay of zero, not a negative one.
    auto delay = std::max(next.Sub(clock->Now()), std::chrono::nanoseconds(0));
    // Held weakly so that a replaced timetable can be freed while a callback is still pending;
    // fire then finds nothing to lock and returns.
    std::weak_ptr<generation> weak = gen;
    job.timer = clock->AfterFunc(delay, [self, weak, index, next] { self->fire(self, weak, index, next); });
  }

  void fire(const std::shared_ptr<core>& self, const std::weak_ptr<generation>& weak, size_t index, Time due) {
    auto gen = weak.lock();
    if (!gen) return;
    // Declared before the lock, so it is destroyed after the unlock and the joins happen without
    // mu.
    std::list<run> finished;
    MutexLock lk(mu);
    // Stopping a timer may come too late for a callback that has already begun; this flag, read
    // under mu, catches that one.
    if (gen->stopped) return;
    finished = takeFinishedLocked();
    const AutomationTemplateCard& card = gen->jobs[index].card;
    // insert reports false when the id is already present, which means the previous run has not
    // returned. The job is armed again either way, so a skipped activation does not end the
    // schedule.
    if (inFlight.insert(card.id).second) {
      auto done = std::make_shared<std::atomic<bool>>(false);
      // The card and the stop context are copied, since the generation may be replaced and the
      // context renewed while the thread runs.
      runs.push_back({std::jthread([self, card, done, stopped = stop] {
                        self->trigger(card, stopped);
                        {
                          MutexLock lk(self->mu);
                          self->inFlight.erase(card.id);
                        }
                        // Set last, after mu is released, so joining a run marked done never waits
                        // for a lock.
                        done->store(true);
                      }),
                      done});
    } else {
      log::Info("bridge.automation.trigger_skipped", {{"template", card.id}, {"reason", "previous run in flight"}});
    }
    // From the due time, not the clock alone: a timer that fires a little early must not repeat it.
    arm(self, gen, index, std::max(clock->Now(), due));
  }
};

AutomationScheduler::AutomationScheduler(AutomationSchedulerDeps deps) : deps_(std::move(deps)) {
  core_ = std::make_shared<core>();
  core_->clock = deps_.clock ? deps_.clock : &Clock::Real();
  core_->selectWorkspace = deps_.selectWorkspace;
  core_->runTemplate = deps_.runTemplate;
}

AutomationScheduler::~AutomationScheduler() {
  Stop();
}

void AutomationScheduler::Start() {
  MutexLock lk(schedulerMu_);
  if (current_) return;
  // An empty generation marks the scheduler as started; reloadLocked returns early without one and
  // needs an old timetable to stop.
  current_ = std::make_shared<generation>();
  {
    MutexLock jl(core_->mu);
    // After a Stop the context stays cancelled. Without a new one, runs after a restart would be
    // told to stop at once.
    if (core_->stop.Done()) core_->stop = Context::Background().WithCancel();
  }
  reloadLocked();
}

void AutomationScheduler::Reload() {
  MutexLock lk(schedulerMu_);
  reloadLocked();
}

void AutomationScheduler::reloadLocked() {
  if (!current_) return;  // before start or after stop
  auto next = std::make_shared<generation>();
  // The templates are read and parsed before mu is taken, so timers and finishing jobs are not
  // held up by it.
  auto templates = deps_.templates ? deps_.templates() : std::vector<AutomationTemplateCard>{};
  for (const auto& card : templates) {
    std::string schedule = trimSpace(card.schedule);
    if (!card.enabled || schedule.empty()) continue;
    auto parsed = cron::Parse(card.schedule, deps_.zone);
    if (!parsed) {
      log::Warn("bridge.automation.schedule_add_failed",
                {{"template", card.id}, {"schedule", card.schedule}, {"error", parsed.error().Message()}});
      // A bad schedule drops only its own card; the rest are still scheduled.
      continue;
    }
    next->jobs.push_back({card, *parsed, Timer()});
  }
  std::list<core::run> finished;
  MutexLock lk(core_->mu);
  finished = core_->takeFinishedLocked();
  Time now = core_->clock->Now();
  for (size_t i = 0; i < next->jobs.size(); ++i) core_->arm(core_, next, i, now);
  // The old timetable stops without waiting: its running jobs finish on their own.
  current_->stopped = true;
  for (auto& job : current_->jobs) job.timer.Stop();
  current_ = std::move(next);
}

void AutomationScheduler::Stop() {
  MutexLock lk(schedulerMu_);
  if (!current_) return;
  // The runs are swapped out under mu and joined without it, because each job needs mu to clear
  // its in-flight id before it ends. A callback that got mu first has its run in this list, and a
  // later one sees stopped, so no run escapes the join.
  std::list<core::run> running;
  {
    MutexLock jl(core_->mu);
    current_->stopped = true;
    for (auto& job : current_->jobs) job.timer.Stop();
    // Must come before the joins, or a run waiting for its turn to end could block them.
    core_->stop.Cancel();
    running.swap(core_->runs);
  }
  current_.reset();
  for (auto& r : running) r.thread.join();
}

bool AutomationScheduler::MaybeReloadFromFile(const std::string& path) {
  // Brings both paths to one form: " /ws//.KYN/./automation.json " becomes
  // "/ws/.kyn/automation.json". This works on the text alone, so the file need not exist.
  auto normal = [](const std::string& p) {
    std::string s = std::filesystem::path(trimSpace(p)).lexically_normal().string();
    if (s.size() > 1 && s.back() == '/') s.pop_back();
    s = AsciiLower(s);
    return s;
  };
  if (trimSpace(path).empty() || normal(path) != normal(deps_.storePath)) return false;
  Reload();
  log::Info("bridge.automation.store_changed_reload", {{"path", path}});
  return true;
}

std::vector<std::string> AutomationScheduler::ScheduledTemplateIDs() const {
  MutexLock lk(schedulerMu_);
  std::vector<std::string> ids;
  if (current_)
    for (const auto& job : current_->jobs) ids.push_back(job.card.id);
  return ids;
}

bool AutomationScheduler::HasRunInFlight(const std::string& templateID) const {
  MutexLock lk(core_->mu);
  return core_->inFlight.contains(templateID);
}

void AutomationScheduler::triggerAutomationTemplate(const AutomationTemplateCard& card) {
  // Copied under mu because Start may replace the context. The run then happens on the caller's
  // thread and is not entered in inFlight, so HasRunInFlight does not report it.
  Context stopped = [&] {
    MutexLock lk(core_->mu);
    return core_->stop;
  }();
  core_->trigger(card, stopped);
}

}  // namespace kyn::app::automation
