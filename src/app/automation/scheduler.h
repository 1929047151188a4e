#pragma once
// Runs switched-on templates at their cron times. Every change of the templates
// rebuilds the timetable by replacing it; a job selects its template's workspace and
// runs the template by id, so the prompt sent is the one stored at that moment. A
// template's run does not start while its previous run has not returned.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/automation/records.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/mutex.h"
#include "cron/cron.h"

namespace kyn::app::automation {

struct AutomationSchedulerDeps {
  Clock* clock = nullptr;  // null: the real clock
  cron::Zone zone = cron::Zone::Local();
  std::string storePath;  // a change of this file rebuilds
  std::function<std::vector<AutomationTemplateCard>()> templates;
  std::function<Status(const std::string& workspace)> selectWorkspace;
  // Returns once the run has ended, or soon after `stop` is done (the scheduler stops).
  std::function<Status(const std::string& templateID, const Context& stop)> runTemplate;
};

class AutomationScheduler {
 public:
  explicit AutomationScheduler(AutomationSchedulerDeps deps);
  ~AutomationScheduler();  // stops
  AutomationScheduler(const AutomationScheduler&) = delete;
  AutomationScheduler& operator=(const AutomationScheduler&) = delete;

  void Start();
  // Returns once every running job has finished; afterwards rebuilds do nothing.
  void Stop();
  // Replaces the timetable with one built from the templates now; never waits for jobs.
  void Reload();
  // Rebuilds when `path` names the store file. True when it did.
  bool MaybeReloadFromFile(const std::string& path);

  // The templates that have a job now, by id (for tests and logs).
  std::vector<std::string> ScheduledTemplateIDs() const;
  // Whether a run of the template has started and not returned; its next activations
  // are skipped until then.
  bool HasRunInFlight(const std::string& templateID) const;

  // The body of every job; safe to call directly.
  void triggerAutomationTemplate(const AutomationTemplateCard& card);

 private:
  struct core;
  struct generation;
  void reloadLocked() KYN_REQUIRES(schedulerMu_);

  AutomationSchedulerDeps deps_;
  // Timer callbacks and job threads hold the core, so a late callback never outlives it.
  std::shared_ptr<core> core_;
  // Serialises start, rebuild and stop; jobs never take it.
  mutable Mutex schedulerMu_;
  std::shared_ptr<generation> current_ KYN_GUARDED_BY(schedulerMu_);  // null when not running
};

}  // namespace kyn::app::automation
